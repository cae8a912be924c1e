#pragma once
// The option bytes of each supported chip family: where the bootloader reads
// and writes the option block, how each field is stored, and the codec
// between the raw block and "NAME=VALUE" lines.
//
// Bytes in, bytes out: no port, no settings, no state, nothing but the
// standard library, so that the virtual chip can compile this file in too.
//
// The block is what Read Memory returns from Address on, Length bytes, and
// what a Write Memory to Address sends back. The bootloader accepts a write
// to the option area only at its base address, erases every option byte
// before it programs the new values and resets the chip afterwards
// (AN3155 3.6), so a write always carries the whole block: every byte this
// codec does not change goes back as it was read.
#include <cstdint>
#include <string>
#include <vector>

// How a family keeps a stored value next to its check copy.
enum class TOptionStorage {
    BytePairs,  // each option byte followed by its complement (F0, F1, F3)
    Plain,      // no complements (F4)
    WordPairs,  // 32-bit word, its complement in the next word (L4, G0)
};

// How the family codes the read-out protection byte RDP.
enum class TRdpCoding {
    KeyA5,      // 0xA5 = level 0, anything else level 1; no level 2 (F1)
    AaCc,       // 0xAA = level 0, 0xCC = level 2, anything else level 1
};

// One stored value of the block: a byte, a half-word or a word, little
// endian, with its complement (same size) at ComplementOffset or none.
struct TOptionUnit {
    const char* Name;           // the reference manual's name: "USER", "OPTR"
    uint16_t Offset;            // from the block's start
    uint8_t Size;               // 1, 2 or 4 bytes
    int16_t ComplementOffset;   // -1: no complement
    std::vector<uint16_t> OnlyPids;  // empty: on every chip of the family
};

// One field by its reference-manual name: Width bits from Bit on in a unit.
struct TOptionField {
    const char* Name;
    uint8_t Unit;               // index into the family's units
    uint8_t Bit;
    uint8_t Width;
    bool Hex;                   // shown as 0x.., else decimal
    uint32_t Min;               // smallest value the field may be given
    std::vector<uint16_t> OnlyPids;  // empty: wherever its unit is
};

struct TOptionFamily {
    const char* Name;           // "STM32F0"
    const char* Manuals;        // where the facts come from
    std::vector<uint16_t> Pids;
    uint32_t Address;
    uint16_t Length;
    TOptionStorage Storage;
    TRdpCoding Rdp;
    std::vector<TOptionUnit> Units;
    std::vector<TOptionField> Fields;
    // The field that makes the chip take BOOT0 from the nBOOT0 option bit
    // instead of the pin, and the value that does so; nullptr: none.
    const char* BootSelect;
    uint8_t BootSelectFromBit;
};

// The family whose option block the chip with this product ID has;
// nullptr when none is known.
const TOptionFamily* FindOptionFamily(uint16_t pid);
// Every family the codec knows, in a fixed order.
const std::vector<TOptionFamily>& OptionFamilies();

// The names of the fields this chip has, in the table's order.
std::vector<std::string> OptionFieldNames(uint16_t pid);

// The option block as a new chip carries it, where the reference manual
// gives production values; the comments in the table say what stands in
// for values it leaves open. False for an unknown product ID.
bool FactoryOptionBlock(uint16_t pid, std::vector<uint8_t>& block);

// 0, 1 or 2 as the chip reads the block: a stored RDP whose complement does
// not match counts as level 1, as the option byte loader takes it. -1 for an
// unknown product ID or a block of the wrong length.
int RdpLevel(uint16_t pid, const std::vector<uint8_t>& block);

// The decoded block. Fields: "NAME=VALUE" in the table's order; a field in
// a unit whose complement does not match carries " (Komplement falsch)",
// RDP its level. Checks: one line per unit whose complement does not match,
// and per byte pair left erased (both 0xFF, which the chip accepts). Dump:
// the raw block as "ADDRESS  BB BB .." lines of 16 bytes.
struct TOptionReport {
    std::string Family;
    uint32_t Address = 0;
    int RdpLevel = -1;
    std::vector<std::string> Fields;
    std::vector<std::string> Checks;
    std::vector<std::string> Dump;
    std::vector<std::string> Lines() const;  // Fields, Checks, Dump
};
// False with a German text for an unknown product ID or a block of the
// wrong length.
bool DecodeOptionBlock(uint16_t pid, const std::vector<uint8_t>& block, TOptionReport& report,
                       std::string& error);

struct TOptionChange {
    std::string Name;
    uint32_t From = 0;
    uint32_t To = 0;
};
struct TOptionEncoding {
    std::vector<uint8_t> Block;           // the block to write back
    std::vector<TOptionChange> Changes;   // the fields whose value changes
    // German, for the user before the block is written: an RDP level that
    // changes (the way back from 1 to 0 erases the flash), BOOT0 taken from
    // the option bit so that the pin no longer chooses the bootloader,
    // the reset pin made a GPIO, a wrong complement written anew.
    std::vector<std::string> Warnings;
};

// Applies "NAME=VALUE" assignments to a block read from the chip. Names are
// the fields' (any letter case), values decimal or 0x-hexadecimal; RDP also
// takes the level 0, 1 or 2. The complement of every unit a field changes
// is computed anew; all other bytes stay as they were. Refused, with a
// German text and nothing encoded: an unknown product ID, a block of the
// wrong length, an empty list, anything not NAME=VALUE, an unknown name, a
// field the chip does not have, a complement or a unit with reserved bits,
// a field named twice, a value that is no number or out of range, any
// change on a chip at RDP level 2, and RDP level 2 itself unless
// `allowRdpLevel2` (the command line's --allow-rdp-level-2): that level can
// never be left again.
bool EncodeOptionBlock(uint16_t pid, const std::vector<uint8_t>& block,
                       const std::vector<std::string>& assignments, bool allowRdpLevel2,
                       TOptionEncoding& encoding, std::string& error);
