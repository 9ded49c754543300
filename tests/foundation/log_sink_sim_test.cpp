// The log sink on the simulated platform: exact console and file texts,
// SaveLog on and off, the virtual clock's hour change, file names and
// paths, the greeting callback, ten threads logging at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VarnLink.h"
#include "log_sink.h"
#include "platform_sim.h"
#include "port_table.h"
#include "simulated_library.h"

namespace {

// Drives the logger through LogPrint and the port calls, captures the console between CaptureBegin
// and CaptureEnd, and compares it with texts built by Tagged and Untagged before reading the log
// files back. Time comes from the simulated clock, so stamps and the hour in a file name are known
// beforehand. Most tests open the port before SaveLog(1) and close it after checking the file,
// because opening and closing log lines of their own that would otherwise land in it.
const char kFileCom3[] = "log/COM3(2024_11_08_03).txt";

using LogSink = SimulatedLibrary;

TEST_F(LogSink, FileLoggingOffKeepsLinesUntaggedAndWritesNoFile)
{
    PortHandle port = Open("COM3");
    CaptureBegin(&capture_);
    LogPrint(port, "GetUid enter!\n");
    EXPECT_EQ(Untagged("GetUid enter!\n"), CaptureEnd(&capture_));
    CloseUart(port);
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(LogSink, SaveLogOnThenOffTagsOnlyTheLinesBetween)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    PortHandle port = -1;
    // The capture starts before SaveLog and OpenUart because their own lines belong to the
    // expected text.
    CaptureBegin(&capture_);
    SaveLog(1);
    ASSERT_EQ(0, OpenUart("COM3", &port));
    LogPrint(port, "GetUid enter!\n");
    LogPrint(-1, "no port\n");
    SaveLog(0);
    LogPrint(port, "after\n");
    SaveLog(1);
    CloseUart(port);
    std::string console = CaptureEnd(&capture_);
    // A line is tagged only when saving is on and it belongs to an open port. The first two
    // OpenUart lines come before the open has succeeded, so they stay untagged like the line for
    // handle -1. Only the tagged lines reach the file.
    EXPECT_EQ(Untagged("SaveLog enter 1!\n") + Untagged("OpenUart enter COM3!\n") +
                  Untagged("uart /dev/COM3 open success \n") + Tagged("COM3", "OpenUart success COM3!\n") +
                  Tagged("COM3", "GetUid enter!\n") + Untagged("no port\n") + Untagged("SaveLog enter 0!\n") +
                  Untagged("after\n") + Untagged("SaveLog enter 1!\n") + Tagged("COM3", "CloseUart enter!\n"),
              console);
    EXPECT_EQ(std::vector<std::string>{kFileCom3}, LogFiles());
    EXPECT_EQ(std::string(kStamp) + "OpenUart success COM3!\n" + kStamp + "GetUid enter!\n" + kStamp +
                  "CloseUart enter!\n",
              File(kFileCom3));
}

TEST_F(LogSink, LogDirStaysWhereTheLibraryWasSetUp)
{
    EXPECT_EQ(dir_.path + "/log", LogDir());
    PortHandle port = Open("COM3");
    SaveLog(1);
    // A log path resolved again at each write would now point below the root directory instead of
    // the test's own.
    ASSERT_EQ(0, chdir("/"));
    LogPrint(port, "moved\n");
    ASSERT_EQ(0, chdir(dir_.path.c_str()));
    EXPECT_EQ(std::string(kStamp) + "moved\n", File(kFileCom3));
    CloseUart(port);
}

TEST_F(LogSink, HourChangeLandsInTwoFiles)
{
    struct Case {
        LocalTime before;
        const char *firstFile, *secondFile, *firstStamp, *secondStamp;
    };
    // Each case starts in the last millisecond of an hour, and the sleep of 1 ms moves the
    // simulated clock over it: into the next hour, the next year, and the leap day of 2024.
    const Case cases[] = {
        {{2024, 11, 8, 3, 59, 59, 999},
         "log/COM3(2024_11_08_03).txt",
         "log/COM3(2024_11_08_04).txt",
         "03:59:59:999    ",
         "04:00:00:000    "},
        {{2024, 12, 31, 23, 59, 59, 999},
         "log/COM3(2024_12_31_23).txt",
         "log/COM3(2025_01_01_00).txt",
         "23:59:59:999    ",
         "00:00:00:000    "},
        {{2024, 2, 28, 23, 59, 59, 999},
         "log/COM3(2024_02_28_23).txt",
         "log/COM3(2024_02_29_00).txt",
         "23:59:59:999    ",
         "00:00:00:000    "},
    };
    PortHandle port = Open("COM3");
    SaveLog(1);
    for (const Case &c : cases) {
        SimSetLocalTime(c.before);
        CaptureBegin(&capture_);
        LogPrint(port, "first\n");
        PlatformSleepMs(1);
        LogPrint(port, "second\n");
        EXPECT_EQ(std::string("COM3 ") + c.firstStamp + "COM3 first\n" + "COM3 " + c.secondStamp + "COM3 second\n",
                  CaptureEnd(&capture_));
        // The whole file must equal one line, so no two cases may share an hour.
        EXPECT_EQ(std::string(c.firstStamp) + "first\n", File(c.firstFile));
        EXPECT_EQ(std::string(c.secondStamp) + "second\n", File(c.secondFile));
    }
    CloseUart(port);
}

TEST_F(LogSink, EmptyMessagePrintsNothing)
{
    PortHandle port = Open("COM3");
    SaveLog(1);
    // Through a pointer, so that the compiler's format check lets a null
    // format through.
    void (*print)(PortHandle, const char *, ...) = LogPrint;
    const char *noFormat = nullptr;
    CaptureBegin(&capture_);
    LogPrint(port, "%s", "");
    LogPrint(-1, "%s", "");
    // Formats to a single NUL character, which must count as empty although the formatted length
    // is 1.
    LogPrint(port, "%c", 0);
    print(port, noFormat);
    EXPECT_EQ("", CaptureEnd(&capture_));
    EXPECT_TRUE(LogFiles().empty());
    CloseUart(port);
}

// A message of any length arrives whole, on the console and in the file.
TEST_F(LogSink, LongMessageIsWrittenWhole)
{
    PortHandle port = Open("COM3");
    SaveLog(1);
    std::string message(100000, 'm');
    message += "\n";
    CaptureBegin(&capture_);
    LogPrint(port, "%s", message.c_str());
    EXPECT_EQ(Tagged("COM3", message), CaptureEnd(&capture_));
    EXPECT_EQ(kStamp + message, File(kFileCom3));
    CloseUart(port);
}

// The name stays as given on the console; in the file name everything but
// letters, digits, '.', '-' and '_' becomes '_', so no name leaves LogDir.
TEST_F(LogSink, PortNameIsMadeSafeForTheFileName)
{
    // Slashes, blank, colon, backslash and star each turn into an underscore, the last two giving
    // the pair at the end of the expected name. The dots stay, but with no slash beside them they
    // are just part of the name.
    const char *device = "/sim/../x y:z\\*";
    SimAddDevice(device, SilentPeer(&signals_));
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(device, &port));
    SaveLog(1);
    CaptureBegin(&capture_);
    LogPrint(port, "hello\n");
    EXPECT_EQ(Tagged(device, "hello\n"), CaptureEnd(&capture_));
    EXPECT_EQ(std::vector<std::string>{"log/_sim_.._x_y_z__(2024_11_08_03).txt"}, LogFiles());
    CloseUart(port);
}

// With a deep current directory the file path no longer fits: the console
// line stays, no file is written anywhere.
TEST_F(LogSink, TooLongLogDirSkipsTheFile)
{
    for (size_t target : {240u, 258u}) {
        std::string deep = dir_.path;
        while (deep.size() < target) {
            // Each round adds a slash and up to 50 letters, and the -1 leaves room for the slash.
            // From 180 characters to 240 it adds 50 letters, giving 231, then 8 more. With just
            // one character left the part would be empty; the single d then overshoots and the
            // length assertion stops the test.
            std::string part = std::string(std::min<size_t>(50, target - deep.size() - 1), 'd');
            if (part.empty())
                part = "d";
            deep += "/" + part;
        }
        ASSERT_EQ(target, deep.size());
        std::filesystem::create_directories(deep);
        ASSERT_EQ(0, chdir(deep.c_str()));
        // Sets the log directory anew from the deep current directory; chdir alone would leave it
        // where it was.
        LibraryAttach();
        PortHandle port = Open("COM3");
        SaveLog(1);
        CaptureBegin(&capture_);
        LogPrint(port, "kept\n");
        EXPECT_EQ(Tagged("COM3", "kept\n"), CaptureEnd(&capture_)) << target;
        SaveLog(0);
        CloseUart(port);
        SimRemoveAllDevices();
        ASSERT_EQ(0, chdir(dir_.path.c_str()));
        // A log directory that fits (240 + "/log") keeps its file, however
        // long its path gets; one that does not fit (258 + "/log") adds none.
        size_t files = 0;
        for (const std::string &file : LogFiles())
            files += file.find(".txt") != std::string::npos ? 1 : 0;
        // The count covers both rounds' directories: the first round leaves one file, and after
        // the second it is still that one.
        EXPECT_EQ(1u, files) << target;
    }
}

// The callback is a plain function without a context argument, so it reports through globals.
int gCallbackCalls = 0;
std::string gCallbackText;
int32_t VARN_CALL Greeting(const char *text)
{
    gCallbackCalls++;
    gCallbackText = text;
    return 42;
}

TEST_F(LogSink, RegisterCallGreetsAndReturnsTheCallbacksResult)
{
    gCallbackCalls = 0;
    CaptureBegin(&capture_);
    EXPECT_EQ(42, RegisterCall(Greeting));
    EXPECT_EQ(0, RegisterCall(nullptr));
    LogPrint(-1, "line\n");
    EXPECT_EQ(Untagged("line\n"), CaptureEnd(&capture_));
    // Neither registering null nor the later log line calls the callback again.
    EXPECT_EQ(1, gCallbackCalls);
    EXPECT_EQ("HAHAHA\n", gCallbackText);
}

// Ten threads, each on its own port, log at once: every console line is
// whole and every file holds exactly its port's lines in order.
TEST_F(LogSink, TenThreadsLogWithoutTornLines)
{
    constexpr int kLines = 300;
    std::vector<PortHandle> ports;
    for (int i = 0; i < kPortSlotCount; i++)
        ports.push_back(Open(("T" + std::to_string(i)).c_str()));
    SaveLog(1);
    CaptureBegin(&capture_);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPortSlotCount; i++) {
        threads.emplace_back([i, &ports] {
            SimSetLocalTime(kMorning);
            for (int line = 0; line < kLines; line++)
                LogPrint(ports[i], "line %d of thread %d with some padding to make it longer\n", line, i);
        });
    }
    // All threads must be done before the capture ends, or late lines would be missing from the
    // count.
    for (std::thread &thread : threads)
        thread.join();
    std::vector<std::string> lines = SplitLines(CaptureEnd(&capture_));
    ASSERT_EQ(static_cast<size_t>(kPortSlotCount * kLines), lines.size());
    // The next line number due from each thread. Threads may interleave freely, but each one's own
    // lines must come in order.
    std::vector<int> next(kPortSlotCount, 0);
    for (const std::string &line : lines) {
        int thread = -1, number = -1;
        char tag[8], again[8];
        ASSERT_EQ(
            4, std::sscanf(line.c_str(), "%7s 03:04:05:006    %7s line %d of thread %d", tag, again, &number, &thread))
            << line;
        ASSERT_TRUE(thread >= 0 && thread < kPortSlotCount) << line;
        std::string name = "T" + std::to_string(thread);
        // sscanf ignores whatever follows the last number, so the full comparison is what catches
        // a torn ending.
        EXPECT_EQ(Tagged(name, "line " + std::to_string(number) + " of thread " + std::to_string(thread) +
                                   " with some padding to make it longer\n"),
                  line);
        EXPECT_EQ(next[thread]++, number);
    }
    for (int i = 0; i < kPortSlotCount; i++) {
        std::vector<std::string> fileLines = SplitLines(File("log/T" + std::to_string(i) + "(2024_11_08_03).txt"));
        ASSERT_EQ(static_cast<size_t>(kLines), fileLines.size());
        for (int line = 0; line < kLines; line++) {
            EXPECT_EQ(std::string(kStamp) + "line " + std::to_string(line) + " of thread " + std::to_string(i) +
                          " with some padding to make it longer\n",
                      fileLines[line]);
        }
    }
    // Closed only now: saving is still on, and the CloseUart line would make 301 lines in each
    // file.
    for (PortHandle port : ports)
        CloseUart(port);
}

}  // namespace
