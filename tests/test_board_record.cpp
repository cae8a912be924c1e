// The core of the production-line features: SHA-256, the JSON text of a
// board's record, UTC times, and serial numbers taken from a file and placed
// into the image.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <fstream>
#include <sstream>

#include "core/BoardRecord.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/SerialNumbers.h"
#include "core/Sha256.h"
#include "tests/support/TempDir.h"

namespace {

TEST(Sha256, KnownDigestsWhateverTheChunks) {
    struct Case {
        std::string data;
        const char* digest;
    };
    std::string bytes;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) bytes += char(i);
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {bytes, "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256Hex(c.data), c.digest) << c.data.size() << " bytes";
        for (size_t chunk : {1u, 63u, 65u}) {
            Sha256 s;
            for (size_t at = 0; at < c.data.size(); at += chunk)
                s.Update(c.data.data() + at, std::min(chunk, c.data.size() - at));
            EXPECT_EQ(s.HexDigest(), c.digest) << c.data.size() << " bytes in chunks of " << chunk;
        }
    }
}

TEST(BoardRecord, JsonStringsEscapeAndStayValidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\fw\\a.hex", "\"C:\\\\fw\\\\a.hex\""},
        {"sagt \"nein\"", "\"sagt \\\"nein\\\"\""},
        {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {"Lösche Größe", "\"Lösche Größe\""},          // UTF-8 stays as it is
        {"\xF0\x9F\x94\xA5", "\"\xF0\x9F\x94\xA5\""},  // four bytes
        {"a\xE4" "b", "\"a\xEF\xBF\xBD" "b\""},        // Latin-1 ä: not UTF-8
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short at the end
        {std::string("\0", 1), "\"\\u0000\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonString(in), out) << in;
}

TEST(BoardRecord, UtcTimesWithMilliseconds) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951825600123, "2000-02-29T12:00:00.123Z"},
        {1798761599999, "2026-12-31T23:59:59.999Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(FormatUtcMs(ms), text) << ms;
}

TEST(BoardRecord, UnknownFactsAreNull) {
    TBoardRecord r;
    r.Command = "erase";
    r.Status = "keine Verbindung zum Chip";
    r.ExitCode = 4;
    const std::string j = BoardRecordJson(r);
    for (const char* field : {"\"product_id\":null", "\"target\":null", "\"uid\":null",
                              "\"firmware\":null", "\"firmware_size\":null",
                              "\"firmware_sha256\":null", "\"serial\":null", "\"exit_code\":4"})
        EXPECT_NE(j.find(field), std::string::npos) << field << " in " << j;
    r.Chip.ProductId = 0x410;
    r.Serial = 0;
    EXPECT_NE(BoardRecordJson(r).find("\"product_id\":\"0410\""), std::string::npos);
    EXPECT_NE(BoardRecordJson(r).find("\"serial\":0"), std::string::npos);
}

// --- serial numbers ------------------------------------------------------------------

std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SerialNumbers, TakesTheNumberAndLeavesTheNext) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.File("serial.txt");
    struct Case {
        const char* contents;  // nullptr: no file
        bool ok;
        uint32_t number;
        const char* after;     // the file afterwards
        const char* error;     // part of the error text
    };
    const Case cases[] = {
        {"7\n", true, 7, "8\n", ""},
        {"  0012 \r\n", true, 12, "13\n", ""},
        {"0", true, 0, "1\n", ""},
        {"4294967294", true, 4294967294u, "4294967295\n", ""},
        {"4294967295", false, 0, "4294967295", "erschöpft"},
        {"4294967296", false, 0, "4294967296", "keine Zahl"},
        {"", false, 0, "", "keine Zahl"},
        {"0x10", false, 0, "0x10", "keine Zahl"},
        {"-3", false, 0, "-3", "keine Zahl"},
        {"1 2", false, 0, "1 2", "keine Zahl"},
        {nullptr, false, 0, nullptr, "fehlt"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (c.contents) std::ofstream(file, std::ios::binary) << c.contents;
        const std::string shown = c.contents ? c.contents : "(no file)";
        uint32_t number = 99;
        std::string error;
        EXPECT_EQ(TakeSerialNumber(file, number, error), c.ok) << shown << error;
        if (c.ok) {
            EXPECT_EQ(number, c.number) << shown;
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << shown << ": " << error;
        if (c.after) {
            EXPECT_EQ(Slurp(file), c.after) << shown;
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
    // Nothing of the replacement is left beside the file.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "serial.txt.lock") << name;
    }
}

#ifndef _WIN32
// Two stations that name the file differently, one through a link: the
// lock belongs to the file, so no number is given twice.
TEST(SerialNumbers, TwoProcessesNeverShareANumberWhateverNameTheyUse) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.File("serial.txt");
    std::ofstream(file) << "1000\n";
    std::filesystem::create_directory(dir.Path() / "other");
    std::filesystem::create_symlink(file, dir.Path() / "other" / "numbers.txt");
    const std::string names[2] = {file, dir.File("other/numbers.txt")};
    constexpr int kEach = 200;
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        pids[k] = fork();
        if (pids[k] == 0) {
            std::ofstream taken(dir.File("taken" + std::to_string(k)));
            for (int i = 0; i < kEach; ++i) {
                uint32_t number = 0;
                std::string error;
                if (!TakeSerialNumber(names[k], number, error)) _exit(1);
                taken << number << "\n";
            }
            _exit(taken.flush() ? 0 : 2);
        }
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<uint32_t> numbers;
    size_t count = 0;
    for (int k = 0; k < 2; ++k) {
        std::ifstream in(dir.File("taken" + std::to_string(k)));
        for (uint32_t n; in >> n; ++count) numbers.insert(n);
    }
    EXPECT_EQ(count, size_t(2 * kEach));
    EXPECT_EQ(numbers.size(), size_t(2 * kEach));  // no duplicates
    EXPECT_EQ(*numbers.begin(), 1000u);
    EXPECT_EQ(*numbers.rbegin(), 1000u + 2 * kEach - 1);
    EXPECT_EQ(Slurp(file), "1400\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "other" / "numbers.txt"));  // still a link
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "other" / "numbers.txt.lock"));
}
#endif

TEST(SerialNumbers, GoIntoTheImageOnlyInsideTheFlash) {
    ClearIniRec();
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x20000;
    struct Case {
        uint32_t address;
        bool ok;
    };
    const Case cases[] = {
        {0x07FFFFFC, false}, {0x08000000, true}, {0x0801FFFC, true},
        // All four bytes in the flash: one past its end would be refused by the chip.
        {0x0801FFFD, false}, {0x0801FFFE, false}, {0x08020000, false}, {0xFFFFFFFE, false},
    };
    for (const Case& c : cases) {
        std::memset(ImageBuf, 0xFF, ImageSize);
        std::string error;
        EXPECT_EQ(PlaceSerialNumber(c.address, 0x11223344, error), c.ok) << std::hex << c.address;
        if (!c.ok) {
            EXPECT_NE(error.find("liegt nicht im Flash"), std::string::npos) << error;
            continue;
        }
        const uint32_t at = c.address - IniRec.Flash;
        EXPECT_EQ(ImageBuf[at], 0x44);
        EXPECT_EQ(ImageBuf[at + 1], 0x33);
        EXPECT_EQ(ImageBuf[at + 2], 0x22);
        EXPECT_EQ(ImageBuf[at + 3], 0x11);
        EXPECT_EQ(ImageBuf[at + 4], 0xFF);  // nothing beyond the four bytes
    }
    // A flash as long as ImageBuf: its last four bytes, and not one beyond.
    IniRec.FlashLen = ImageSize;
    std::string error;
    EXPECT_TRUE(PlaceSerialNumber(0x08000000 + ImageSize - 4, 1, error));
    EXPECT_FALSE(PlaceSerialNumber(0x08000000 + ImageSize - 3, 1, error));
}

}  // namespace
