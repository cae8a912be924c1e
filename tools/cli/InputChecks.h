#pragma once
// Every input a command names, checked before any chip is touched.
namespace cli {

struct TRun;

// After PrepareRun, before the port is opened: the log can take records,
// the firmware file (or the used pages' file) loads, the serial number's
// address lies in the flash (where the options or --cfg give it; else the
// core checks it once the chip is identified, before anything is written)
// and not on the image's data, and the serial file holds a number to give.
// Nothing is sent, no line of the port moves, no number is taken. -1 when
// all is well, else the exit code with the reason said: the log's on
// stderr (run.logFailed then set), the others as the run's result.
int CheckInputs(TRun& run);

}  // namespace cli
