#pragma once
// The record a production line keeps per board and command: one JSON object
// per line (JSON Lines), so that every board can be found again by its
// unique ID or serial number.
#include <cstdint>
#include <optional>
#include <string>

// What the job found out about the chip on the port; unknown facts stay
// empty and are logged as null.
struct TChipFacts {
    std::optional<uint16_t> ProductId;
    std::string TargetName;  // the targets.cfi entry with that product ID
    std::string UniqueId;    // the 96-bit unique ID as hex, bytes as they stand in memory
};

struct TBoardRecord {
    int64_t TimeMs = 0;    // UTC, milliseconds since 1970 (the end of the command)
    int Port = 0;          // COM number
    std::string Device;    // what the port leads to: a device (a pty too) or a serial server
    TChipFacts Chip;
    std::string Firmware;  // path as given; empty for commands without one
    std::optional<uint64_t> FirmwareSize;  // the image's bytes, as the loader counted them
    std::string FirmwareSha256;
    std::string Command;
    std::optional<uint32_t> Serial;  // the serial number given to the board
    std::string Status;              // the final status text
    int ExitCode = 0;
    uint32_t DurationMs = 0;
    std::string Tool;  // the program and its version: "brennwerk-cli 1.4.0"
    std::string Host;  // the station's host name
};

// "2026-12-15T19:30:05.042Z".
std::string FormatUtcMs(int64_t msSinceEpoch);
int64_t NowUtcMs();

// A JSON string literal, quotes included. Bytes that are no valid UTF-8
// become U+FFFD, so that the line stays valid JSON whatever a path holds.
std::string JsonString(const std::string& utf8);

// The record as one line of JSON, without the line end.
std::string BoardRecordJson(const TBoardRecord& r);
