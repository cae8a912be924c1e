// --ports: the same job on several ports at once, one process per port (the
// core keeps its state per process), one progress line per port, a summary
// at the end and the highest exit code. The stations of --repeat report
// each board as it is done: their lines are passed on at once.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "platform/ChildProcesses.h"
#include "platform/ConsoleIO.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Station.h"

namespace cli {

namespace {

struct Run {
    int port = 0;
    std::vector<std::string> out;  // stdout lines: the results
    std::string progress;          // the last stderr line
    int code = -1;
    bool done = false;
    bool changed = true;
    size_t passed = 0, failed = 0;  // the boards a station reported
};

bool TakesValue(const std::string& a) {
    return a == "--ports" || a == "--progress" || a == "--progress-step";
}

// The arguments for one run: those given, without the ones that name the
// ports or the progress style, and the run's own port and style.
std::vector<std::string> ArgsFor(const std::vector<std::string>& args, int port,
                                 const std::vector<std::string>& style) {
    std::vector<std::string> r;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (TakesValue(a)) {
            ++i;
            continue;
        }
        if (a.rfind("--ports=", 0) == 0 || a.rfind("--progress=", 0) == 0 ||
            a.rfind("--progress-step=", 0) == 0 || a == "-q" || a == "--quiet")
            continue;
        r.push_back(a);
    }
    r.push_back("--port");
    r.push_back(std::to_string(port));
    r.insert(r.end(), style.begin(), style.end());
    return r;
}

std::string Cut(const std::string& line, int columns) {
    std::string cut;
    int chars = 0;
    for (char c : line) {
        if ((uint8_t(c) & 0xC0) != 0x80 && ++chars >= columns) break;
        cut += c;
    }
    return cut;
}

std::string Padded(std::string s, size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

}  // namespace

int RunOnPorts(const Options& o, const std::vector<std::string>& args) {
    ProgressStyle style = o.progress;
    if (style == ProgressStyle::Auto)
        style = platform::IsTerminal(platform::Stream::Err) ? ProgressStyle::Bar
                                                            : ProgressStyle::Lines;
    std::vector<std::string> childStyle;
    if (style == ProgressStyle::None)
        childStyle = {"--progress", "none"};
    else if (style == ProgressStyle::Bar)
        childStyle = {"--progress", "lines", "--progress-step", "1"};
    else
        childStyle = {"--progress", "lines", "--progress-step", std::to_string(o.progressStep)};

    std::vector<Run> runs(o.ports.size());
    std::vector<std::vector<std::string>> argLists;
    for (size_t i = 0; i < o.ports.size(); ++i) {
        runs[i].port = o.ports[i];
        runs[i].progress = "startet..";
        argLists.push_back(ArgsFor(args, o.ports[i], childStyle));
    }
    auto label = [&](size_t i) { return Padded("COM " + Dec(runs[i].port), 8); };

    // On a terminal: one line per port, redrawn in place.
    const int columns = platform::TerminalColumns();
    bool blockDrawn = false;
    auto draw = [&](bool force) {
        if (style != ProgressStyle::Bar) return;
        bool any = force;
        for (const Run& r : runs) any |= r.changed;
        if (!any) return;
        if (blockDrawn) std::fprintf(stderr, "\033[%zuA", runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            std::fprintf(stderr, "\r%s\033[K\n", Cut(label(i) + runs[i].progress, columns).c_str());
            runs[i].changed = false;
        }
        std::fflush(stderr);
        blockDrawn = true;
    };
    draw(true);

    platform::CatchStopSignals();
    platform::ChildCallbacks cb;
    cb.Line = [&](size_t i, bool err, const std::string& line) {
        if (!err) {
            runs[i].out.push_back(line);
            if (!o.repeat) return;
            // A station's lines as they come; a board's line names its port.
            const std::string prefix = "COM " + Dec(runs[i].port) + ": ";
            const std::string shown = line.rfind(prefix, 0) == 0 ? line : prefix + line;
            bool passed = false;
            if (ParseBoardLine(shown, passed)) ++(passed ? runs[i].passed : runs[i].failed);
            if (style == ProgressStyle::Bar && blockDrawn) {
                // Above the block of progress lines, which is drawn anew below.
                std::fprintf(stderr, "\033[%zuA\033[J", runs.size());
                std::fflush(stderr);
                blockDrawn = false;
                for (Run& r : runs) r.changed = true;
            }
            std::printf("%s\n", shown.c_str());
            std::fflush(stdout);
            draw(false);
            return;
        }
        runs[i].progress = line;
        runs[i].changed = true;
        if (style == ProgressStyle::Lines) {
            std::fprintf(stderr, "%s%s\n", label(i).c_str(), line.c_str());
            std::fflush(stderr);
        }
    };
    cb.Exited = [&](size_t i, int code) {
        runs[i].code = code;
        runs[i].done = true;
        // The run's result, else its last word on stderr.
        if (code < 0)
            runs[i].progress = "abgebrochen";
        else if (!runs[i].out.empty())
            runs[i].progress = runs[i].out.back();
        runs[i].changed = true;
    };
    cb.Tick = [&] { draw(false); };
    platform::RunSelfInParallel(argLists, cb);
    draw(false);

    // Results: every run's earlier output lines (a station's came as they
    // were written), then the table with the last line of each.
    int worst = kExitOk;
    for (const Run& r : runs)
        for (size_t k = 0; !o.repeat && k + 1 < r.out.size(); ++k)
            std::printf("COM %d: %s\n", r.port, r.out[k].c_str());
    std::printf("%s%s%s\n", Padded("Port", 9).c_str(), Padded("Exit", 6).c_str(), "Ergebnis");
    for (const Run& r : runs) {
        // A run that was killed, or ended with a code this program never
        // gives (it could not be started), counts as an internal failure.
        const int code = r.code < 0 || r.code > kExitMismatch ? kExitInternal : r.code;
        worst = std::max(worst, code);
        const std::string text =
            r.code < 0 ? "nicht gestartet oder abgebrochen"
                       : !r.out.empty() ? r.out.back() : r.progress;
        std::printf("%s%s%s\n", Padded("COM " + Dec(r.port), 9).c_str(),
                    Padded(Dec(code), 6).c_str(), text.c_str());
    }
    if (o.repeat) {
        size_t passed = 0, failed = 0;
        for (const Run& r : runs) {
            passed += r.passed;
            failed += r.failed;
        }
        std::printf("%s%s%s\n", Padded("Gesamt", 9).c_str(), Padded(Dec(worst), 6).c_str(),
                    ("Chips: " + Dec(int64_t(passed + failed)) + ", gut: " + Dec(int64_t(passed)) +
                     ", fehlerhaft: " + Dec(int64_t(failed)))
                        .c_str());
    }
    std::fflush(stdout);
    return worst;
}

}  // namespace cli
