// brennwerk-sim: the virtual chip on a pseudo-terminal, or behind an RFC 2217
// server (--rfc2217), in real time (sim/Simulator.h).
#include "platform/Console.h"
#include "platform/ConsoleIO.h"
#include "sim/Simulator.h"

int main(int argc, char** argv) {
    // First of all, so that a stop request during start-up still dumps.
    platform::CatchStopSignals();
    return sim::RunSimulator(platform::Arguments(argc, argv), platform::StopRequested);
}
