#include "tests/support/FakeSerial.h"

#include "platform/Tick.h"

namespace {

class FakeDevice : public platform::SerialDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeLineState> s) : s_(std::move(s)) {
        s_->isOpen = true;
        ++s_->openCount;
    }
    ~FakeDevice() override {
        s_->isOpen = false;
        ++s_->closeCount;
    }
    bool GetState(platform::LineSettings& out) override {
        if (!s_->getStateOk) return false;
        out = s_->driverSettings;
        return true;
    }
    bool SetState(const platform::LineSettings& in) override {
        s_->applied.push_back(in);
        if (!s_->setStateOk) return false;
        s_->driverSettings = in;
        return true;
    }
    bool InQueue(uint32_t& count) override {
        count = uint32_t(s_->rx.size());
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        got = 0;
        while (got < n && !s_->rx.empty()) {
            buffer[got++] = s_->rx.front();
            s_->rx.pop_front();
        }
        return true;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        written = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (s_->writeLimit == 0) return false;
            if (s_->writeLimit > 0) --s_->writeLimit;
            s_->tx.push_back(data[i]);
            ++written;
        }
        return true;
    }
    bool Purge() override {
        ++s_->purgeCount;
        s_->rx.clear();
        return true;
    }
    bool SetDTR(bool on) override {
        s_->dtr = on;
        s_->lineCalls.push_back(on ? "DTR+" : "DTR-");
        return true;
    }
    bool SetRTS(bool on) override {
        s_->rts = on;
        s_->lineCalls.push_back(on ? "RTS+" : "RTS-");
        return true;
    }
    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        return false;
    }
    void WaitReadable(uint32_t timeoutMs) override {
        if (s_->rx.empty()) platform::Sleep(timeoutMs);
    }

private:
    std::shared_ptr<FakeLineState> s_;
};

}  // namespace

FakeSerial::FakeSerial() : state_(std::make_shared<FakeLineState>()) {
    auto s = state_;
    prev_ = platform::SetSerialOpener([s](const std::string& name) -> std::unique_ptr<platform::SerialDevice> {
        s->openedNames.push_back(name);
        if (s->failOpen.count(name)) return nullptr;
        return std::make_unique<FakeDevice>(s);
    });
}

FakeSerial::~FakeSerial() { platform::SetSerialOpener(std::move(prev_)); }
