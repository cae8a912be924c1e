#pragma once
// A serial device without an OS: what the host writes is recorded, what the
// test queues is received. Installed as the platform's opener for the life
// of a FakeSerial object; the state outlives the device that TComPort owns.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

struct FakeLineState {
    // Behaviour
    std::set<std::string> failOpen;   // names that cannot be opened
    bool getStateOk = true;
    bool setStateOk = true;
    platform::LineSettings driverSettings{38400, 8, 0, 0};  // what GetState reports
    int64_t writeLimit = -1;  // bytes accepted before writes fail; -1 = no limit
    // Observations
    std::vector<std::string> openedNames;
    int openCount = 0;
    int closeCount = 0;
    int purgeCount = 0;
    bool isOpen = false;
    std::vector<platform::LineSettings> applied;
    std::vector<uint8_t> tx;
    std::deque<uint8_t> rx;  // waiting in the "driver"
    std::vector<std::string> lineCalls;  // "DTR+", "DTR-", "RTS+", "RTS-"
    bool dtr = false, rts = false;
};

class FakeSerial {
public:
    FakeSerial();
    ~FakeSerial();
    FakeSerial(const FakeSerial&) = delete;
    FakeSerial& operator=(const FakeSerial&) = delete;

    FakeLineState& state() { return *state_; }
    void Queue(const std::vector<uint8_t>& bytes) {
        state_->rx.insert(state_->rx.end(), bytes.begin(), bytes.end());
    }

private:
    std::shared_ptr<FakeLineState> state_;
    platform::SerialOpener prev_;
};
