// VarnCmd started the way a shell or a line controller may start it: without
// standard streams, or under a tight memory limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_dir_fixture.h"

// The sanitizers reserve far more address space than any limit set here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARN_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARN_TEST_UNDER_SANITIZER 1
#endif
#endif
#ifndef VARN_TEST_UNDER_SANITIZER
#define VARN_TEST_UNDER_SANITIZER 0
#endif

namespace {

constexpr int kQuickMs = 20000;
constexpr int kBurnMs = 60000;
// 256 full frames through a pseudo-terminal polled every 10 ms: some 16 s.
constexpr int kLargeReadMs = 90000;
// Address space, in KiB, for the memory-limited runs.
constexpr char kMemoryLimitKiB[] = "60000";

class VarnCmdEnvironmentTest : public WithOneVarnSim {
  protected:
    // VarnCmd args through /bin/sh, which first runs the shell text setup.
    VarnCmdResult RunThroughShell(const std::string &setup, const std::vector<std::string> &args, int timeoutMs)
    {
        std::vector<std::string> shellArgs = {"-c", setup + " exec \"$0\" \"$@\"", VARNCMD_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return RunVarnCmd("/bin/sh", shellArgs, dir_, timeoutMs);
    }
};

// Text the host sends the running image; anything else arriving as text
// from the host is console output gone astray.
bool IsHostText(const std::string &recordLine)
{
    const size_t at = recordLine.find(" text ");
    if (at == std::string::npos)
        return false;
    std::string text = recordLine.substr(at + 6);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text != "\"\\r\\n\"" && text != "\"get_result\\r\"";
}

TEST_F(VarnCmdEnvironmentTest, WithoutStandardStreamsNoConsoleTextReachesTheLine)
{
    const std::string image = dir_ + "/image.bin";
    ASSERT_EQ(RunVarnCmd(MAKEIMAGE_PATH, {image}, dir_, kQuickMs).exitStatus, 0);
    const std::string record = dir_ + "/record.txt";
    StartSim({"--record", record, "--running-polls", "1"});
    // Standard error stays open: the harness reads it.
    const VarnCmdResult r = RunThroughShell("exec >&-;", {"BurnImg", port_, image}, kBurnMs);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    StopVarnSim(&sim_);
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(record));
    EXPECT_FALSE(lines.empty());
    for (const std::string &line : lines)
        EXPECT_FALSE(IsHostText(line)) << line;
}

// Hex digits as x, so that a dump compares by its shape.
std::string Shape(std::string text)
{
    for (char &c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            c = 'x';
    return text;
}

std::string DumpShape(int32_t count)
{
    const std::string line = "xx xx xx xx xx xx xx xx xx xx xx xx xx xx xx xx \n";
    std::string dump;
    dump.reserve(static_cast<size_t>(count) / 16 * line.size());
    for (int32_t i = 0; i < count / 16; i++)
        dump += line;
    return dump;
}

// A 16 MiB read; its dump alone is three times that. Unpaced, so that the
// 256 frames take no wire time.
TEST_F(VarnCmdEnvironmentTest, LargeReadIsDumpedUnderATightMemoryLimit)
{
    if (VARN_TEST_UNDER_SANITIZER)
        GTEST_SKIP() << "address-space limit under a sanitizer";
    StartSim({"--baud", "0", "--ram-size", "0x1000000"});
    const std::string setup = std::string("ulimit -v ") + kMemoryLimitKiB + " || exit 99;";
    const VarnCmdResult r = RunThroughShell(setup, {"GetMemData", port_, "0x20000000", "0x1000000"}, kLargeReadMs);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    const std::string header = "GetMemData success:\n";
    const size_t start = r.output.find(header);
    ASSERT_NE(start, std::string::npos) << r.output.substr(0, 2000);
    const std::string expected = DumpShape(0x1000000) + "\n\n";
    EXPECT_TRUE(Shape(r.output.substr(start + header.size(), expected.size())) == expected);
    EXPECT_TRUE(Contains(r.output.substr(start + header.size() + expected.size()), " CloseUart enter!\n"));
}

// 2 GiB cannot be had under the limit: a line says so, the library's read
// fails for want of a buffer, the port is closed and the exit code is -4.
TEST_F(VarnCmdEnvironmentTest, BufferThatCannotBeHadFailsTheRead)
{
    if (VARN_TEST_UNDER_SANITIZER)
        GTEST_SKIP() << "address-space limit under a sanitizer";
    StartSim({});
    const std::string setup = std::string("ulimit -v ") + kMemoryLimitKiB + " || exit 99;";
    const VarnCmdResult r = RunThroughShell(setup, {"GetMemData", port_, "0x20000000", "0x7FFFFFF0"}, kQuickMs);
    EXPECT_EQ(r.exitStatus, 252) << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::string output = Normalised(r.output, {{port_, "P"}});
    EXPECT_TRUE(Contains(output, "P T    P OpenUart success P!\n"
                                 "GetMemData: no memory for a buffer of 2147483632 bytes\n"
                                 "P T    P GetMemData enter!\n"))
        << output;
    EXPECT_TRUE(Contains(output, "P T    P GetMemData fail: -4 \n"
                                 "P T    P CloseUart enter!\n"))
        << output;
    EXPECT_FALSE(Contains(output, "GetMemData success:"));
}

}  // namespace
