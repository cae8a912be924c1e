// A serial port on an RFC 2217 server. OS-neutral: the socket calls live in
// TcpSocket_<os>.cpp.
//
// Line changes (settings, DTR, RTS, purge) are sent and never waited for:
// some servers do not confirm them (ser2net on a device without modem lines),
// and the protocol's timing must not depend on a round trip. TCP keeps them
// in order with the data.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/Paths.h"
#include "platform/RemoteSerial.h"
#include "platform/Rfc2217.h"
#include "platform/TcpSocket.h"
#include "platform/Tick.h"

namespace platform {
namespace {

namespace r = rfc2217;

// A send that makes no progress for this long counts as a broken connection.
constexpr uint32_t kSendStallMs = 2000;
// One receive from the socket.
constexpr size_t kChunk = 4096;
// Most bytes one look at the socket takes. A server that never pauses (a
// flood of data, of escaped 0xFF or of Telnet commands that carry no data)
// cannot keep a caller in here: every wait checks its clock between looks.
constexpr size_t kPumpBytes = 16384;

class Rfc2217Device : public SerialDevice {
public:
    explicit Rfc2217Device(std::unique_ptr<TcpConnection> conn)
        : conn_(std::move(conn)),
          neg_({r::OPT_BINARY, r::OPT_SGA, r::OPT_COM_PORT},
               {r::OPT_BINARY, r::OPT_SGA, r::OPT_ECHO, r::OPT_COM_PORT}) {
        rx_.reserve(kRfc2217ReceiveCap);
    }

    Rfc2217Holdings Holds() const {
        Rfc2217Holdings h;
        h.received = rx_.size() - rxPos_;
        h.receiveMemory = rx_.capacity();
        h.answers = answers_.size();
        return h;
    }

    // Asks for binary mode both ways and the COM port option, and waits for
    // the server's answer to the latter.
    bool Negotiate(uint32_t timeoutMs, std::string& error) {
        std::vector<uint8_t> req;
        neg_.RequestLocal(r::OPT_BINARY, req);
        neg_.RequestRemote(r::OPT_BINARY, req);
        neg_.RequestLocal(r::OPT_COM_PORT, req);
        if (!Transmit(req.data(), req.size())) {
            error = "connection lost";
            return false;
        }
        const uint32_t start = GetTickCount();
        for (;;) {
            Pump();
            if (neg_.LocalOn(r::OPT_COM_PORT)) return true;
            if (neg_.LocalRefused(r::OPT_COM_PORT)) {
                error = "the server refuses the COM port option (no RFC 2217)";
                return false;
            }
            if (broken_) {
                error = "the server closed the connection";
                return false;
            }
            const uint32_t spent = GetTickCount() - start;
            if (spent >= timeoutMs) {
                error = "no RFC 2217 answer from the server";
                return false;
            }
            Await(false, timeoutMs - spent);
        }
    }

    bool GetState(LineSettings& s) override {
        s = settings_;
        return !broken_;
    }

    bool SetState(const LineSettings& s) override {
        if (s.Parity > 4 || s.StopBits > 2 || s.ByteSize < 5 || s.ByteSize > 8 || s.BaudRate == 0)
            return false;
        std::vector<uint8_t> msg;
        r::AppendSubcommand32(msg, r::SET_BAUDRATE, s.BaudRate);
        r::AppendSubcommand(msg, r::SET_DATASIZE, s.ByteSize);
        r::AppendSubcommand(msg, r::SET_PARITY, r::ParityToWire(s.Parity));
        r::AppendSubcommand(msg, r::SET_STOPSIZE, r::StopToWire(s.StopBits));
        if (!Transmit(msg.data(), msg.size())) return false;
        settings_ = s;
        return true;
    }

    bool InQueue(uint32_t& count) override {
        Pump();
        count = uint32_t(rx_.size() - rxPos_);
        return !broken_ || count > 0;
    }

    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        if (rxPos_ == rx_.size()) Pump();
        got = uint32_t(std::min<size_t>(n, rx_.size() - rxPos_));
        std::copy_n(rx_.begin() + std::ptrdiff_t(rxPos_), got, buffer);
        rxPos_ += got;
        if (rxPos_ == rx_.size()) {
            rx_.clear();
            rxPos_ = 0;
        }
        return got > 0 || !broken_;
    }

    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        written = 0;
        scratch_.clear();
        r::AppendData(scratch_, data, n);
        if (!Transmit(scratch_.data(), scratch_.size())) return false;
        written = n;
        return true;
    }

    // Drops what has arrived until the request is out, also what came in
    // while a server slow to read held the request back.
    bool Purge() override {
        Pump();
        std::vector<uint8_t> msg;
        r::AppendSubcommand(msg, r::PURGE_DATA, r::PURGE_BOTH);
        const bool ok = Transmit(msg.data(), msg.size());
        rx_.clear();
        rxPos_ = 0;
        return ok;
    }

    bool SetDTR(bool on) override { return Control(on ? r::CONTROL_DTR_ON : r::CONTROL_DTR_OFF); }
    bool SetRTS(bool on) override { return Control(on ? r::CONTROL_RTS_ON : r::CONTROL_RTS_OFF); }
    bool SetBreak(bool on) override { return Control(on ? r::CONTROL_BREAK_ON : r::CONTROL_BREAK_OFF); }

    // Waits for the server's next modem-state notice with a change in it.
    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        while (!broken_) {
            Pump();
            if (modemDelta_) {
                if (modemDelta_ & r::MODEM_DELTA_CTS) mask |= EV_CTS;
                if (modemDelta_ & r::MODEM_DELTA_DSR) mask |= EV_DSR;
                if (modemDelta_ & r::MODEM_DELTA_CD) mask |= EV_RLSD;
                if (modemDelta_ & r::MODEM_TRAIL_RI) mask |= EV_RING;
                modemDelta_ = 0;
                return true;
            }
            Await(false, 1000);
        }
        return false;
    }

    // The socket: what arrives there is data, or the server's commands.
    DataSignal Signal() override {
        const intptr_t h = conn_->Handle();
        return h == -1 ? DataSignal{} : DataSignal{DataSignal::Descriptor, h};
    }

    // Never sleeps through a quiet time: see WaitReadable.
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got, uint32_t atLeast,
                    uint32_t /*quietMs*/) override {
        return SerialDevice::ReadWithin(buffer, n, timeoutMs, got, atLeast, 0);
    }

    // A read that waits for the rest of a block comes here between its
    // reads: each segment is taken (and so acknowledged) as it lands, so
    // that a server with Nagle's delay sends the next one at once. A sleep
    // would hold back our ACKs, and with them the server's data.
    void WaitReadable(uint32_t timeoutMs) override {
        const uint32_t start = GetTickCount();
        for (;;) {
            Pump();
            if (rxPos_ < rx_.size()) return;
            const uint32_t spent = GetTickCount() - start;
            if (spent >= timeoutMs) return;
            if (broken_) {
                // Nothing will come; let the caller's time pass instead of spinning.
                if (!NetworkWaitsAbandoned()) Sleep(timeoutMs - spent);
                return;
            }
            Await(false, timeoutMs - spent);
        }
    }

private:
    bool Control(uint8_t value) {
        std::vector<uint8_t> msg;
        r::AppendSubcommand(msg, r::SET_CONTROL, value);
        return Transmit(msg.data(), msg.size());
    }

    // Room for one more receive: decoded data is never longer than what
    // came in, so the queue cannot pass its cap.
    bool HasRoom() const { return rx_.size() - rxPos_ + kChunk <= kRfc2217ReceiveCap; }

    // Waits for bytes to read while there is room for them, and for room to
    // send when `send` is set. With the queue full and no send waiting there
    // is nothing the connection can bring: the time simply passes.
    // Each look is short, so that abandoned waits end soon; the callers
    // loop on their own clocks.
    void Await(bool send, uint32_t ms) {
        if (NetworkWaitsAbandoned()) {
            broken_ = true;
            return;
        }
        ms = std::min(ms, kNetworkWaitSliceMs);
        const bool receive = HasRoom();
        if (receive || send)
            conn_->Wait(receive, send, ms);
        else
            Sleep(ms);
    }

    // Takes what has arrived, without blocking, up to kPumpBytes and while
    // the receive queue has room, and answers the server's option requests.
    void Pump() {
        if (broken_) return;
        uint8_t buf[kChunk];
        size_t taken = 0;
        while (taken < kPumpBytes && HasRoom()) {
            const size_t want = std::min(kChunk, kPumpBytes - taken);
            const long got = conn_->Receive(buf, want);
            if (got < 0) {
                broken_ = true;
                break;
            }
            if (got == 0) break;
            taken += size_t(got);
            if (rxPos_ == rx_.size()) {
                rx_.clear();
                rxPos_ = 0;
            } else if (rx_.size() + kChunk > kRfc2217ReceiveCap) {
                // Move the unread bytes to the front instead of letting the
                // queue grow past its cap.
                rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(rxPos_));
                rxPos_ = 0;
            }
            events_.clear();
            decoder_.Feed(buf, size_t(got), rx_, events_);
            for (const auto& e : events_) Handle(e);
            if (size_t(got) < want) break;
        }
        if (!sending_) SendAnswers();
    }

    // Sends what the socket takes of the answers now, without waiting: a
    // server that does not read cannot hold a look at the socket. The rest
    // goes first the next time.
    void SendAnswers() {
        size_t done = 0;
        while (done < answers_.size()) {
            const long w = conn_->Send(answers_.data() + done, answers_.size() - done);
            if (w < 0) broken_ = true;
            if (w <= 0) break;
            done += size_t(w);
        }
        answers_.erase(answers_.begin(), answers_.begin() + std::ptrdiff_t(done));
    }

    void Handle(const r::Decoder::Event& e) {
        if (e.kind == r::Decoder::Event::Option) {
            // Beyond the cap the requests go unanswered: only a server that
            // flips options without end, and does not read, gets there.
            if (answers_.size() + 3 <= kRfc2217AnswerCap) neg_.Receive(e.verb, e.option, answers_);
        } else if (e.kind == r::Decoder::Event::Subnegotiation && e.option == r::OPT_COM_PORT &&
                   e.payload.size() >= 2 && e.payload[0] == r::SERVER_OFFSET + r::NOTIFY_MODEMSTATE) {
            modemDelta_ |= uint8_t(e.payload[1] & 0x0F);
        }
        // Everything else (confirmations, line state, NOP ...) changes nothing here.
    }

    // Sends all bytes: after the answers still pending (one may be cut in
    // two), so that nothing comes between the parts of a message; the
    // answers to what comes in meanwhile follow as far as the socket takes
    // them now.
    bool Transmit(const uint8_t* data, size_t n) {
        if (broken_) return false;
        sending_ = true;
        bool ok = true;
        if (!answers_.empty()) {
            std::vector<uint8_t> pending;
            pending.swap(answers_);
            ok = SendAll(pending.data(), pending.size());
        }
        ok = ok && SendAll(data, n);
        sending_ = false;
        if (ok) SendAnswers();
        return ok && !broken_;
    }

    // Meanwhile keeps reading, so that a server that is itself blocked
    // sending to us cannot stall both ends, as long as the receive queue
    // has room.
    bool SendAll(const uint8_t* data, size_t n) {
        size_t done = 0;
        uint32_t lastProgress = GetTickCount();
        while (done < n) {
            const long w = conn_->Send(data + done, n - done);
            if (w < 0) {
                broken_ = true;
                break;
            }
            if (w > 0) {
                done += size_t(w);
                lastProgress = GetTickCount();
                continue;
            }
            const uint32_t stalled = GetTickCount() - lastProgress;
            if (stalled >= kSendStallMs) {
                broken_ = true;
                break;
            }
            Await(true, kSendStallMs - stalled);
            Pump();
            if (broken_) break;
        }
        return !broken_ && done == n;
    }

    std::unique_ptr<TcpConnection> conn_;
    r::Decoder decoder_;
    r::Negotiator neg_;
    std::vector<r::Decoder::Event> events_;
    std::vector<uint8_t> rx_;  // data received, from rxPos_ on not yet read
    size_t rxPos_ = 0;
    std::vector<uint8_t> answers_, scratch_;
    bool sending_ = false;
    bool broken_ = false;
    uint8_t modemDelta_ = 0;
    LineSettings settings_{9600, 8, 0, 0};
};

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool IsAddress(const std::string& text) {
    std::string host;
    uint16_t port = 0;
    return r::ParseUrl(text, host, port);
}

}  // namespace

std::string RemotePortAddress(int port) {
    const std::string found = PortEntryPath(port);
    if (found.empty()) return {};
    namespace fs = std::filesystem;
    const fs::path entry = found;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(entry, ec))) {
        const std::string target = Trim(fs::read_symlink(entry, ec).string());
        if (!ec && IsAddress(target)) return target;
    }
    // A small text file (also through a link); a device is never read here.
    if (!fs::is_regular_file(fs::status(entry, ec)) || ec) return {};
    const auto size = fs::file_size(entry, ec);
    if (ec || size > 4096) return {};
    std::ifstream in(entry, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty()) continue;
        return IsAddress(line) ? line : std::string();
    }
    return {};
}

std::unique_ptr<SerialDevice> OpenRfc2217DeviceOn(std::unique_ptr<TcpConnection> conn, uint32_t timeoutMs,
                                                  std::string* error) {
    std::string why;
    auto dev = std::make_unique<Rfc2217Device>(std::move(conn));
    if (!dev->Negotiate(timeoutMs, why)) {
        if (why.empty()) why = "no RFC 2217 answer from the server";
        dev.reset();
    }
    if (error) *error = why;
    return dev;
}

bool Rfc2217Holds(const SerialDevice& device, Rfc2217Holdings& holdings) {
    const auto* dev = dynamic_cast<const Rfc2217Device*>(&device);
    if (!dev) return false;
    holdings = dev->Holds();
    return true;
}

std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url, std::string* error) {
    std::string why, host;
    uint16_t port = 0;
    std::unique_ptr<SerialDevice> dev;
    if (!r::ParseUrl(url, host, port)) {
        why = "not an rfc2217://HOST:PORT address: " + url;
    } else {
        const uint32_t start = GetTickCount();
        auto conn = ConnectTcp(host, port, kRemoteOpenMs, why);
        if (conn) {
            const uint32_t spent = GetTickCount() - start;
            if (spent >= kRemoteOpenMs)
                why = "no RFC 2217 answer from the server";
            else
                dev = OpenRfc2217DeviceOn(std::move(conn), kRemoteOpenMs - spent, &why);
        }
    }
    if (error) *error = dev ? std::string() : why;
    return dev;
}

}  // namespace platform
