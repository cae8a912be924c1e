#pragma once
// The console as a command-line program uses it: whether a stream is a
// terminal, the keyboard byte by byte, and a stop request from Ctrl+C or
// SIGTERM that the program can answer in its own time.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class Stream { In, Out, Err };

bool IsTerminal(Stream s);
// Width of the terminal on stderr; 80 when it cannot be told.
int TerminalColumns();

// While it lives, a keyboard on stdin delivers every key at once and
// unechoed (Ctrl+C included, as a byte); restored on destruction. Does
// nothing when stdin is not a terminal.
class RawKeyboard {
public:
    RawKeyboard();
    ~RawKeyboard();
    RawKeyboard(const RawKeyboard&) = delete;
    RawKeyboard& operator=(const RawKeyboard&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    unsigned char saved_[128] = {};
};

// Waits up to `ms` for bytes on stdin: the count read (> 0), 0 when none
// came, -1 at the end of the input.
int ReadInput(uint8_t* buffer, size_t n, uint32_t ms);

// From now on SIGINT, SIGTERM and SIGHUP only set the stop request.
void CatchStopSignals();
bool StopRequested();
// How many stop signals have come so far: a program that ends in steps
// (a station) reads a second Ctrl+C as "sooner".
int StopRequests();
// What the signal handler writes to stderr at once on the first and on the
// second stop signal (UTF-8, at most 255 bytes each; empty: nothing), so
// that the user learns at once what the stop will do.
void SetStopNotices(const std::string& first, const std::string& second);

// For a program with an event loop (the window): CatchStopSignals, and each
// stop signal also makes the returned descriptor readable, so that the loop
// can watch it and end in its own way. -1 where the OS has no such
// descriptor (Windows, where a window gets no console signals). Call once.
int WakeOnStopSignals();
// Reads what the signals left on that descriptor, so that it goes quiet.
void TakeStopWakeUps();

// A reader of stdout or stderr that goes away makes writes fail instead of
// ending the program (SIGPIPE ignored; nothing to do on Windows).
void IgnoreBrokenPipes();

}  // namespace platform
