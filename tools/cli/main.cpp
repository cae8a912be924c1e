#include <string>
#include <vector>

#include "platform/Console.h"
#include "tools/cli/Cli.h"

int main(int argc, char** argv) {
    // UTF-8 on the console and in the arguments, whatever the OS does.
    platform::InitConsole();
    const std::vector<std::string> args = platform::Arguments(argc, argv);
    cli::Options options;
    const int rc = cli::ParseCommandLine(args, options);
    if (rc >= 0) return rc;
    if (!options.ports.empty()) return cli::RunOnPorts(options, args);
    return cli::RunOnePort(options);
}
