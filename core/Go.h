#pragma once
// Starting the chip's own program: by a reset with the boot-mode line
// released, or by the bootloader's Go to an address.
#include <cstdint>
#include <string>

#include "core/Job.h"
#include "core/Outcome.h"

class TComPort;
class IStatusBar;

// Resets the chip with the boot-mode line released, so that it runs its
// own program: reset held, boot line off, 20 ms, reset released; or, when
// the plan has one, its leave sequence instead.
void StartApplication(TComPort& port);
void StartApplication(TComPort& port, const TLinePlan& lines);
// The same with the reset and boot line codes given (IniRec.ResetNum and
// BootNum as they were when the start was asked for).
void StartApplication(TComPort& port, int32_t resetNum, int32_t bootNum);

// Go to `address` on a synchronised bootloader: true once both ACKs came,
// and the boot-mode line is released; otherwise `why` says which step the
// chip refused ("NAK auf Go-Kommando", "NAK, Adresse (...) nicht
// angenommen").
bool GoTo(TComPort& port, uint32_t address, std::string& why);
// "Programm gestartet bei $<address>".
std::string StartedText(uint32_t address);

// Connects and sends Go to `address`: "Programm gestartet bei $<address>".
// The boot-mode line is released afterwards, so the next reset starts the
// application as well.
TOutcome GoCommandAt(TComPort& port, IStatusBar& status, TJob& job, uint32_t address);
