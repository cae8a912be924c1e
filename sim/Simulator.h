#pragma once
// brennwerk-sim as a whole: its options, the chip they describe, the server
// that fits (pty or RFC 2217), the ports/COM<n> entry, and the flash dump at
// the end.
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Runs the simulator with args (args[0] the program's name) until `stop`
// returns true, or the host closes the port with --exit-on-close. The
// first line on stdout is the pty's path or the rfc2217:// address; --help,
// --version and the option list go to stdout too, errors to stderr. Returns
// the exit code: 0, 1 when serving failed (no pty, no socket, no link, no
// dump), 2 for a usage error or an unusable --flash file.
int RunSimulator(const std::vector<std::string>& args, const std::function<bool()>& stop);

}  // namespace sim
