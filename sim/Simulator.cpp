#include "sim/Simulator.h"

#include <cstdio>

#include "platform/ConsoleIO.h"
#include "sim/ChipModel.h"
#include "sim/Families.h"
#include "sim/PortLink.h"
#include "sim/PtyServer.h"
#include "sim/Rfc2217Server.h"
#include "sim/SimOptions.h"

namespace sim {
namespace {

int Fail(const std::string& error, int code) {
    std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
    return code;
}

int Dump(const SimOptions& opts, const ChipModel& chip) {
    std::string error;
    if (!opts.dumpFile.empty() && !SaveFlashImage(opts.dumpFile, chip.Flash(), error)) return Fail(error, 1);
    return 0;
}

// The address goes out as the first line, and only once the server is
// ready for a host.
void Announce(const std::string& address) {
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);
}

}  // namespace

int RunSimulator(const std::vector<std::string>& args, const std::function<bool()>& stop) {
    // A reader of stdout or stderr that goes away must not end the
    // simulator before its dump: writes then fail instead.
    platform::IgnoreBrokenPipes();

    SimOptions opts;
    std::string error;
    if (!ParseSimOptions(args, opts, error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n\n%s", error.c_str(), SimUsage().c_str());
        return 2;
    }
    if (opts.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (opts.version) {
        std::printf("%s\n", SimVersion().c_str());
        return 0;
    }
    if (opts.listOptions) {
        for (const auto& name : SimOptionNames()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (opts.listFamilies) {
        FamilyTables tables;
        if (!LoadFamilyTables(opts.tablesDir.empty() ? DefaultTablesDir() : opts.tablesDir, tables, error))
            return Fail(error, 2);
        for (const auto& name : FamilyNames(tables)) std::printf("%s\n", name.c_str());
        return 0;
    }

    ChipModel chip(opts.chip);
    chip.Fault() = opts.faults;
    if (!opts.flashFile.empty() && !LoadFlashImage(opts.flashFile, opts.chip.flashBase, chip.Flash(), error))
        return Fail(error, 2);
    chip.SetReadProtected(opts.readProtected);
    chip.SetWriteProtected(opts.writeProtected);

    PortLink link;
    if (opts.rfc2217Port >= 0) {
        Rfc2217Server net(chip, opts.verbose);
        net.Fault() = opts.serverFaults;
        net.SetLinesFollowConnection(opts.linesFollowConnection);
        if (!net.Listen(opts.listenAddr, uint16_t(opts.rfc2217Port), error)) return Fail(error, 1);
        if (opts.linkCom >= 0 && !link.Create(opts.linkDir, opts.linkCom, net.Url(), true, error))
            return Fail(error, 1);
        Announce(net.Url());
        net.Run(stop, opts.exitOnClose);
    } else {
        PtyServer pty(chip, opts.verbose);
        if (!pty.Open(error)) return Fail(error, 1);
        if (opts.linkCom >= 0 && !link.Create(opts.linkDir, opts.linkCom, pty.Path(), false, error))
            return Fail(error, 1);
        Announce(pty.Path());
        pty.Run(stop, opts.exitOnClose);
    }
    link.Remove();
    return Dump(opts, chip);
}

}  // namespace sim
