#pragma once
// The operating system's serial device, as the serial port component needs
// it. One implementation per OS (termios on Linux); tests and the virtual
// chip provide their own through SetSerialOpener.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Line settings in the codes the component keeps: parity 0 none, 1 odd,
// 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two.
struct LineSettings {
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
};

// Line events reported by WaitEvent (the bit values a Windows driver uses).
enum : uint32_t {
    EV_CTS = 0x0008u,
    EV_DSR = 0x0010u,
    EV_RLSD = 0x0020u,
    EV_RING = 0x0100u,
};

// What an event loop can watch to learn that received bytes wait, so that a
// caller with nothing else to do (the window's terminal) sleeps until then.
struct DataSignal {
    enum Kind {
        None,        // nothing to watch: the caller has to poll
        Descriptor,  // readable while bytes wait: a tty or a socket (Linux), a socket (Windows)
        Event,       // a Windows event object, set once bytes wait while the signal is armed
    };
    Kind kind = None;
    intptr_t handle = -1;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Current line settings of the driver; false when they cannot be read.
    virtual bool GetState(LineSettings& settings) = 0;
    // Applies baud rate, byte size, parity and stop bits; everything else
    // stays as the driver has it. True when the driver accepted the call.
    virtual bool SetState(const LineSettings& settings) = 0;
    // Bytes waiting in the driver's receive queue; clears pending line errors.
    virtual bool InQueue(uint32_t& count) = 0;
    // Reads up to `n` bytes that are already waiting; never blocks.
    virtual bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) = 0;
    // Writes `n` bytes; blocks until the driver has taken them.
    virtual bool Write(const uint8_t* data, uint32_t n, uint32_t& written) = 0;
    // Aborts pending transfers and empties both queues.
    virtual bool Purge() = 0;
    virtual bool SetDTR(bool on) = 0;
    virtual bool SetRTS(bool on) = 0;
    // Holds the transmit line in the break state (spacing) until called
    // with false; the caller times the break, since the drivers' own timed
    // breaks are not exact to the millisecond. False where the device has
    // no break.
    virtual bool SetBreak(bool /*on*/) { return false; }
    // Blocks until the driver reports a line event; stores its mask.
    virtual bool WaitEvent(uint32_t& mask) = 0;
    // Blocks until at least one byte waits or `timeoutMs` have passed on the
    // tick counter. Lets protocol waits sleep instead of spinning; a device
    // in virtual time advances the clock instead.
    virtual void WaitReadable(uint32_t timeoutMs) = 0;
    // Reads what is waiting and, while fewer than `atLeast` bytes (at most
    // `n`) have come, waits up to `timeoutMs` on the tick counter for more,
    // reading them as they arrive: it ends as soon as they are in, or at the
    // deadline with what came (got = 0 when nothing did). The default waits
    // with WaitReadable between reads; a device may do both in fewer calls.
    // `quietMs`: the caller knows that the bytes cannot all be in before
    // that much time has passed. A device whose waits wake at every byte
    // that lands may sleep through it first (the default and a tty do); one
    // that must keep receiving meanwhile, or whose driver waits for all the
    // bytes at once, does not.
    virtual bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got,
                            uint32_t atLeast = 1, uint32_t quietMs = 0);

    // The signal of received bytes; valid as long as the device. A
    // descriptor may also turn readable for what carries no data (a
    // server's Telnet commands): the watcher reads and finds nothing.
    virtual DataSignal Signal() { return {}; }
    // An Event signal is set only while armed: Arm(true) sets it as soon as
    // bytes wait (at once when some do already), Arm(false) resets it and
    // stops watching. The device's other calls may come meanwhile.
    // Descriptors need no arming.
    virtual void ArmSignal(bool /*armed*/) {}
};

// For the program's end: from now on every serial device on a network
// gives up what it waits for (a reply, room to send, a connection) within
// a few milliseconds, as if the connection had broken, so that a thread
// held by a server that neither answers nor reads can be joined. Local
// devices are not affected. Tests undo it with `false`.
void AbandonNetworkWaits(bool abandon = true);
bool NetworkWaitsAbandoned();
// The longest one look at a network connection waits before it checks
// whether the waits were abandoned.
constexpr uint32_t kNetworkWaitSliceMs = 50;

// Opens the device for a Windows-style port name ("COM3", "\\.\COM12"),
// exclusively; nullptr when it cannot be opened.
using SerialOpener = std::function<std::unique_ptr<SerialDevice>(const std::string& name)>;
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name);

// Replaces how devices are opened; an empty opener restores the OS's.
// Returns the previous opener (empty for the OS's).
SerialOpener SetSerialOpener(SerialOpener opener);

// The OS's own opener, for code that wraps it.
std::unique_ptr<SerialDevice> OpenSystemSerialDevice(const std::string& name);

// Port number of a Windows-style name ("\\.\COM105" -> 105), -1 if none.
int PortNumberOfName(const std::string& name);

// The device path that a port number maps to on this OS (Linux: the entry
// ports/COM<n> if there is one, else ttyUSB/ttyACM/ttyS by range); empty
// when the number has none.
std::string SerialDevicePath(int port);

// The entry ports/COM<n> of a port number: a link to a device, or a small
// file (or link) naming a serial server. It is looked for beside the
// executable, then in the folder given here: the user's settings folder of
// an installed program, which the user can write. Empty: only beside the
// executable.
void SetUserPortsFolder(const std::string& dir);
// The entry that exists for `port` (a dangling link counts: it is there and
// leads nowhere); empty when neither folder has one.
std::string PortEntryPath(int port);
// What the port number leads to, for a record of the boards: the device
// named for it (--device) as given, a serial server's address, or the
// device path with every link followed (a pty behind ports/COM<n>); the
// path itself when it leads nowhere now. Empty when the number has none.
std::string SerialDeviceTarget(int port);

// Another process holds the device of this port number open (Linux: as
// fuser finds it, through /proc; holders this process may not look at stay
// unseen). A port scan leaves such a port alone instead of opening it and
// changing its settings under the holder. Always false where the OS's own
// open is exclusive (Windows) and for serial servers.
bool PortHeldByOtherProcess(int port);
// The same for many ports with one look at the processes: those of `ports`
// that another process holds, in their order.
std::vector<int> PortsHeldByOtherProcesses(const std::vector<int>& ports);

// A device named directly (such as /dev/serial/by-id/...) for one port
// number; it takes precedence over the number rule above. An empty path
// removes the entry.
void SetPortDevicePath(int port, const std::string& path);
// The path named for that number; empty when there is none.
std::string PortDevicePath(int port);

}  // namespace platform
