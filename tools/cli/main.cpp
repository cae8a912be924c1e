#include <string>
#include <vector>

#include "tools/cli/Cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    cli::Options options;
    const int rc = cli::ParseCommandLine(args, options);
    if (rc >= 0) return rc;
    if (!options.ports.empty()) return cli::RunOnPorts(options, args);
    return cli::RunOnePort(options);
}
