#pragma once
// The virtual chip on a pseudo-terminal, in real time. A host (Brennwerk,
// stm32flash, a terminal program) opens the pty's path like a serial port,
// as often as it likes. A pty has no modem lines, so the chip's reset and
// boot pins never move: it stays in whatever it runs until a command resets
// it or Go starts the application. What the chip sends while no host has
// the port open is lost, as on a line nobody listens to; at most
// kMaxBuffered bytes wait for a host that has it open but does not read.
#include <functional>
#include <string>
#include <vector>

#include "sim/ChipModel.h"
#include "sim/Serving.h"

namespace sim {

class PtyServer {
public:
    PtyServer(ChipModel& chip, bool verbose);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Makes the pty; Path() is then the name a host opens.
    bool Open(std::string& error);
    const std::string& Path() const { return path_; }

    // Serves until `stop` returns true (asked at least every 100 ms and
    // after every signal), or the host closes the port and exitOnClose is set.
    void Run(const std::function<bool()>& stop, bool exitOnClose);

private:
    void SetHostOpen(bool open);
    void Queue(const std::vector<ChipModel::OutByte>& bytes);
    void Flush();

    ChipModel& chip_;
    ServerLog log_;
    int master_ = -1;
    std::string path_;
    bool hostOpen_ = false;
    std::vector<uint8_t> pending_;  // for the host, not yet taken by the pty
};

}  // namespace sim
