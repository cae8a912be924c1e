// One truth for brennwerk-cli's interface: every command, option and value
// the program defines (its hidden --list-interface) is in the help and in
// the man page, with the value's name, and the man page names nothing
// else. The bash completion is checked against the same listing by
// tests/test_bash_completion.sh.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Process.h"

namespace {

// What the program defines.
struct Interface {
    struct Option {
        std::string type;                // empty for a flag
        std::vector<std::string> words;  // the values it allows, where it names them
    };
    std::map<std::string, Option> globals;
    std::map<std::string, std::map<std::string, Option>> commands;  // name -> its options
    std::map<std::string, std::vector<Interface::Option>> positionals;  // type holds the name
};

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

Interface Listed() {
    const auto r = sim::RunProcess({BRENNWERK_BUILD_DIR "/brennwerk-cli", "--list-interface"}, 10000);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Interface in;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = Split(line, ' ');
        if (w.size() < 2) continue;
        if (w[0] == "command") {
            in.commands[w[1]];
            continue;
        }
        Interface::Option o;
        size_t at = 2;
        const bool positional = w[1] == "positional";
        if (positional) {
            o.type = w[2];
            at = 3;
        }
        if (!positional && at < w.size() && w[at][0] != '{') o.type = w[at++];
        if (at < w.size() && w[at][0] == '{') o.words = Split(w[at].substr(1, w[at].size() - 2), ',');
        if (positional)
            in.positionals[w[0]].push_back(o);
        else if (w[0] == "global")
            in.globals[w[1]] = o;
        else
            in.commands[w[0]][w[1]] = o;
    }
    return in;
}

// A man page line as text: the macro dropped, its arguments joined (without
// blanks for the alternating fonts), font changes and escapes resolved.
std::string Plain(const std::string& line) {
    std::string macro, text = line;
    if (!line.empty() && line[0] == '.') {
        const size_t sp = line.find(' ');
        macro = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
        std::vector<std::string> args;
        std::string arg;
        bool quoted = false, any = false;
        for (size_t i = sp == std::string::npos ? line.size() : sp + 1; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                any = true;
            } else if (c == ' ' && !quoted) {
                if (any) args.push_back(arg);
                arg.clear();
                any = false;
            } else {
                arg += c;
                any = true;
            }
        }
        if (any) args.push_back(arg);
        const bool alternate = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                               std::string("BIR").find(macro[1]) != std::string::npos;
        text.clear();
        for (size_t i = 0; i < args.size(); ++i) text += (i && !alternate ? " " : "") + args[i];
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'f') {
            ++i;  // \fB \fI \fR \fP
        } else if (e == '(') {
            i += 2;  // \(:a and the like: no option has one
            out += '?';
        } else if (e == '-' || e == ' ') {
            out += e;
        } else if (e == 'e') {
            out += '\\';
        }
    }
    return out;
}

// The words of a tag, without the brackets and bars of a synopsis.
std::vector<std::string> Tokens(const std::string& plain) {
    std::vector<std::string> tokens;
    std::istringstream in(plain);
    for (std::string w; in >> w;) {
        for (const std::string& part : Split(w, '|')) {
            std::string t = part;
            while (!t.empty() && (t[0] == '[' || t[0] == '(')) t.erase(0, 1);
            // A full stop ends a sentence; "..." is a value's name ("N,N,...").
            while (!t.empty() && (std::string("],:)").find(t.back()) != std::string::npos ||
                                  (t.back() == '.' && t.compare(t.size() < 3 ? 0 : t.size() - 3, 3, "...") != 0)))
                t.pop_back();
            if (!t.empty()) tokens.push_back(t);
        }
    }
    return tokens;
}

// The tags (the line after each .TP) of a section, as tokens.
std::vector<std::vector<std::string>> Tags(const std::string& page, const std::string& section) {
    std::ifstream in(page);
    std::vector<std::vector<std::string>> tags;
    bool inside = false, tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) inside = line == ".SH " + section;
        if (!inside) continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (tag) tags.push_back(Tokens(Plain(line)));
        tag = false;
    }
    return tags;
}

bool IsOptionWord(const std::string& t) {
    return t.size() > 1 && t[0] == '-' && t.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos &&
           t != "-" && t != "--";
}

// The option stands in the tokens, followed by its value's name.
::testing::AssertionResult Names(const std::vector<std::string>& tokens, const std::string& name,
                                 const Interface::Option& o) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != name) continue;
        if (o.type.empty() || (i + 1 < tokens.size() && tokens[i + 1] == o.type)) return ::testing::AssertionSuccess();
        if (!o.words.empty() && i + 1 < tokens.size() &&
            std::find(o.words.begin(), o.words.end(), tokens[i + 1]) != o.words.end())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " is not followed by " << o.type;
    }
    return ::testing::AssertionFailure() << name << " is missing";
}

const char kPage[] = BRENNWERK_SOURCE_DIR "/packaging/man/brennwerk-cli.1.in";

TEST(CliInterface, TheManPageNamesEveryCommandOptionAndValueAndNothingElse) {
    const Interface in = Listed();
    ASSERT_GT(in.globals.size(), 20u);
    ASSERT_GT(in.commands.size(), 14u);

    std::vector<std::string> globalTokens;
    for (const auto& tag : Tags(kPage, "OPTIONS")) globalTokens.insert(globalTokens.end(), tag.begin(), tag.end());
    for (const auto& [name, o] : in.globals) EXPECT_TRUE(Names(globalTokens, name, o)) << "OPTIONS";
    for (const std::string& t : globalTokens) {
        if (IsOptionWord(t)) {
            EXPECT_EQ(in.globals.count(t), 1u) << t << " in OPTIONS is no option";
        }
    }

    // A command's tags begin with its name; all of them together name its
    // options and its arguments.
    std::map<std::string, std::vector<std::string>> commandTokens;
    for (const auto& tag : Tags(kPage, "COMMANDS")) {
        ASSERT_FALSE(tag.empty());
        EXPECT_EQ(in.commands.count(tag[0]), 1u) << tag[0] << " in COMMANDS is no command";
        commandTokens[tag[0]].insert(commandTokens[tag[0]].end(), tag.begin(), tag.end());
    }
    for (const auto& [command, options] : in.commands) {
        SCOPED_TRACE(command);
        if (commandTokens.count(command) == 0) {
            ADD_FAILURE() << "no entry in COMMANDS";
            continue;
        }
        const std::vector<std::string>& tokens = commandTokens[command];
        for (const auto& [name, o] : options) EXPECT_TRUE(Names(tokens, name, o));
        for (const std::string& t : tokens) {
            if (IsOptionWord(t)) {
                EXPECT_EQ(options.count(t), 1u) << t << " is no option of " << command;
            }
        }
        const auto p = in.positionals.find(command);
        if (p == in.positionals.end()) continue;
        for (const Interface::Option& arg : p->second) {
            // An argument of a few words is shown as those words.
            if (!arg.words.empty()) {
                for (const std::string& w : arg.words)
                    EXPECT_NE(std::find(tokens.begin(), tokens.end(), w), tokens.end()) << w;
            } else {
                EXPECT_NE(std::find(tokens.begin(), tokens.end(), arg.type), tokens.end()) << arg.type;
            }
        }
    }
}

TEST(CliInterface, TheHelpNamesEveryCommandAndOption) {
    const Interface in = Listed();
    const auto r = sim::RunProcess({BRENNWERK_BUILD_DIR "/brennwerk-cli", "--help-all"}, 10000);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto& [name, o] : in.globals) EXPECT_NE(r.output.find(name), std::string::npos) << name;
    // Each command's part of the help, up to the next command's.
    for (const auto& [command, options] : in.commands) {
        const size_t at = r.output.find("\n" + command + "\n");
        ASSERT_NE(at, std::string::npos) << command;
        const size_t next = r.output.find("\n\n", at + 1);
        const std::string part = r.output.substr(at, next - at);
        for (const auto& [name, o] : options) {
            EXPECT_NE(part.find(name + (o.type.empty() ? "" : " " + o.type)), std::string::npos)
                << command << " " << name;
        }
    }
}

}  // namespace
