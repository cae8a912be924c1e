#include <string>
#include <vector>

#include "platform/Console.h"
#include "tools/cli/Cli.h"

namespace {

int Run(const std::vector<std::string>& args) {
    cli::Options options;
    const int rc = cli::ParseCommandLine(args, options);
    if (rc >= 0) return rc;
    if (!options.ports.empty()) return cli::RunOnPorts(options, args);
    return cli::RunBoards(options);
}

}  // namespace

// UTF-8 on the console and in the arguments, whatever the OS does.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    platform::InitConsole();
    return Run(platform::Arguments(argc, argv));
}
