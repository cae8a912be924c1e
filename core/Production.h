#pragma once
// What a production line needs beyond the window's commands: taking over
// the chip it talks to, the chip's own registers (flash size, unique ID),
// the protection commands, Go, and the flash layout for erasing only the
// pages an image uses.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Commands.h"

class TComPort;
class IStatusBar;

// --- the chip it talks to ----------------------------------------------------

// True when the configuration file has a FLASH or an FLENG line, so that it
// says where the flash lies (a file that cannot be read says nothing).
bool ConfigNamesFlash(const std::string& fileName);

struct TChipIdentity {
    bool Connected = false;  // the bootloader answered the synchronisation
    bool HaveId = false;     // Get ID gave a product ID
    uint16_t ProductId = 0;
    int Target = -1;  // the first loaded target with that PID
};

// Synchronises and asks Get ID, without the chip test's pause and its
// other queries. The chip stays in its bootloader.
TChipIdentity IdentifyChip(TComPort& port);
// Takes the identified target into IniRec as the chip test does; the line
// that says which chip it is, or why the settings stay as they are.
std::string AdoptIdentifiedChip(const TChipIdentity& id);

// --- the chip's registers ----------------------------------------------------

// Where a family keeps its flash size register and its 96-bit unique ID:
// a line of chipregs.cfi, "PID;FSize;UID" in hex, with the UID either one
// address (12 bytes in a row) or three addresses of its 32-bit words.
struct TChipRegs {
    uint32_t Pid = 0;
    uint32_t FlashSizeAddr = 0;
    std::vector<uint32_t> UidAddrs;  // 1 address (12 bytes) or 3 (4 bytes each)
};
std::vector<TChipRegs> ParseChipRegs(const std::string& text);
// An unreadable file gives no entries.
std::vector<TChipRegs> LoadChipRegs(const std::string& fileName);
const TChipRegs* FindChipRegs(const std::vector<TChipRegs>& table, uint32_t pid);

// Reads the flash size register and the unique ID with Read Memory and
// gives the lines "Flash-Größe: <n> KiB" and "UID: <24 hex digits>" (the
// bytes as they stand in memory). A read the chip refuses reads "nicht
// lesbar" with the reason. Uses ReadBuf and restores ReadBase.
std::vector<std::string> ReadChipRegLines(TComPort& port, const TChipRegs& regs);

// --- protection ---------------------------------------------------------------

enum class TProtection { ReadOn, WriteOn, ReadOff, WriteOff };

// "0-3,7" or "all": the sector codes for Write Protect (0..255, each once,
// in the order given). False for anything else.
bool ParseSectorList(const std::string& text, std::vector<uint8_t>& sectors);
// Every write-protection unit of the flash in IniRec: the sectors of a
// sector-organised chip (PageTyp 'S'), otherwise one unit per 4 KiB, at
// most 256.
std::vector<uint8_t> AllSectors();

// Connects, sends the protection command (sectors only for WriteOn) and
// synchronises again after the chip's restart. Texts:
// "OK, Ausleseschutz ist gesetzt", "OK, Schreibschutz ist gesetzt für
// Sektor ..", "OK, Ausleseschutz ist aufgehoben, Flash gelöscht", "OK,
// Schreibschutz ist aufgehoben"; the failures as the erase sequence words
// them for the unprotect commands.
TOutcome ProtectionCommand(TComPort& port, IStatusBar& status, TProtection what,
                                  const std::vector<uint8_t>& sectors = {});

// --- Go --------------------------------------------------------------------------

// Connects and sends Go to `address`: "Programm gestartet bei $<address>".
// The boot-mode line is released afterwards, so the next reset starts the
// application as well.
TOutcome GoCommandAt(TComPort& port, IStatusBar& status, uint32_t address);

// --- the pages an image uses ------------------------------------------------------

struct TFlashPage {
    uint32_t Offset = 0;  // from IniRec.Flash
    uint32_t Size = 0;
};
// The pages of the flash in IniRec: PageNum pages of equal size (FlashLen /
// PageNum), or for PageTyp 'S' the sector layout of the STM32F2/F4/F7 (four
// sectors of 1/8, one of 1/2, then whole sectors). False with the reason
// when FlashLen and PageNum give no such layout.
bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why);
// The numbers of the pages in which ImageBuf holds a byte other than 0xFF.
std::vector<uint32_t> UsedPages(const std::vector<TFlashPage>& layout);
// "0-2, 5": page numbers as ranges.
std::string PageListText(const std::vector<uint32_t>& pages);

// Erase of the pages the image in `fileName` uses, in erase mode 0..3
// (1 and 3 lift the protection first).
TOutcome EraseUsedPagesCommand(TComPort& port, IStatusBar& status, int32_t mode,
                                      const std::string& fileName);
