#pragma once
// The chip families of families.cfi: per product ID what a host needs to
// know of a chip's system bootloader and flash. The erase and start-up
// times are the chip's worst case; whoever waits takes the longer of these
// and its own floor. A line of the file:
//   PID;Name;Proto;Erase;Mass;EraseMs;MassMs;RdpMs;StartMs;Cksum;MaxPages;FSize;Layout;WrpKiB
// PID, Proto and Erase in hex, the rest decimal, FSize K, K8 or L1C4, Layout
// a list of sector sizes in KiB ("4x16,64,128+"), WrpKiB the KiB a sector
// code of Write Protect stands for (0: the erase units; the column may be
// empty or missing: not known).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TTargetRec;

// What the flash size register holds (its address is in chipregs.cfi).
enum class TFlashSizeCode : uint8_t {
    KiB,         // 16 bits, KiB
    KiBLowByte,  // KiB in bits 7:0; bits 15:8 are reserved
    L1Cat4,      // 0 = 384 KiB, 1 = 256 KiB
};

// Worst-case erase time of one erase unit of UnitBytes; UnitBytes 0 stands
// for a family whose units all take the same time.
struct TUnitErase {
    uint32_t UnitBytes = 0;
    uint32_t Ms = 0;
};

// Count sectors of Bytes each; Count 0 (only the last run) fills the flash.
struct TSectorRun {
    uint32_t Count = 0;
    uint32_t Bytes = 0;
};

struct TChipFamily {
    uint32_t Pid = 0;
    std::string Name;           // UTF-8
    uint8_t Protocol = 0;       // USART protocol version as Get reports it (0x31 = V3.1)
    uint8_t EraseCommand = 0;   // 0x43 Erase or 0x44 Extended Erase
    bool MassErase = false;     // the bootloader takes a global erase
    std::vector<TUnitErase> UnitErase;
    uint32_t MassEraseMs = 0;   // 0 without a global erase
    uint32_t UnprotectMs = 0;   // Readout Unprotect until the chip is back; 0: no such command
    uint32_t StartupMs = 0;     // from reset to the ACK of the first 0x7F
    bool GetChecksum = false;   // Get lists 0xA1
    uint32_t MaxPagesPerErase = 0;  // 0: as many as the chip has
    TFlashSizeCode FlashSize = TFlashSizeCode::KiB;
    std::vector<TSectorRun> Layout;  // empty: units of equal size
    // What one sector code of Write Protect (0x63) protects, in bytes; 0:
    // one erase unit (a page or sector). Empty when the table does not say.
    std::optional<uint32_t> WriteProtectUnit;
};

// Bounds of what the file may hold; beyond them lines are skipped and the
// reading stops, so no file makes the table grow without limit.
constexpr uint64_t kMaxFamilyFileBytes = 256 * 1024;
constexpr size_t kMaxFamilyLineBytes = 1024;
constexpr size_t kMaxFamilies = 1024;
constexpr size_t kMaxFamilyListItems = 16;     // erase times, layout runs
constexpr uint32_t kMaxFamilyMs = 3600000;     // an hour
constexpr uint32_t kMaxFlashUnits = 65536;

// Lines that break a rule (see families.cfi's header) are skipped whole.
// CR LF, LF and lone CR end lines; ';' starts a comment line.
std::vector<TChipFamily> ParseChipFamilies(const std::string& text);
// A file that is missing, no regular file or larger than
// kMaxFamilyFileBytes gives no families.
std::vector<TChipFamily> LoadChipFamilies(const std::string& fileName);
// The first family with the product ID, or nullptr.
const TChipFamily* FindChipFamily(const std::vector<TChipFamily>& table, uint32_t pid);

// The flash size in bytes that `value`, read from the flash size register,
// stands for. False for a value the encoding does not give (0, an erased
// 0xFFFF, an L1 code other than 0 and 1).
bool DecodeFlashSize(TFlashSizeCode code, uint16_t value, uint32_t& bytes);

// Worst-case erase time of one unit of `unitBytes`: the family's one time,
// the time listed for that size, or, for a size not listed, the longest.
uint32_t UnitEraseMs(const TChipFamily& family, uint32_t unitBytes);

// The sizes of the erase units of `flashBytes` of flash, in address order:
// the family's layout (started again at its end, unless its last run fills
// the flash), or `unitCount` equal units for a family without a layout.
// False when they do not tile the flash exactly or exceed kMaxFlashUnits.
bool FlashUnits(const TChipFamily& family, uint32_t flashBytes, uint32_t unitCount,
                std::vector<uint32_t>& sizes);

// Of the `count` targets, the index of the one for a chip with `pid` and
// `flashBytes` of flash (0: size not known): the first of that size; else
// the largest below it, never reaching past the chip's flash; else the
// smallest above it; with the size unknown, the first with the PID. -1
// when no target has the PID.
int PickTarget(const TTargetRec* targets, int count, uint32_t pid, uint32_t flashBytes);
