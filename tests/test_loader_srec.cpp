// S-record loader: every failure text, the record kinds, skipped lines and
// the offset rules, on small files written by the test.
#include <cstring>

#include "tests/test_loader_util.h"

namespace {

using namespace loadertest;

const std::string kHeader = "S00600004844521B";
const std::string kEnd = "S9030000FC";

using SCase = LoadCase;

// The record as SRec writes it, its digits after the kind in lower case.
std::string LowerDigits(std::string s) {
    for (size_t i = 2; i < s.size(); ++i)
        if (s[i] >= 'A' && s[i] <= 'F') s[i] = char(s[i] - 'A' + 'a');
    return s;
}

std::vector<SCase> FailureCases() {
    return {
        {"LowerCaseDigits", Join({kHeader, LowerDigits(SRec('1', 0x0400, {0xAB, 0x02}))}), 0x3FFFF,
         "Fehler in Zeile 2: falsche Zeichen a b", {}},
        {"BadCountDigit", Join({"S1G5040001F5"}), 0x3FFFF, "Fehler in Zeile 1: falsche Zeichen G 5", {}},
        // The file is 8-bit text; the message is UTF-8.
        {"EightBitCharacter", Join({"S1050400\xE4" "1F5"}), 0x3FFFF,
         "Fehler in Zeile 1: falsche Zeichen \xC3\xA4 1", {}},
        // The offset is written without leading zeros.
        {"OffsetPastLimit", Join({SRec('3', 0x0803FFFF, {1, 2})}), 0x3FFFF,
         "Fehler in Zeile 1: Adresse 40000 ist ausserhalb Ladebereich", {}},
        {"LowAddressPastLimit", Join({SRec('1', 0x0100, {1})}), 0xFF,
         "Fehler in Zeile 1: Adresse 100 ist ausserhalb Ladebereich", {}},
        // The offset after the last data byte, and the low byte of the sum
        // over the record, which a sound record has at FF.
        {"Checksum", Join({kHeader, SRec('1', 0x0400, {1, 2, 3, 4}, 1)}), 0x3FFFF,
         "Fehler in Zeile 2: Adresse 404 Pruefsumme ist 00", {}},
        // Skipped lines count too.
        {"ChecksumAfterSkippedLines", Join({"S0030000FC", "", "short", SRec('1', 0, {1}, -1)}), 0x3FFFF,
         "Fehler in Zeile 4: Adresse 1 Pruefsumme ist FE", {}},
        {"LineEndsBeforeCount", Join({kHeader, "S1070400010203", kEnd}), 0x3FFFF,
         "Fehler in Zeile 2: es fehlen Zeichen", {}},
        {"HalfAChecksum", Join({"S1030400F"}), 0x3FFFF, "Fehler in Zeile 1: es fehlen Zeichen", {}},
    };
}

std::vector<SCase> SuccessCases() {
    return {
        {"HeaderAndEndOnly", Join({kHeader, kEnd}), 0x3FFFF, "0 Bytes geladen, nach 2 Zeilen", {}},
        // 0x08000400 and 0x0400 are both offset 0x400; the later wins.
        {"S3AndS1Meet", Join({SRec('3', 0x08000400, {0x11, 0x22}), SRec('1', 0x0400, {0x33})}), 0x3FFFF,
         "3 Bytes geladen, nach 2 Zeilen", {{0x400, 0x33}, {0x401, 0x22}}},
        {"S2", Join({kHeader, SRec('2', 0x012345, {0xAB, 0xCD}), "S804000000FB"}), 0x3FFFF,
         "2 Bytes geladen, nach 3 Zeilen", {{0x12345, 0xAB}, {0x12346, 0xCD}}},
        {"SkippedLines",
         Join({"S10", "s1050400AB4A", "S5030001FB", "", "S7050800000AE8", SRec('1', 0x10, {0x5A})}),
         0x3FFFF, "1 Bytes geladen, nach 6 Zeilen", {{0x10, 0x5A}}},
        {"TextAfterChecksum", Join({SRec('1', 0x10, {0x5A}) + "  ; note"}), 0x3FFFF,
         "1 Bytes geladen, nach 1 Zeilen", {{0x10, 0x5A}}},
        {"LastOffsetOfChip", Join({SRec('3', 0x0803FFFF, {0x77})}), 0x3FFFF,
         "1 Bytes geladen, nach 1 Zeilen", {{0x3FFFF, 0x77}}},
        // A chip larger than the image: read and counted, not stored.
        {"BeyondImageCounted", Join({SRec('3', 0x08200000, {1, 2})}), 0x3FFFFF,
         "2 Bytes geladen, nach 1 Zeilen", {}},
        // No end record needed; the last line may lack its line end.
        {"NoLineEndAtEnd", Join({SRec('1', 0x10, {0x01})}) + SRec('1', 0x11, {0x02}), 0x3FFFF,
         "2 Bytes geladen, nach 2 Zeilen", {{0x10, 0x01}, {0x11, 0x02}}},
        // A count too small for the address carries no data.
        {"CountShorterThanAddress", Join({"S1020400F9"}), 0x3FFFF, "0 Bytes geladen, nach 1 Zeilen", {}},
    };
}

class SRecordFailure : public LoaderFixture, public ::testing::WithParamInterface<SCase> {};

TEST_P(SRecordFailure, ReportsTheText) { ExpectFailure("fw.s19", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SRecordFailure, ::testing::ValuesIn(FailureCases()), CaseName);

class SRecordSuccess : public LoaderFixture, public ::testing::WithParamInterface<SCase> {};

TEST_P(SRecordSuccess, LoadsTheImage) { ExpectSuccess("fw.s19", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SRecordSuccess, ::testing::ValuesIn(SuccessCases()), CaseName);

TEST(SRecordByteReader, TakesUpperCaseDigitsOnly) {
    TSRecordLine r;
    r.Line = "S1A0fF";
    r.LineNo = 7;
    r.Remaining = 5;
    EXPECT_EQ(ReadSRecordByte(r), 0xA0);
    EXPECT_EQ(r.Pos, 5u);
    EXPECT_EQ(r.Sum, 0xA0u);
    EXPECT_EQ(r.Remaining, 4);
    EXPECT_TRUE(r.Error.empty());
    ReadSRecordByte(r);
    EXPECT_EQ(r.Error, "Fehler in Zeile 7: falsche Zeichen f F");
    EXPECT_EQ(r.Sum, 0xA0u);
}

}  // namespace
