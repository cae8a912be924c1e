#pragma once
// The entry ports/COM<n> that makes a COM port number reach the simulator:
// a symbolic link to its pty, or a small text file with its rfc2217://
// address. Removed again when the simulator ends, but only while it is
// still the simulator's own (another one may have taken the name since).
#include <string>

namespace sim {

class PortLink {
public:
    PortLink() = default;
    ~PortLink() { Remove(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // <dir>/ports/COM<com> (dir empty: the simulator's own folder) leading
    // to `target`: a link, or with asText a file holding it. An entry that
    // a killed simulator left behind is replaced.
    bool Create(const std::string& dir, int com, const std::string& target, bool asText, std::string& error);
    void Remove();

private:
    std::string path_, target_, text_;
};

}  // namespace sim
