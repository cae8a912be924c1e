// Read-out and write protection: the sector lists of Write Protect, the
// protection commands against the virtual chip and what it then refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "core/Protection.h"
#include "tests/support/ChipOnPort.h"

namespace {

TEST(ProtectionSectorList, RangesListsAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> sectors;
    };
    const Case cases[] = {
        {"0", true, {0}},
        {"0-3,7", true, {0, 1, 2, 3, 7}},
        {"255", true, {255}},
        {"250-255", true, {250, 251, 252, 253, 254, 255}},
        {"256", false, {}},
        {"3-1", false, {}},
        {"1,1", false, {}},     // a sector named twice
        {"0-3,2", false, {}},
        {"", false, {}},
        {"1,", false, {}},
        {"a", false, {}},
        {"-1", false, {}},
        {"1-2-3", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> s;
        EXPECT_EQ(ParseSectorList(c.text, s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s, c.sectors);
        }
    }
}

class Protection : public ChipOnPort {
protected:
    Protection() : ChipOnPort(Settings::StartupLayout) {}
};

TEST_F(Protection, ProtectionCommandsAndWhatTheChipThenRefuses) {
    // Read protection on: the chip restarts, the tool synchronises again,
    // and Read Memory is refused from then on.
    TOutcome out = ProtectionCommand(port(), status_, job_, TProtection::ReadOn);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Ausleseschutz ist gesetzt");
    EXPECT_TRUE(chip().ReadProtected());
    EXPECT_TRUE(chip().Synchronised());  // synchronised again after the restart
    std::string error;
    ReadBase = 0x08000000;
    EXPECT_FALSE(ReadMemory(port(), 0x08000000, 4, error));
    EXPECT_EQ(error, "NAK auf Lesekommando ");

    // Off again: the flash is wiped with it.
    chip().Flash()[0] = 0x12;
    out = ProtectionCommand(port(), status_, job_, TProtection::ReadOff);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Ausleseschutz ist aufgehoben, Flash gelöscht");
    EXPECT_FALSE(chip().ReadProtected());
    EXPECT_TRUE(chip().FlashBlank());

    // Write protection of sectors 0 and 2 (4 pages each): a write there is
    // acknowledged but changes nothing, sector 1 takes it.
    out = ProtectionCommand(port(), status_, job_, TProtection::WriteOn, {2, 0});
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Schreibschutz ist gesetzt für Sektor 0, 2");
    EXPECT_EQ(chip().ProtectedSectors()[0], true);
    EXPECT_EQ(chip().ProtectedSectors()[1], false);
    EXPECT_EQ(chip().ProtectedSectors()[2], true);
    IniRec.Flash = 0x08000000;
    std::fill(ImageBuf, ImageBuf + 0x3000, 0x00);
    for (uint32_t offset : {0x0000u, 0x1000u, 0x2000u}) EXPECT_TRUE(WriteMemory(port(), offset, 256, error)) << error;
    EXPECT_EQ(chip().Flash()[0x0000], 0xFF);
    EXPECT_EQ(chip().Flash()[0x1000], 0x00);
    EXPECT_EQ(chip().Flash()[0x2000], 0xFF);

    out = ProtectionCommand(port(), status_, job_, TProtection::WriteOff);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Schreibschutz ist aufgehoben");
    EXPECT_FALSE(chip().WriteProtected());
    EXPECT_EQ(Count(0x82) + Count(0x92) + Count(0x63) + Count(0x73), 4);
}

TEST_F(Protection, ProtectionFailures) {
    struct Case {
        const char* name;
        TProtection what;
        uint8_t refused;  // the command the chip refuses
        TFailure failure;
        std::string text;
    };
    const Case cases[] = {
        {"read on", TProtection::ReadOn, 0x82, TFailure::Chip, "Fehler beim Readout Protect: NAK"},
        {"write on", TProtection::WriteOn, 0x63, TFailure::Chip, "Fehler beim Write Protect: NAK"},
        {"read off", TProtection::ReadOff, 0x92, TFailure::Chip, "Fehler beim Readout Unprotect"},
        {"write off", TProtection::WriteOff, 0x73, TFailure::Chip,
         "no cmd wunprot 1FFehler beim Write Unprotect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        chip().Fault().nackCommands = {c.refused};
        const TOutcome out = ProtectionCommand(port(), status_, job_, c.what, {0});
        EXPECT_EQ(out.Failure, c.failure);
        EXPECT_EQ(status_.Text(), c.text);
    }
    // No chip at all.
    Start(WiredChip());
    bench_->SetPortAbsent(true);
    port().Open();
    EXPECT_EQ(ProtectionCommand(port(), status_, job_, TProtection::ReadOn).Failure, TFailure::Connection);
    EXPECT_EQ(status_.Text(), "keine Verbindung zum Chip");
}

// A chip that acknowledges the command and then refuses its end, stays
// silent where the end would come, or answers as usual but changes
// nothing: never an "OK", and the chip keeps what it had.
TEST_F(Protection, AChipThatTakesTheCommandButNotItsEnd) {
    using Ending = sim::Faults::Ending;
    struct Case {
        const char* name;
        uint8_t code;
        Ending ending;
        TProtection what;
        const char* text;
    };
    const Case cases[] = {
        {"read on, refused", 0x82, Ending::Nack, TProtection::ReadOn, "Fehler beim Readout Protect: NAK"},
        {"read on, silent", 0x82, Ending::Silence, TProtection::ReadOn, "Fehler beim Readout Protect: keine Antwort"},
        {"read on, no effect", 0x82, Ending::NoEffect, TProtection::ReadOn,
         "Fehler beim Readout Protect: Flash bleibt lesbar"},
        {"write on, refused", 0x63, Ending::Nack, TProtection::WriteOn, "Fehler beim Write Protect: NAK"},
        {"write on, silent", 0x63, Ending::Silence, TProtection::WriteOn, "Fehler beim Write Protect: keine Antwort"},
        {"read off, refused", 0x92, Ending::Nack, TProtection::ReadOff, "Fehler beim Readout Unprotect"},
        {"read off, silent", 0x92, Ending::Silence, TProtection::ReadOff, "Fehler beim Readout Unprotect"},
        {"read off, no effect", 0x92, Ending::NoEffect, TProtection::ReadOff,
         "Fehler beim Readout Unprotect: Flash bleibt gesperrt"},
        {"write off, refused", 0x73, Ending::Nack, TProtection::WriteOff,
         "no proc wunprot 1FFehler beim Write Unprotect"},
        {"write off, silent", 0x73, Ending::Silence, TProtection::WriteOff,
         "no proc wunprot 00Fehler beim Write Unprotect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        if (c.what == TProtection::ReadOff) chip().SetReadProtected(true);
        if (c.what == TProtection::WriteOff) chip().SetWriteProtected(true);
        chip().Flash()[0] = 0x12;
        chip().Fault().endings[c.code] = c.ending;
        const TOutcome out = ProtectionCommand(port(), status_, job_, c.what, {0});
        EXPECT_EQ(out.Failure, TFailure::Chip);
        EXPECT_EQ(status_.Text(), c.text);
        EXPECT_EQ(chip().ReadProtected(), c.what == TProtection::ReadOff);
        EXPECT_EQ(chip().WriteProtected(), c.what == TProtection::WriteOff);
        EXPECT_EQ(chip().Flash()[0], 0x12);
    }
}

TEST_F(Protection, AllSectorsFollowTheFlash) {
    ClearIniRec();
    IniRec.FlashLen = 0x20000;
    IniRec.PageTyp = 'P';
    EXPECT_EQ(AllSectors(job_).size(), 32u);  // 4 KiB units
    IniRec.FlashLen = 0x200000;
    EXPECT_EQ(AllSectors(job_).size(), 256u);  // the most one command carries
    IniRec.PageTyp = 'S';
    IniRec.PageNum = 12;
    EXPECT_EQ(AllSectors(job_).size(), 12u);
}

}  // namespace
