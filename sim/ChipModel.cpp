#include "sim/ChipModel.h"

#include <algorithm>
#include <cstdio>

#include "sim/OptionBlock.h"

namespace sim {
namespace {

// Commands a version 2.x bootloader lists, in the order it lists them.
const uint8_t kBaseCommands[] = {cmd::Get,         cmd::GetVersion,   cmd::GetId,
                                 cmd::ReadMemory,  cmd::Go,           cmd::WriteMemory,
                                 cmd::Erase,       cmd::WriteProtect, cmd::WriteUnprotect,
                                 cmd::ReadoutProtect, cmd::ReadoutUnprotect};

Micros FrameTime(uint32_t baud, int bits) {
    if (baud == 0) return 0;
    // Rounded up: a paced line is never faster than the real one.
    return (Micros(bits) * 1000000u + baud - 1) / baud;
}

bool Within(uint64_t addr, uint64_t n, uint64_t base, uint64_t size) {
    return addr >= base && addr + n <= base + size && n <= size;
}

// Sector bits of the option bytes: a cleared bit protects.
constexpr uint32_t kOptionSectors = 32;

std::string Hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string At(uint32_t address, uint32_t bytes) {
    return "at " + Hex8(address) + ", " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// "pages 16-19, 21" for the log.
std::string Pages(const char* what, std::vector<uint32_t> list) {
    std::sort(list.begin(), list.end());
    std::string text;
    for (size_t i = 0; i < list.size();) {
        size_t j = i;
        while (j + 1 < list.size() && list[j + 1] == list[j] + 1) ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(list[i]);
        if (j > i) text += "-" + std::to_string(list[j]);
        i = j + 1;
    }
    return std::string(what) + " " + text;
}

}  // namespace

ChipTimings ChipTimings::Realistic() {
    ChipTimings t;
    t.bootUs = 1000;
    t.answerUs = 10;
    t.writeUsPer256 = 128 * 52;  // 128 half-words at ~52 us
    t.pageEraseUs = 20000;
    t.massEraseUs = 30000;
    t.optionUs = 40000;          // option page erase + rewrite
    t.appGreetingUs = 5000;
    t.crcUsPerKiB = 130;         // 256 words through the CRC unit at 8 MHz
    return t;
}

std::vector<uint8_t> ChipConfig::Commands(bool extendedErase) {
    std::vector<uint8_t> list(std::begin(kBaseCommands), std::end(kBaseCommands));
    if (extendedErase)
        std::replace(list.begin(), list.end(), cmd::Erase, cmd::ExtendedErase);
    return list;
}

void ChipConfig::UseGetChecksum(bool on) {
    commands.erase(std::remove(commands.begin(), commands.end(), cmd::GetChecksum), commands.end());
    if (on) commands.push_back(cmd::GetChecksum);
}

uint32_t CrcUnit(uint32_t crc, const uint8_t* data, size_t n, uint32_t polynomial) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t word = uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) |
                              (uint32_t(data[i + 2]) << 16) | (uint32_t(data[i + 3]) << 24);
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ polynomial : crc << 1;
    }
    return crc;
}

bool ChipConfig::Lists(uint8_t code) const {
    return std::find(commands.begin(), commands.end(), code) != commands.end();
}

bool EndingFaultApplies(uint8_t code, Faults::Ending ending) {
    if (code == cmd::WriteMemory) return ending == Faults::Ending::NoEffect;
    return code == cmd::Erase || code == cmd::ExtendedErase || code == cmd::WriteProtect ||
           code == cmd::WriteUnprotect || code == cmd::ReadoutProtect || code == cmd::ReadoutUnprotect;
}

const char* ModeName(ChipModel::Mode mode) {
    switch (mode) {
        case ChipModel::Mode::Bootloader: return "bootloader";
        case ChipModel::Mode::Application: return "application";
        case ChipModel::Mode::Booting: return "booting";
        default: return "reset";
    }
}

ChipModel::ChipModel(ChipConfig config) : cfg_(std::move(config)) { Reconfigure(cfg_); }

void ChipModel::Reconfigure(const ChipConfig& config) {
    if (&config != &cfg_) cfg_ = config;
    flash_.assign(cfg_.flashSize, 0xFF);
    ram_.assign(cfg_.ramSize, 0x00);
    // Something that reads like code, the same on every run.
    system_.resize(cfg_.systemSize);
    uint32_t x = 0x2545F491u;
    for (auto& b : system_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    units_.clear();
    if (!cfg_.sectorSizes.empty()) {
        uint64_t at = 0;
        for (uint32_t size : cfg_.sectorSizes) {
            if (size == 0 || at + size > cfg_.flashSize) break;
            units_.push_back({uint32_t(at), size});
            at += size;
        }
    } else if (cfg_.pageSize) {
        for (uint64_t at = 0; at < cfg_.flashSize; at += cfg_.pageSize)
            units_.push_back({uint32_t(at), uint32_t(std::min<uint64_t>(cfg_.pageSize, cfg_.flashSize - at))});
    }
    // The registers: in the system memory where they lie in it, else in
    // places of their own.
    registers_.clear();
    auto put = [&](uint32_t addr, const std::vector<uint8_t>& bytes) {
        if (Within(addr, bytes.size(), cfg_.systemBase, system_.size()))
            std::copy(bytes.begin(), bytes.end(), system_.begin() + (addr - cfg_.systemBase));
        else
            registers_.push_back({addr, bytes});
    };
    const uint16_t size = FlashSizeRegister();
    put(cfg_.flashSizeRegAddr, {uint8_t(size), uint8_t(size >> 8)});
    if (cfg_.uidWordAddrs.size() == 3) {
        for (size_t w = 0; w < 3; ++w)
            put(cfg_.uidWordAddrs[w], std::vector<uint8_t>(cfg_.uid.begin() + 4 * w, cfg_.uid.begin() + 4 * w + 4));
    } else {
        put(cfg_.uidAddr, std::vector<uint8_t>(cfg_.uid.begin(), cfg_.uid.end()));
    }
    rdp_ = false;
    busyErasingUntil_ = 0;
    const uint32_t pages = uint32_t(units_.size());
    const uint32_t per = cfg_.pagesPerSector ? cfg_.pagesPerSector : 1;
    wrp_.assign((pages + per - 1) / per, false);
    if (FindOptionFamily(cfg_.productId) != nullptr) {
        cfg_.optionBase = OptionFamilyOf(cfg_.productId).Address;
        cfg_.optionSize = OptionFamilyOf(cfg_.productId).Length;
    }
    options_ = FactoryOptionBytes(cfg_.productId);
    options_.resize(cfg_.optionSize, 0xFF);
    PowerOn(now_);
}

void ChipModel::PowerOn(Micros at) {
    RunUntil(at);
    StartReset(at, "power");
}

void ChipModel::LoadFlash(uint32_t offset, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size() && offset + i < flash_.size(); ++i) flash_[offset + i] = data[i];
}

void ChipModel::EraseFlash() { std::fill(flash_.begin(), flash_.end(), 0xFF); }

bool ChipModel::FlashBlank() const {
    return std::all_of(flash_.begin(), flash_.end(), [](uint8_t b) { return b == 0xFF; });
}

bool ChipModel::WriteProtected() const {
    return std::find(wrp_.begin(), wrp_.end(), true) != wrp_.end();
}

void ChipModel::SetWriteProtected(bool allSectors) { std::fill(wrp_.begin(), wrp_.end(), allSectors); }

std::vector<uint8_t> ChipModel::OptionBytes() const {
    std::vector<uint8_t> block = options_;
    if ((OptionRdpLevel(cfg_.productId, block) >= 1) != rdp_) SetOptionRdp(cfg_.productId, block, rdp_);
    SectorsIntoOptions(cfg_.productId, wrp_, block);
    return block;
}

int ChipModel::RdpLevel() const { return OptionRdpLevel(cfg_.productId, OptionBytes()); }

void ChipModel::WriteOptionBytes(uint32_t offset, const std::vector<uint8_t>& data) {
    // The option page is erased and then written with what was sent
    // (AN3155 3.6).
    const int was = RdpLevel();
    std::vector<uint8_t> img(cfg_.optionSize, 0xFF);
    for (size_t i = 0; i < data.size() && offset + i < img.size(); ++i) img[offset + i] = data[i];
    options_ = img;
    const int now = OptionRdpLevel(cfg_.productId, img);
    rdp_ = now >= 1;
    SectorsFromOptions(cfg_.productId, img, wrp_);
    // Back from level 1 to 0 the chip erases its flash first (RM0008 2.4.1,
    // RM0091 3.3.1, RM0090 3.7.3, RM0394 3.5.1, RM0444 3.5.1).
    if (was == 1 && now == 0) EraseFlash();
}

// ---------------------------------------------------------------- events --

void ChipModel::Post(Micros t, const Event& e) {
    events_.emplace(std::make_pair(std::max(t, now_), seq_++), e);
}

void ChipModel::HostSend(Micros t, uint8_t b) {
    if (onTheWire_ >= kMaxOnTheWire) {
        ++lost_;
        return;
    }
    ++onTheWire_;
    // The host's transmitter sends one frame after the other.
    const Micros start = std::max(t, hostLineFree_);
    const Micros arrive = start + ByteTimeHost();
    hostLineFree_ = arrive;
    Event e{Ev::Arrive};
    e.byte = b;
    Post(arrive, e);
}

void ChipModel::HostLines(Micros t, bool dtr, bool rts) {
    Event e{Ev::Lines};
    e.a = dtr;
    e.b = rts;
    Post(t, e);
}

void ChipModel::HostLine(Micros t, uint32_t baud, int frameBits) {
    hostFrameBits_ = frameBits > 0 ? frameBits : 11;
    Event e{Ev::Line};
    e.value = baud;
    Post(t, e);
}

Micros ChipModel::NextEventTime() const {
    return events_.empty() ? kNever : events_.begin()->first.first;
}

void ChipModel::RunUntil(Micros t) {
    while (!events_.empty() && events_.begin()->first.first <= t) {
        auto it = events_.begin();
        const Micros at = it->first.first;
        const Event e = it->second;
        events_.erase(it);
        now_ = std::max(now_, at);
        Dispatch(now_, e);
    }
    now_ = std::max(now_, t);
}

Micros ChipModel::EarliestOutput(Micros limit) {
    for (;;) {
        const Micros out = out_.empty() ? kNever : out_.front().ready;
        const Micros ev = NextEventTime();
        if (ev < out && ev <= limit) {
            auto it = events_.begin();
            const Event e = it->second;
            events_.erase(it);
            now_ = std::max(now_, ev);
            Dispatch(now_, e);
            continue;
        }
        return out <= limit ? out : kNever;
    }
}

void ChipModel::TakeOutput(Micros upto, std::vector<OutByte>& sink) {
    RunUntil(upto);
    while (!out_.empty() && out_.front().ready <= upto) {
        sink.push_back(out_.front());
        out_.pop_front();
    }
}

void ChipModel::Dispatch(Micros t, const Event& e) {
    switch (e.kind) {
        case Ev::Arrive:
            --onTheWire_;
            Receive(t, e.byte);
            break;
        case Ev::Lines:
            dtr_ = e.a;
            rts_ = e.b;
            PinsChanged(t, "pin");
            break;
        case Ev::Line:
            hostBaud_ = e.value;
            break;
        case Ev::Wake:
            if (e.epoch == epoch_) Service(t);
            break;
        case Ev::BootDone:
            if (e.epoch != epoch_) break;
            mode_ = bootTarget_;
            busyUntil_ = t;
            if (mode_ == Mode::Application) {
                Event g{Ev::Greeting};
                g.epoch = epoch_;
                Post(t + cfg_.timing.appGreetingUs, g);
            }
            Service(t);
            break;
        case Ev::SelfReset:
            if (e.epoch != epoch_) break;
            StartReset(t, e.value ? "go" : "command");
            break;
        case Ev::StartApp:
            if (e.epoch != epoch_) break;
            mode_ = Mode::Application;
            synced_ = false;
            st_ = St::Cmd;
            rx_.clear();
            busyUntil_ = t;
            resets_.push_back({t, Mode::Application, "go"});
            {
                Event g{Ev::Greeting};
                g.epoch = epoch_;
                Post(t + cfg_.timing.appGreetingUs, g);
            }
            break;
        case Ev::Greeting:
            if (e.epoch != epoch_ || mode_ != Mode::Application) break;
            emitAt_ = t;
            for (char c : cfg_.appGreeting) Emit(uint8_t(c));
            Emit('\r');
            Emit('\n');
            break;
    }
}

// ------------------------------------------------------------ pins, reset --

static bool LineActive(Wire w, bool dtr, bool rts, bool unwired) {
    switch (w) {
        case Wire::DtrHi: return dtr;
        case Wire::DtrLo: return !dtr;
        case Wire::RtsHi: return rts;
        case Wire::RtsLo: return !rts;
        default: return unwired;
    }
}

bool ChipModel::ResetPinActive() const { return LineActive(cfg_.resetWire, dtr_, rts_, false); }

bool ChipModel::BootPinBootloader() const {
    return LineActive(cfg_.bootWire, dtr_, rts_, cfg_.bootStrapBootloader);
}

void ChipModel::PinsChanged(Micros t, const std::string& cause) {
    const bool held = ResetPinActive();
    if (held == resetHeld_) return;
    if (held) {
        StartReset(t, cause);  // stays in reset until released
    } else {
        resetHeld_ = false;
        Boot(t, cause);
    }
}

void ChipModel::StartReset(Micros t, const std::string& cause) {
    ++epoch_;  // timers of the old run die
    rx_.clear();
    // What the transmitter had not finished is lost.
    while (!out_.empty() && out_.back().ready > t) out_.pop_back();
    txFree_ = std::min(txFree_, t);
    busyUntil_ = t;
    synced_ = false;
    st_ = St::Cmd;
    mode_ = Mode::Reset;
    resetHeld_ = ResetPinActive();
    if (!resetHeld_) Boot(t, cause);
}

void ChipModel::Boot(Micros t, const std::string& cause) {
    // The boot pin is sampled as the reset is released.
    ++epoch_;
    rx_.clear();
    mode_ = Mode::Booting;
    synced_ = false;
    st_ = St::Cmd;
    // At RDP level 2 boot from system memory is gone for good.
    bootTarget_ = BootPinBootloader() && RdpLevel() < 2 ? Mode::Bootloader : Mode::Application;
    resets_.push_back({t, bootTarget_, cause});
    Event e{Ev::BootDone};
    e.epoch = epoch_;
    // A chip still erasing after Readout Unprotect listens once it is done.
    Post(std::max(t + cfg_.timing.bootUs, busyErasingUntil_), e);
}

void ChipModel::ScheduleSelfReset(bool go) {
    Event e{Ev::SelfReset};
    e.epoch = epoch_;
    e.value = go ? 1 : 0;
    Post(std::max(txFree_, emitAt_), e);
}

// ---------------------------------------------------------------- serial --

uint32_t ChipModel::ChipBaud() const {
    if (mode_ == Mode::Bootloader && synced_) return syncBaud_;
    if (mode_ == Mode::Application) return cfg_.appBaud;
    return 0;
}

bool ChipModel::Mismatch() const {
    const uint32_t chip = ChipBaud();
    if (chip == 0 || hostBaud_ == 0) return false;
    // UARTs tolerate a few per cent between the two ends.
    const uint64_t lo = std::min(chip, hostBaud_), hi = std::max(chip, hostBaud_);
    return (hi - lo) * 100 > lo * 4;
}

Micros ChipModel::ByteTimeChip() const { return FrameTime(cfg_.paceBaud, 11); }
Micros ChipModel::ByteTimeHost() const { return FrameTime(cfg_.paceBaud, hostFrameBits_); }

void ChipModel::Receive(Micros t, uint8_t b) {
    if (mode_ == Mode::Reset || mode_ == Mode::Booting) return;  // nobody listens
    if (Mismatch()) return;  // framing errors: nothing usable arrives
    if (rx_.size() >= kReceiveFifo) {
        ++lost_;
        return;
    }
    rx_.push_back(b);
    Service(t);
}

void ChipModel::Service(Micros t) {
    while (!rx_.empty()) {
        if (busyUntil_ > t) {
            // Busy (erasing, programming): the byte waits in the receiver.
            if (busyUntil_ == kNever) return;  // left the bootloader (Go)
            Event e{Ev::Wake};
            e.epoch = epoch_;
            if (wakeAt_ != busyUntil_ || wakeEpoch_ != epoch_) {
                wakeAt_ = busyUntil_;
                wakeEpoch_ = epoch_;
                Post(busyUntil_, e);
            }
            return;
        }
        const uint8_t b = rx_.front();
        rx_.pop_front();
        at_ = t;
        emitAt_ = t + cfg_.timing.answerUs;
        if (mode_ == Mode::Application)
            Emit(b);  // the application echoes
        else if (mode_ == Mode::Bootloader)
            Bootloader(b);
        if (mode_ == Mode::Reset || mode_ == Mode::Booting) rx_.clear();
    }
}

void ChipModel::Emit(uint8_t b) {
    if (faults_.muteAfterBytes == 0) return;
    if (faults_.muteAfterBytes > 0) --faults_.muteAfterBytes;
    // At a rate the other end does not use, frames arrive mangled.
    const uint8_t v = Mismatch() ? uint8_t(b ^ 0xA5) : b;
    const Micros start = std::max(emitAt_, txFree_);
    const Micros ready = start + ByteTimeChip();
    txFree_ = ready;
    out_.push_back({ready, v});
    ++sent_;
}

void ChipModel::Ack(bool final) {
    const bool zeros = faults_.zerosBeforeAck > 0 &&
                       (faults_.zerosCommand < 0 || faults_.zerosCommand == int(code_)) &&
                       (!faults_.zerosFinalOnly || final);
    if (zeros)
        for (int i = 0; i < faults_.zerosBeforeAck; ++i) Emit(0x00);
    Emit(kAck);
}

void ChipModel::Nack() { Emit(kNack); }

void ChipModel::Reply(const std::vector<uint8_t>& body) {
    int left = (faults_.cutCommand >= 0 && faults_.cutCommand == int(code_)) ? faults_.cutBytes : -1;
    auto emit = [&](uint8_t b, bool ack, bool final) {
        if (left == 0) return;
        if (left > 0) --left;
        if (ack)
            Ack(final);
        else
            Emit(b);
    };
    emit(kAck, true, false);
    for (uint8_t b : body) emit(b, false, false);
    emit(kAck, true, true);
}

// At the end of a valid request of the command being served: true when a
// fault has ended it already; otherwise `effect` says whether it may change
// the flash or the protection.
bool ChipModel::EndsFaulted(bool& effect) {
    effect = true;
    const auto it = faults_.endings.find(code_);
    if (it == faults_.endings.end()) return false;
    switch (it->second) {
        case Faults::Ending::Nack:
            Nack();
            Done(false);
            return true;
        case Faults::Ending::Silence:
            Done(false);
            return true;
        case Faults::Ending::NoEffect:
            effect = false;
            return false;
    }
    return false;
}

void ChipModel::Done(bool ok) {
    if (!commands_.empty()) commands_.back().completed = ok;
    st_ = St::Cmd;
}

void ChipModel::Detail(const std::string& text) {
    if (!commands_.empty()) commands_.back().detail = text;
}

// ------------------------------------------------------------ bootloader --

void ChipModel::Bootloader(uint8_t b) {
    switch (st_) {
        case St::Cmd:
            if (!synced_) {
                // The first 0x7F after a reset sets the baud rate; anything
                // before it is noise to the rate detection.
                if (b != kSync) return;
                synced_ = true;
                syncBaud_ = hostBaud_;
                code_ = kSync;
                Ack(true);
                return;
            }
            code_ = b;
            st_ = St::CmdCompl;
            commands_.push_back({at_, b, false, {}});
            return;
        case St::CmdCompl:
            if (b != uint8_t(code_ ^ 0xFF)) {
                Nack();
                Done(false);
                return;
            }
            Command(code_);
            return;
        case St::Addr:
            addrBuf_[addrPos_++] = b;
            if (addrPos_ < 5) return;
            AfterAddress();
            return;
        case St::ReadLen:
            n_ = b;
            st_ = St::ReadLenCompl;
            return;
        case St::ReadLenCompl: {
            if (b != uint8_t(n_ ^ 0xFF) || !Readable(addr_, n_ + 1)) {
                Nack();
                Done(false);
                return;
            }
            Detail(At(addr_, n_ + 1));
            Ack(true);
            for (uint32_t i = 0; i <= n_; ++i) Emit(ReadByte(addr_ + i));
            Done(true);
            return;
        }
        case St::WriteLen:
            n_ = b;
            sum_ = b;
            data_.clear();
            st_ = St::WriteData;
            return;
        case St::WriteData:
            data_.push_back(b);
            sum_ ^= b;
            if (data_.size() == n_ + 1) st_ = St::WriteSum;
            return;
        case St::WriteSum:
            if (b != sum_) {
                Nack();
                Done(false);
                return;
            }
            FinishWrite();
            return;
        case St::EraseN:
            if (b == 0xFF) {
                st_ = St::EraseGlobalSum;
                return;
            }
            n_ = b;
            sum_ = b;
            pages_.clear();
            st_ = St::ErasePages;
            return;
        case St::EraseGlobalSum:
            if (b != 0x00) {
                Nack();
                Done(false);
                return;
            }
            FinishErase({}, true);
            return;
        case St::ErasePages:
            pages_.push_back(b);
            sum_ ^= b;
            if (pages_.size() == n_ + 1) st_ = St::EraseSum;
            return;
        case St::EraseSum:
            if (b != sum_) {
                Nack();
                Done(false);
                return;
            }
            FinishErase(pages_, false);
            return;
        case St::XEraseN:
            addrBuf_[addrPos_++] = b;
            if (addrPos_ < 2) return;
            xcode_ = uint16_t((addrBuf_[0] << 8) | addrBuf_[1]);
            sum_ = uint8_t(addrBuf_[0] ^ addrBuf_[1]);
            if (xcode_ >= 0xFFF0) {
                st_ = St::XEraseSum;  // special code: only the checksum follows
                return;
            }
            n_ = uint32_t(xcode_) + 1;
            pages_.clear();
            addrPos_ = 0;
            st_ = St::XErasePages;
            return;
        case St::XErasePages:
            addrBuf_[addrPos_++] = b;
            sum_ ^= b;
            if (addrPos_ < 2) return;
            addrPos_ = 0;
            pages_.push_back(uint32_t((addrBuf_[0] << 8) | addrBuf_[1]));
            if (pages_.size() == n_) st_ = St::XEraseSum;
            return;
        case St::XEraseSum:
            if (b != sum_) {
                Nack();
                Done(false);
                return;
            }
            FinishXErase();
            return;
        case St::CrcWord:
            addrBuf_[addrPos_++] = b;
            if (addrPos_ < 5) return;
            ChecksumWord();
            return;
        case St::WpN:
            n_ = b;
            sum_ = b;
            pages_.clear();
            st_ = St::WpCodes;
            return;
        case St::WpCodes:
            pages_.push_back(b);
            sum_ ^= b;
            if (pages_.size() == n_ + 1) st_ = St::WpSum;
            return;
        case St::WpSum: {
            if (b != sum_) {
                Nack();
                Done(false);
                return;
            }
            Detail(Pages(pages_.size() == 1 ? "sector" : "sectors", pages_));
            bool effect;
            if (EndsFaulted(effect)) return;
            // The new list replaces the old one; codes are not checked.
            if (effect) {
                std::fill(wrp_.begin(), wrp_.end(), false);
                for (uint32_t s : pages_)
                    if (s < wrp_.size()) wrp_[s] = true;
            }
            emitAt_ += cfg_.timing.optionUs;
            busyUntil_ = emitAt_;
            Ack(true);
            Done(true);
            ScheduleSelfReset(false);
            return;
        }
    }
}

void ChipModel::Command(uint8_t code) {
    const bool allowedProtected = code == cmd::Get || code == cmd::GetVersion ||
                                  code == cmd::GetId || code == cmd::ReadoutUnprotect;
    if (!cfg_.Lists(code) || faults_.nackCommands.count(code) || (rdp_ && !allowedProtected)) {
        Nack();
        Done(false);
        return;
    }
    switch (code) {
        case cmd::Get: {
            std::vector<uint8_t> body;
            body.push_back(uint8_t(cfg_.commands.size()));  // bytes that follow - 1
            body.push_back(cfg_.version);
            body.insert(body.end(), cfg_.commands.begin(), cfg_.commands.end());
            Reply(body);
            Done(true);
            return;
        }
        case cmd::GetVersion:
            Reply({cfg_.version, cfg_.option1, cfg_.option2});
            Done(true);
            return;
        case cmd::GetId:
            Reply({0x01, uint8_t(cfg_.productId >> 8), uint8_t(cfg_.productId)});
            Done(true);
            return;
        case cmd::ReadMemory:
        case cmd::WriteMemory:
        case cmd::Go:
        case cmd::GetChecksum:
            Ack(false);
            addrPos_ = 0;
            st_ = St::Addr;
            return;
        case cmd::Erase:
            Ack(false);
            st_ = St::EraseN;
            return;
        case cmd::ExtendedErase:
            Ack(false);
            addrPos_ = 0;
            st_ = St::XEraseN;
            return;
        case cmd::WriteProtect:
            Ack(false);
            st_ = St::WpN;
            return;
        case cmd::WriteUnprotect: {
            Ack(false);
            bool effect;
            if (EndsFaulted(effect)) return;
            if (effect) std::fill(wrp_.begin(), wrp_.end(), false);
            emitAt_ += cfg_.timing.optionUs;
            busyUntil_ = emitAt_;
            Ack(true);
            Done(true);
            ScheduleSelfReset(false);
            return;
        }
        case cmd::ReadoutProtect: {
            Ack(false);
            bool effect;
            if (EndsFaulted(effect)) return;
            if (effect) rdp_ = true;
            emitAt_ += cfg_.timing.optionUs;
            busyUntil_ = emitAt_;
            Ack(true);
            Done(true);
            ScheduleSelfReset(false);
            return;
        }
        case cmd::ReadoutUnprotect: {
            Ack(false);
            bool effect;
            if (EndsFaulted(effect)) return;
            // Lifting the protection wipes the flash first.
            if (effect) {
                EraseFlash();
                rdp_ = false;
            }
            // unprotectUs runs until the chip listens again, its restart
            // included; without it the erase and the option bytes, then
            // the restart.
            const Micros boot = cfg_.timing.bootUs;
            const Micros erase = !cfg_.timing.unprotectUs ? cfg_.timing.massEraseUs + cfg_.timing.optionUs
                                 : cfg_.timing.unprotectUs > boot ? cfg_.timing.unprotectUs - boot
                                                                  : 0;
            if (cfg_.unprotectAcksFirst) {
                // The second ACK at once; the erase and the restart follow.
                Ack(true);
                Done(true);
                const Micros erased = std::max(txFree_, emitAt_) + erase;
                busyErasingUntil_ = erased + boot;
                busyUntil_ = erased;
                Event e{Ev::SelfReset};
                e.epoch = epoch_;
                Post(erased, e);
                return;
            }
            emitAt_ += erase;
            busyUntil_ = emitAt_;
            Ack(true);
            Done(true);
            ScheduleSelfReset(false);
            return;
        }
        default:
            // Listed but not modelled: refused like an unknown command.
            Nack();
            Done(false);
            return;
    }
}

void ChipModel::AfterAddress() {
    uint8_t x = 0;
    for (int i = 0; i < 4; ++i) x ^= addrBuf_[i];
    addr_ = (uint32_t(addrBuf_[0]) << 24) | (uint32_t(addrBuf_[1]) << 16) |
            (uint32_t(addrBuf_[2]) << 8) | addrBuf_[3];
    if (x != addrBuf_[4]) {
        Nack();
        Done(false);
        return;
    }
    bool isFlash = false, isOption = false;
    switch (code_) {
        case cmd::ReadMemory:
            if (!Readable(addr_, 1) || (faults_.nackReadAddress && *faults_.nackReadAddress == addr_)) {
                if (faults_.nackOnce && Readable(addr_, 1)) faults_.nackReadAddress.reset();
                Nack();
                Done(false);
                return;
            }
            Ack(false);
            st_ = St::ReadLen;
            return;
        case cmd::WriteMemory:
            if ((!Writable(addr_, 1, isFlash, isOption) && !isOption) ||
                (faults_.nackWriteAddress && *faults_.nackWriteAddress == addr_)) {
                if (faults_.nackOnce && faults_.nackWriteAddress && *faults_.nackWriteAddress == addr_)
                    faults_.nackWriteAddress.reset();
                Nack();
                Done(false);
                return;
            }
            Ack(false);
            st_ = St::WriteLen;
            return;
        case cmd::GetChecksum:
            if (!Readable(addr_, 1)) {
                Nack();
                Done(false);
                return;
            }
            Ack(false);
            addrPos_ = 0;
            crcWord_ = 0;
            st_ = St::CrcWord;
            return;
        case cmd::Go: {
            const bool inFlash = Within(addr_, 1, cfg_.flashBase, cfg_.flashSize);
            const bool inRam = Within(addr_, 1, cfg_.ramBase, cfg_.ramSize);
            if (!inFlash && !inRam) {
                Nack();
                Done(false);
                return;
            }
            Detail("at " + Hex8(addr_));
            Ack(true);
            Done(true);
            if (inFlash) {
                Event e{Ev::StartApp};
                e.epoch = epoch_;
                Post(std::max(txFree_, emitAt_), e);
            } else {
                // Code in RAM cannot run here; what hosts load there in
                // practice is a reset stub, so the chip resets.
                ScheduleSelfReset(true);
            }
            busyUntil_ = kNever;  // the bootloader has left
            return;
        }
    }
}

void ChipModel::FinishWrite() {
    const uint32_t n = uint32_t(data_.size());
    Detail(At(addr_, n));
    bool isFlash = false, isOption = false;
    uint8_t* dst = Writable(addr_, n, isFlash, isOption);
    bool ok = dst != nullptr || isOption;
    bool touchesProtected = false;
    if (ok && isFlash && !units_.empty()) {
        const uint32_t first = UnitAt(addr_ - cfg_.flashBase);
        const uint32_t last = UnitAt(addr_ - cfg_.flashBase + n - 1);
        for (uint32_t p = first; p <= last; ++p)
            if (PageProtected(p)) touchesProtected = true;
    }
    if (touchesProtected && cfg_.nackProtected) ok = false;
    if (faults_.nackWriteData && *faults_.nackWriteData == addr_) {
        ok = false;
        if (faults_.nackOnce) faults_.nackWriteData.reset();
    }
    if (!ok) {
        Nack();
        Done(false);
        return;
    }
    bool effect = true;
    if (EndsFaulted(effect)) return;
    if (isOption) {
        // The bootloader restarts after an option write whether or not the
        // block took.
        if (effect) WriteOptionBytes(addr_ - cfg_.optionBase, data_);
        emitAt_ += cfg_.timing.optionUs;
        busyUntil_ = emitAt_;
        Ack(true);
        Done(true);
        ScheduleSelfReset(false);
        return;
    }
    if (isFlash) {
        // Programming can only clear bits; protected pages keep theirs.
        const uint32_t off = addr_ - cfg_.flashBase;
        for (uint32_t i = 0; i < n && effect; ++i)
            if (!touchesProtected || !PageProtected(UnitAt(off + i))) dst[i] &= data_[i];
        emitAt_ += (cfg_.timing.writeUsPer256 * n + 255) / 256;
        busyUntil_ = emitAt_;
    } else if (effect) {
        std::copy(data_.begin(), data_.end(), dst);
    }
    Ack(true);
    Done(true);
}

// AN3155, "Get Checksum command": after the address, three words with
// their XOR, each acknowledged: the area's size in 32-bit words, the CRC
// polynomial and the CRC's initial value. Then the CRC unit runs over the
// area and the chip says so with an ACK before the CRC, most significant
// byte first, and the XOR of its four bytes.
void ChipModel::ChecksumWord() {
    uint8_t x = 0;
    for (int i = 0; i < 4; ++i) x ^= addrBuf_[i];
    const uint32_t word = (uint32_t(addrBuf_[0]) << 24) | (uint32_t(addrBuf_[1]) << 16) |
                          (uint32_t(addrBuf_[2]) << 8) | addrBuf_[3];
    const uint64_t bytes = uint64_t(crcWord_ == 0 ? word : crcWords_[0]) * 4;
    if (x != addrBuf_[4] || (crcWord_ == 0 && (word == 0 || bytes > 0xFFFFFFFFu || !Readable(addr_, uint32_t(bytes))))) {
        Nack();
        Done(false);
        return;
    }
    crcWords_[crcWord_++] = word;
    addrPos_ = 0;
    if (crcWord_ == 1) Detail(At(addr_, uint32_t(bytes)));
    Ack(false);
    if (crcWord_ < 3) return;

    const uint32_t n = uint32_t(bytes);
    std::vector<uint8_t> area(n);
    for (uint32_t i = 0; i < n; ++i) area[i] = ReadByte(addr_ + i);
    const uint32_t crc = CrcUnit(crcWords_[2], area.data(), n, crcWords_[1]);
    emitAt_ += (cfg_.timing.crcUsPerKiB * n + 1023) / 1024;
    busyUntil_ = emitAt_;
    Ack(true);
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    for (uint8_t b : c) Emit(b);
    Emit(uint8_t(c[0] ^ c[1] ^ c[2] ^ c[3]));
    Done(true);
}

void ChipModel::FinishErase(const std::vector<uint32_t>& pages, bool mass) {
    const uint32_t count = PageCount();
    Detail(mass ? "mass erase" : Pages(pages.size() == 1 ? "page" : "pages", pages));
    std::vector<uint32_t> list = pages;
    if (mass && !cfg_.massErase) {
        Nack();
        Done(false);
        return;
    }
    if (mass) {
        list.clear();
        for (uint32_t p = 0; p < count; ++p) list.push_back(p);
    }
    for (uint32_t p : list)
        if (p >= count) {
            Nack();
            Done(false);
            return;
        }
    Micros time = 0;
    for (uint32_t p : list) time += UnitEraseUs(p);
    ErasePages(list, mass ? cfg_.timing.massEraseUs : time);
}

void ChipModel::ErasePages(const std::vector<uint32_t>& pages, Micros time) {
    bool effect;
    if (EndsFaulted(effect)) return;
    bool protectedHit = false;
    for (uint32_t p : pages)
        if (PageProtected(p)) protectedHit = true;
    if (protectedHit && cfg_.nackProtected) {
        Nack();
        Done(false);
        return;
    }
    for (uint32_t p : pages)
        if (effect && !PageProtected(p))
            std::fill(flash_.begin() + units_[p].offset, flash_.begin() + units_[p].offset + units_[p].size, 0xFF);
    emitAt_ += time;
    busyUntil_ = emitAt_;
    Ack(true);
    Done(true);
}

void ChipModel::FinishXErase() {
    if (xcode_ < 0xFFF0) {
        FinishErase(pages_, false);
        return;
    }
    if (xcode_ == 0xFFFF) {
        FinishErase({}, true);
        return;
    }
    if ((xcode_ == 0xFFFE || xcode_ == 0xFFFD) && cfg_.dualBank && cfg_.massErase) {
        const uint32_t count = PageCount(), half = count / 2;
        std::vector<uint32_t> bank;
        for (uint32_t p = xcode_ == 0xFFFE ? 0 : half; p < (xcode_ == 0xFFFE ? half : count); ++p)
            bank.push_back(p);
        Detail(xcode_ == 0xFFFE ? "bank 1 erase" : "bank 2 erase");
        ErasePages(bank, cfg_.timing.massEraseUs);
        return;
    }
    // Reserved codes, and bank erase on a single-bank chip.
    Nack();
    Done(false);
}

uint32_t ChipModel::PageCount() const { return uint32_t(units_.size()); }

uint32_t ChipModel::UnitAt(uint32_t offset) const {
    const auto it = std::upper_bound(units_.begin(), units_.end(), offset,
                                     [](uint32_t o, const Unit& u) { return o < u.offset; });
    return it == units_.begin() ? 0 : uint32_t(it - units_.begin() - 1);
}

Micros ChipModel::UnitEraseUs(uint32_t unit) const {
    if (unit < units_.size()) {
        const auto it = cfg_.timing.sectorEraseUs.find(units_[unit].size);
        if (it != cfg_.timing.sectorEraseUs.end()) return it->second;
    }
    return cfg_.timing.pageEraseUs;
}

// What the register holds for the flash (RM0038 "Flash size register" for
// the L1 codes; the reserved upper byte of the L1 Cat.2 reads as set here,
// so that only a reader that ignores it gets the size).
uint16_t ChipModel::FlashSizeRegister() const {
    const uint32_t kib = cfg_.flashSize / 1024;
    switch (cfg_.flashSizeCode) {
        case TFlashSizeCode::KiBLowByte: return uint16_t(0xFF00 | (kib & 0xFF));
        case TFlashSizeCode::L1Cat4: return kib == 384 ? 0 : 1;
        case TFlashSizeCode::KiB: break;
    }
    return uint16_t(kib);
}

// ---------------------------------------------------------------- memory --

bool ChipModel::Readable(uint32_t addr, uint32_t n) const {
    for (const auto& r : registers_)
        if (Within(addr, n, r.first, r.second.size())) return true;
    return Within(addr, n, cfg_.flashBase, flash_.size()) || Within(addr, n, cfg_.ramBase, ram_.size()) ||
           Within(addr, n, cfg_.systemBase, system_.size()) ||
           Within(addr, n, cfg_.optionBase, cfg_.optionSize);
}

uint8_t ChipModel::ReadByte(uint32_t addr) const {
    for (const auto& r : registers_)
        if (Within(addr, 1, r.first, r.second.size())) return r.second[addr - r.first];
    if (Within(addr, 1, cfg_.flashBase, flash_.size())) return flash_[addr - cfg_.flashBase];
    if (Within(addr, 1, cfg_.ramBase, ram_.size())) return ram_[addr - cfg_.ramBase];
    if (Within(addr, 1, cfg_.systemBase, system_.size())) return system_[addr - cfg_.systemBase];
    if (Within(addr, 1, cfg_.optionBase, cfg_.optionSize)) return OptionBytes()[addr - cfg_.optionBase];
    return 0xFF;
}

uint8_t* ChipModel::Writable(uint32_t addr, uint32_t n, bool& isFlash, bool& isOption) {
    isFlash = isOption = false;
    if (Within(addr, n, cfg_.flashBase, flash_.size())) {
        isFlash = true;
        return flash_.data() + (addr - cfg_.flashBase);
    }
    if (Within(addr, n, cfg_.ramBase + cfg_.ramReserved,
               ram_.size() > cfg_.ramReserved ? ram_.size() - cfg_.ramReserved : 0))
        return ram_.data() + (addr - cfg_.ramBase);
    if (Within(addr, n, cfg_.optionBase, cfg_.optionSize)) isOption = true;
    return nullptr;
}

bool ChipModel::PageProtected(uint32_t page) const {
    const uint32_t per = cfg_.pagesPerSector ? cfg_.pagesPerSector : 1;
    const uint32_t s = page / per;
    return s < wrp_.size() && wrp_[s];
}

}  // namespace sim
