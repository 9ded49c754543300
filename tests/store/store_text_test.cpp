// The store's text rules: valid UTF-8 with "\xHH" for what is not, the log
// tail, the --db value, the command line as stored, the times.
#include "store.h"
#include "text_utf8.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(TextAsUtf8, KeepsValidTextAndWritesEveryOtherByteAsHex)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ASCII 'quotes' \"double\"", "plain ASCII 'quotes' \"double\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
        {"a\0b"s, "a\\x00b"},
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},                    // cut short at the end
        {"\xE2\x82x", "\\xE2\\x82x"},                  // cut short before ASCII
        {"\x80\xC3\xA9", "\\x80\xC3\xA9"},             // a lone continuation byte
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextAsUtf8(c.in), c.out) << c.in;
}

TEST(TextAsUtf8, LogTailKeepsTheEndAndMarksTheCut)
{
    EXPECT_EQ(LogTailAsUtf8("short\n", 100), "short\n");
    std::string log;
    for (int i = 0; i < 1000; ++i)
        log += "line " + std::to_string(i) + "\n";
    const std::string tail = LogTailAsUtf8(log, 100);
    EXPECT_EQ(tail.rfind("[... ", 0), 0u) << tail;
    EXPECT_NE(tail.find(" earlier bytes of the log cut ...]\n"), std::string::npos);
    EXPECT_EQ(tail.substr(tail.size() - 9), "line 999\n");
    // Cut at a line's start, so no half line opens the tail.
    EXPECT_EQ(tail.substr(tail.find("]\n") + 2, 5), "line ");
    EXPECT_LE(tail.size(), 100u + 64u);
}

TEST(StoreTarget, ParsesTheDbValue)
{
    const struct {
        const char *value;
        bool ok;
        StoreEngine engine;
    } cases[] = {
        {"none", true, StoreEngine::None},
        {"varnline.db", true, StoreEngine::Sqlite},
        {"/srv/line/results.sqlite", true, StoreEngine::Sqlite},
        {"postgresql://station@db.line:5433/varnline", true, StoreEngine::Postgres},
        {"postgres://station@localhost/varnline", true, StoreEngine::Postgres},
        {"postgresql://station:secret@db.line/varnline", false, StoreEngine::None},
        {"postgresql://station@db.line/varnline?password=secret", false, StoreEngine::None},
        {"postgresql://station@db.line/varnline?nonsense=1", false, StoreEngine::None},
        {"", false, StoreEngine::None},
    };
    for (const auto &c : cases) {
        StoreTarget target;
        std::string error;
        EXPECT_EQ(StoreParseTarget(c.value, &target, &error), c.ok) << c.value << ": " << error;
        EXPECT_EQ(c.ok ? target.engine : StoreEngine::None, c.engine) << c.value;
        EXPECT_EQ(c.ok, error.empty()) << c.value;
    }
    StoreTarget target;
    std::string error;
    StoreParseTarget("postgresql://station:secret@db.line/varnline", &target, &error);
    EXPECT_NE(error.find("PGPASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "the refusal repeats the password: " << error;
    ASSERT_TRUE(StoreParseTarget("postgresql://st'a@db.line:5433/varn", &target, &error));
    EXPECT_NE(target.conninfo.find("user='st\\'a'"), std::string::npos) << target.conninfo;
    EXPECT_NE(target.conninfo.find("port='5433'"), std::string::npos) << target.conninfo;
}

TEST(StoreScrubCommandLine, RemovesPasswordsAndTokens)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"VarnLine burn --db varnline.db img.bin", "VarnLine burn --db varnline.db img.bin"},
        {"VarnLine burn --db postgresql://st:pw@h/db x", "VarnLine burn --db postgresql://st:***@h/db x"},
        {"VarnLine --db 'postgresql://st@h/db?password=pw&sslmode=require'",
         "VarnLine --db 'postgresql://st@h/db?password=***&sslmode=require'"},
        {"VarnLine serve --token abc123 --listen 0.0.0.0:80", "VarnLine serve --token *** --listen 0.0.0.0:80"},
        {"VarnLine serve --token=abc123", "VarnLine serve --token=***"},
        {"VarnLine serve --token-file /etc/varn/token", "VarnLine serve --token-file /etc/varn/token"},
        {"env PGPASSWORD=pw VarnLine", "env PGPASSWORD=*** VarnLine"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StoreScrubCommandLine(c.in), c.out);
}

TEST(StoreTime, FormatsAndParsesUtc)
{
    EXPECT_EQ(StoreTimeFromUnixMilliseconds(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(StoreTimeFromUnixMilliseconds(1798124645123), "2026-12-24T15:04:05.123Z");
    const struct {
        const char *in;
        const char *out;  // nullptr: refused
    } cases[] = {
        {"2026-12-24", "2026-12-24T00:00:00.000Z"},
        {"2026-12-24T15", "2026-12-24T15:00:00.000Z"},
        {"2026-12-24T15:04", "2026-12-24T15:04:00.000Z"},
        {"2026-12-24 15:04:05", "2026-12-24T15:04:05.000Z"},
        {"2026-12-24T15:04:05Z", "2026-12-24T15:04:05.000Z"},
        {"yesterday", nullptr},
        {"2026-12-2x", nullptr},
        {"2026-12-24T15:04:05.1", nullptr},
    };
    for (const auto &c : cases) {
        std::string iso;
        EXPECT_EQ(StoreTimeParse(c.in, &iso), c.out != nullptr) << c.in;
        if (c.out) {
            // braces kept: gtest's assertion macros end in an else of their own
            EXPECT_EQ(iso, c.out) << c.in;
        }
    }
    const std::string uuid = StoreNewUuid();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, StoreNewUuid());
}
