// Starting the chip's program: by a reset with the boot-mode line released,
// or by the bootloader's Go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Go.h"
#include "core/LoLevel.h"
#include "tests/support/ChipOnPort.h"

namespace {

using GoStartApplication = ChipOnPort;

TEST_F(GoStartApplication, StartApplicationPulsesResetWithTheBootLineReleased) {
    ASSERT_TRUE(ConnectBootloader(port()));
    bench_->ClearTranscript();
    StartApplication(port());
    EXPECT_EQ(bench_->LineCalls(), (std::vector<std::string>{"DTR+", "RTS-", "DTR-"}));
    bench_->Advance(50);
    EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Application);
}

class Go : public ChipOnPort {
protected:
    Go() : ChipOnPort(Settings::StartupLayout) {}
};

TEST_F(Go, GoStartsTheProgramOrIsRefused) {
    TOutcome out = GoCommandAt(port(), status_, job_, 0x08000000);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "Programm gestartet bei $08000000");
    bench_->Advance(5);
    EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Application);
    EXPECT_FALSE(bench_->Rts());  // the boot-mode line released

    struct Case {
        const char* name;
        uint32_t address;
        bool readProtected;
        std::string text;
    };
    const Case cases[] = {
        {"outside flash and RAM", 0x30000000, false, "NAK, Adresse (30000000) nicht angenommen"},
        {"read-protected chip", 0x08000000, true, "NAK auf Go-Kommando"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        chip().SetReadProtected(c.readProtected);
        out = GoCommandAt(port(), status_, job_, c.address);
        EXPECT_EQ(out.Failure, TFailure::Chip);
        EXPECT_EQ(status_.Text(), c.text);
        EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Bootloader);
    }
}

}  // namespace
