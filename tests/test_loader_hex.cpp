// Intel HEX loader: every failure text, the addressing rules and the edge
// cases, on small files written by the test.
#include <cstring>

#include "tests/test_loader_util.h"

namespace {

using namespace loadertest;

const std::string kEnd = ":00000001FF";

using HexCase = LoadCase;

std::vector<HexCase> FailureCases() {
    return {
        {"EmptyFile", "", 0x3FFFF, "Dateeiende ohne Ende-Record", {}},
        {"DataWithoutEndRecord", Join({HexRec(0, 0, {1, 2})}), 0x3FFFF, "Dateeiende ohne Ende-Record", {}},
        {"EmptyLine", Join({"", kEnd}), 0x3FFFF, "Hexfile: Formatfehler auf Zeile 1", {}},
        {"TenCharacterLine", Join({HexRec(0, 0, {1}), ":000000010", kEnd}), 0x3FFFF,
         "Hexfile: Formatfehler auf Zeile 2", {}},
        {"NoColon", Join({"X00000001FF"}), 0x3FFFF, "Hexfile: Formatfehler auf Zeile 1", {}},
        // The count promises four bytes, the line holds three and no checksum.
        {"CountBeyondLine", Join({":04000000AABBCC", kEnd}), 0x3FFFF, "es fehlen Zeichen auf Zeile", {}},
        // A digit error wins over the checksum that it spoils.
        {"NonHexInData", Join({":02000000AAGG54", kEnd}), 0x3FFFF, "non Hex Zeichen", {}},
        {"NonHexInCount", Join({":G2000000AABB99", kEnd}), 0x3FFFF, "non Hex Zeichen", {}},
        {"NonHexInRecord4", Join({":02000004G800F2", kEnd}), 0x3FFFF, "non Hex Zeichen", {}},
        {"OffsetPastLimit", Join({HexRec(4, 0, {0x08, 0x04}), HexRec(0, 0, {1}), kEnd}), 0x3FFFF,
         "Code ist ausserhalb: 00040000", {}},
        // Below the flash start the address itself is the offset.
        {"AddressBelowFlashPastLimit", Join({HexRec(4, 0, {0x00, 0x05}), HexRec(0, 0, {1}), kEnd}),
         0x3FFFF, "Code ist ausserhalb: 00050000", {}},
        {"DataChecksum", Join({HexRec(0, 0, {9}), HexRec(0, 0x10, {1, 2, 3}, 1), kEnd}), 0x3FFFF,
         "Prüfsummenfehler auf Zeile 2 psum=01", {}},
        {"DataChecksumLow", Join({HexRec(0, 0x10, {1, 2, 3}, -1), kEnd}), 0x3FFFF,
         "Prüfsummenfehler auf Zeile 1 psum=FF", {}},
        {"Record2Length", Join({":0300000212345600", kEnd}), 0x3FFFF,
         "unerwarteter Record 2: Länge falsch auf Zeile 1", {}},
        {"Record2Checksum", Join({HexRec(2, 0, {0x12, 0x34}, 1), kEnd}), 0x3FFFF,
         "unerwarteter Record 2: Prüfsummenfehler auf Zeile 1", {}},
        {"Record3", Join({HexRec(0, 0, {1}), HexRec(3, 0, {0, 0, 0x12, 0x34}), kEnd}), 0x3FFFF,
         "unerwarteter Record 3 auf Zeile 2", {}},
        {"Record4Length", Join({HexRec(4, 0, {0x08, 0, 0}), kEnd}), 0x3FFFF,
         "Format Record 4 falsch auf Zeile 1", {}},
        {"Record4Checksum", Join({HexRec(4, 0, {0x08, 0}, 1), kEnd}), 0x3FFFF,
         "Prüfsummenfehler auf Zeile 1", {}},
        // 0xFFFFFFFF itself is fine (read, not stored); the next byte would
        // wrap to address 0.
        {"AddressPastTop", Join({HexRec(4, 0, {0xFF, 0xFF}), HexRec(0, 0xFFFF, {1, 2}), kEnd}),
         0xFFFFFFFF, "Adresse über FFFFFFFF auf Zeile 2", {}},
    };
}

std::vector<HexCase> SuccessCases() {
    return {
        {"OnlyEndRecord", Join({kEnd}), 0x3FFFF, "0 Bytes geladen, nach 1 Zeilen", {}},
        // The end record's checksum is not read, nor anything after it.
        {"EndRecordEndsReading", Join({HexRec(0, 0, {0x11}), ":00000001ZZ", "junk", ":G"}), 0x3FFFF,
         "1 Bytes geladen, nach 2 Zeilen", {{0, 0x11}}},
        {"TextAfterChecksum", Join({HexRec(0, 0x20, {0x11}) + "  ; note", kEnd}), 0x3FFFF,
         "1 Bytes geladen, nach 2 Zeilen", {{0x20, 0x11}}},
        // 0x08000100 and 0x00000100 are both offset 0x100; the later wins.
        {"FlashAndLowAddressMeet",
         Join({HexRec(4, 0, {0x08, 0x00}), HexRec(0, 0x0100, {0x11}), HexRec(4, 0, {0x00, 0x00}),
               HexRec(0, 0x0100, {0x22}), kEnd}),
         0x3FFFF, "2 Bytes geladen, nach 5 Zeilen", {{0x100, 0x22}}},
        {"Record4PlacesAtFlashStart", Join({HexRec(4, 0, {0x08, 0x00}), HexRec(0, 0, {0x12, 0x34}), kEnd}),
         0x3FFFF, "2 Bytes geladen, nach 3 Zeilen", {{0, 0x12}, {1, 0x34}}},
        {"LastOffsetOfChip", Join({HexRec(4, 0, {0x08, 0x03}), HexRec(0, 0xFFFF, {0x5A}), kEnd}), 0x3FFFF,
         "1 Bytes geladen, nach 3 Zeilen", {{0x3FFFF, 0x5A}}},
        // Segment 0x1234 + 0x0010 = 0x12350, below the flash start.
        {"Record2Segment", Join({HexRec(2, 0, {0x12, 0x34}), HexRec(0, 0x0010, {0xAB}), kEnd}), 0x3FFFF,
         "1 Bytes geladen, nach 3 Zeilen", {{0x12350, 0xAB}}},
        {"LowerCaseDigits", Join({":02012300abcd62", kEnd}), 0x3FFFF, "2 Bytes geladen, nach 2 Zeilen",
         {{0x123, 0xAB}, {0x124, 0xCD}}},
        // Type 05 and above are skipped unread: bad checksum, bad digits.
        {"Record5Skipped",
         Join({HexRec(5, 0, {0x08, 0, 1, 0x2D}, 1), ":04000005GGGGGGGG00", HexRec(0, 0, {0x42}), kEnd}),
         0x3FFFF, "1 Bytes geladen, nach 4 Zeilen", {{0, 0x42}}},
        // A chip larger than the image: read and counted, not stored.
        {"BeyondImageCounted", Join({HexRec(4, 0, {0x08, 0x20}), HexRec(0, 0, {1, 2}), kEnd}), 0x3FFFFF,
         "2 Bytes geladen, nach 3 Zeilen", {}},
        {"NoLineEndAfterEndRecord", Join({HexRec(0, 0, {0x33})}) + kEnd, 0x3FFFF,
         "1 Bytes geladen, nach 2 Zeilen", {{0, 0x33}}},
    };
}

class HexFailure : public LoaderFixture, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexFailure, ReportsTheText) { ExpectFailure("fw.hex", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HexFailure, ::testing::ValuesIn(FailureCases()), CaseName);

class HexSuccess : public LoaderFixture, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexSuccess, LoadsTheImage) { ExpectSuccess("fw.hex", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HexSuccess, ::testing::ValuesIn(SuccessCases()), CaseName);

TEST(HexDigitReader, StopsAtTheFirstBadDigitAndKeepsReading) {
    THexLine r(":1A2g");
    EXPECT_EQ(ReadHexByte(r), 0x1A);
    EXPECT_EQ(r.Pos, 4u);
    EXPECT_TRUE(r.Error.empty());
    EXPECT_EQ(ReadHexByte(r), 0x20);  // 'g' counts as 0 and stays put
    EXPECT_EQ(r.Pos, 5u);
    EXPECT_EQ(r.Error, "non Hex Zeichen");
    EXPECT_EQ(r.Sum, uint8_t(0x1A + 0x20));

    THexLine end(":F");
    EXPECT_EQ(ReadHexByte(end), 0xF0);
    EXPECT_EQ(end.Error, "es fehlen Zeichen auf Zeile");
    EXPECT_EQ(end.Pos, 3u);
}

}  // namespace
