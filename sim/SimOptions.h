#pragma once
// Command line of brennwerk-sim, and the flash image files it reads and
// writes. Kept apart from the servers so that it can be tested in-process.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/ChipModel.h"
#include "sim/Rfc2217Server.h"

namespace sim {

struct SimOptions {
    ChipConfig chip;  // timings default to ChipTimings::Realistic() here
    Faults faults;
    std::string flashFile;  // initial contents
    std::string dumpFile;   // flash written here on exit
    bool readProtected = false;
    bool writeProtected = false;
    int linkCom = -1;        // create <linkDir>/ports/COM<n>
    std::string linkDir;     // empty: the simulator's own folder
    bool exitOnClose = false;
    // Serve over RFC 2217 on this TCP port instead of a pty (0: a free one).
    int rfc2217Port = -1;
    std::string listenAddr = "127.0.0.1";
    ServerFaults serverFaults;
    bool linesFollowConnection = false;  // a connection raises DTR/RTS, its end drops them
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool listOptions = false;  // the option names, one a line (for checks of the man page)
    bool listFamilies = false;  // the chips --family knows, one a line
    std::string tablesDir;      // where --family reads the tables (empty: DefaultTablesDir)
};

// Parses argv[1..] (args[1..]); false with a message in `error` on a bad
// option. Options take effect in the order given: --no-delays and then
// --write-ms 5 leave one delay, the other way round none.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions& opts, std::string& error);
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& opts, std::string& error);
std::string SimUsage();
// "brennwerk-sim" and the version, as --version prints it.
std::string SimVersion();
// Every name of every option the simulator documents ("-h", "--help", ...),
// in the order of the help.
std::vector<std::string> SimOptionNames();

// Loads an image into `flash` (offset 0 = `base`): Intel HEX when the name
// ends in .hex (any case), raw binary otherwise. Only regular files are
// read. Bytes outside the flash are an error.
bool LoadFlashImage(const std::string& path, uint32_t base, std::vector<uint8_t>& flash,
                    std::string& error);
// Replaces `path` with the flash as raw binary once all of it is written;
// on failure the old file stays. A device such as /dev/null is written to.
bool SaveFlashImage(const std::string& path, const std::vector<uint8_t>& flash, std::string& error);

}  // namespace sim
