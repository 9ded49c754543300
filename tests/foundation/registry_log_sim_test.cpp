// Port registry and log sink on the simulated platform: exact console and
// file texts, the virtual clock's hour change, table limits, concurrency.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VarnLink.h"
#include "foundation_support.h"
#include "log_sink.h"
#include "platform_sim.h"
#include "port_table.h"
#include "serial_line.h"

namespace {

// Year, month, day, hour, minute, second, millisecond. kStamp and kFileCom3 below are this same
// moment written out: the time of day with four spaces after it, and the date with hour 03 in the
// file name. Change all three together.
const LocalTime kMorning = {2024, 11, 8, 3, 4, 5, 6};
const char kStamp[] = "03:04:05:006    ";
const char kFileCom3[] = "log/COM3(2024_11_08_03).txt";

// A peer with no traffic that records every DTR/RTS change in order.
struct SignalLog {
    // Each entry is the state of both lines as (dtr, rts), not just the line that changed.
    std::vector<std::pair<bool, bool>> changes;
};

void SignalLogReceive(void *, const uint8_t *, size_t, uint64_t) {}
// Returning 0 means the peer never has a byte to deliver.
size_t SignalLogTransmit(void *, uint64_t, uint8_t *, size_t) { return 0; }
void SignalLogSignals(void *context, bool dtr, bool rts)
{
    // The context is the log pointer that SilentPeer stored, so the SignalLog has to outlive the
    // device registered with it.
    static_cast<SignalLog *>(context)->changes.push_back({dtr, rts});
}

SimPeer SilentPeer(SignalLog *log) { return SimPeer{log, SignalLogReceive, SignalLogTransmit, SignalLogSignals}; }

// Runs every test in its own work directory, on an empty device table and with the clock fixed at
// kMorning, so whole console and file texts can be compared. File logging and the device table
// live outside the fixture, which is why both SetUp and TearDown reset them; otherwise one test's
// SaveLog(1) or leftover device would reach the next.
class SimFoundation : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimRemoveAllDevices();
        SimSetLocalTime(kMorning);
        WorkDirEnter(&dir_);
        SaveLog(0);
    }
    void TearDown() override
    {
        SaveLog(0);
        WorkDirLeave(&dir_);
        // The silent devices point at signals_, so they are removed while that member still
        // exists.
        SimRemoveAllDevices();
    }
    // Registers a silent device at "/dev/<name>" and opens it by name.
    PortHandle Open(const char *name)
    {
        // All devices opened here share signals_. A test that looks at the changes must allow for
        // entries from its other ports and from the open itself.
        SimAddDevice(("/dev/" + std::string(name)).c_str(), SilentPeer(&signals_));
        PortHandle port = -1;
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot
        // stand in a function that returns a handle.
        EXPECT_EQ(0, OpenUart(name, &port));
        EXPECT_NE(-1, port);
        return port;
    }
    std::string File(const std::string &relative) { return ReadWholeFile(dir_.path + "/" + relative); }
    std::vector<std::string> LogFiles() { return FilesUnder(dir_.path); }

    WorkDir dir_;
    SignalLog signals_;
    StdoutCapture capture_;
};

// The console line while file logging is off, or when the line belongs to no registered port.
std::string Untagged(const std::string &message) { return kStamp + message; }
// The console line of a registered port while file logging is on. The name comes twice:
// Tagged("COM3", "x\n") is "COM3 03:04:05:006    COM3 x\n". The file gets the same line without
// either name, just stamp and message.
std::string Tagged(const std::string &name, const std::string &message)
{
    return name + " " + kStamp + name + " " + message;
}

TEST_F(SimFoundation, OpenConfiguresThePortAndCloseReleasesIt)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    PortHandle port = -1;
    CaptureBegin(&capture_);
    ASSERT_EQ(0, OpenUart("COM3", &port));
    std::string opened = CaptureEnd(&capture_);
    // File logging is off, so even the success line, written once the port is known, carries no
    // name.
    EXPECT_EQ(Untagged("OpenUart enter COM3!\n") + Untagged("uart /dev/COM3 open success \n") +
                  Untagged("OpenUart success COM3!\n"),
              opened);

    SimLineState state = SimDeviceState("/dev/COM3");
    EXPECT_TRUE(state.open);
    // One open configures the device once and purges it once, and leaves both modem lines low.
    EXPECT_EQ(1, SimDeviceConfigureCount("/dev/COM3"));
    EXPECT_EQ(1, state.purgeAllCount);
    EXPECT_FALSE(state.dtr);
    EXPECT_FALSE(state.rts);
    char name[kPortNameSize];
    ASSERT_TRUE(PortNameOf(port, name));
    EXPECT_STREQ("COM3", name);

    CaptureBegin(&capture_);
    EXPECT_EQ(0, CloseUart(port));
    EXPECT_EQ(Untagged("CloseUart enter!\n"), CaptureEnd(&capture_));
    EXPECT_FALSE(SimDeviceState("/dev/COM3").open);
    // The handle's name goes with its slot, so a closed handle must no longer be found.
    EXPECT_FALSE(PortNameOf(port, name));
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(SimFoundation, SecondOpenOfAnOpenDeviceFails)
{
    PortHandle first = Open("COM3");
    // A value no open would leave behind, to show that the failed open overwrites it with -1.
    PortHandle second = 1234;
    CaptureBegin(&capture_);
    EXPECT_EQ(-1, OpenUart("COM3", &second));
    EXPECT_EQ(Untagged("OpenUart enter COM3!\n") + Untagged("uart /dev/COM3 open fail \n") +
                  Untagged("OpenUart fail COM3!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(-1, second);
    // The failed attempt must not close or release the device the first handle still holds.
    EXPECT_TRUE(SimDeviceState("/dev/COM3").open);

    EXPECT_EQ(0, CloseUart(first));
    EXPECT_EQ(0, OpenUart("COM3", &second));
    EXPECT_EQ(0, CloseUart(second));
}

TEST_F(SimFoundation, AbsentDeviceFails)
{
    PortHandle port = 99;
    CaptureBegin(&capture_);
    // A name with a slash is used as the path itself, so the messages show no added "/dev/".
    EXPECT_EQ(-1, OpenUart("/sim/absent", &port));
    EXPECT_EQ(Untagged("OpenUart enter /sim/absent!\n") + Untagged("uart /sim/absent open fail \n") +
                  Untagged("OpenUart fail /sim/absent!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(-1, port);
}

TEST_F(SimFoundation, NullArgumentsOpenNothing)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    // Unlike an open that fails later, a null argument leaves the caller's handle as it was: still
    // 77 below, not -1. The enter line is written before the check, so a null name shows up as
    // "(null)".
    PortHandle port = 77;
    CaptureBegin(&capture_);
    EXPECT_EQ(-1, OpenUart(nullptr, &port));
    EXPECT_EQ(-1, OpenUart("COM3", nullptr));
    EXPECT_EQ(Untagged("OpenUart enter (null)!\n") + Untagged("input para error, null pointer!\n") +
                  Untagged("OpenUart enter COM3!\n") + Untagged("input para error, null pointer!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(77, port);
    EXPECT_FALSE(SimDeviceState("/dev/COM3").open);
}

// Slot names hold 39 characters, device paths 59.
TEST_F(SimFoundation, NameAndPathLimits)
{
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {std::string(39, 'n'), true},
        {std::string(40, 'n'), false},
        {"/s/" + std::string(36, 'p'), true},   // 39 characters, path itself
        {"/s/" + std::string(37, 'p'), false},  // 40 characters
        {std::string(100, 'n'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Mirrors the library's rule for turning a name into a path. The device is added for
        // overlong names as well, and the exact message expected below tells a refusal for length
        // from a device that is absent.
        std::string path = c.name.find('/') != std::string::npos ? c.name : "/dev/" + c.name;
        SimAddDevice(path.c_str(), SilentPeer(&signals_));
        PortHandle port = 5;
        CaptureBegin(&capture_);
        int32_t result = OpenUart(c.name.c_str(), &port);
        std::string console = CaptureEnd(&capture_);
        if (c.fits) {
            EXPECT_EQ(0, result);
            char name[kPortNameSize];
            ASSERT_TRUE(PortNameOf(port, name));
            // A 39-character name has to come back uncut, since kPortNameSize also has to hold the
            // terminator.
            EXPECT_EQ(c.name, name);
            EXPECT_EQ(0, CloseUart(port));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(-1, port);
            // The length check ends the open early: there is neither a "uart ... open fail" nor an
            // "OpenUart fail" line.
            EXPECT_EQ(Untagged("OpenUart enter " + c.name + "!\n") + Untagged("input para error, name too long!\n"),
                      console);
        }
    }
    // A 60-byte device path never reaches the device table; through the
    // platform call it is refused as well.
    char path[kDevicePathSize];
    EXPECT_TRUE(SerialDevicePath(std::string(54, 'x').c_str(), path, sizeof path));  // /dev/ + 54 = 59
    EXPECT_FALSE(SerialDevicePath(std::string(55, 'x').c_str(), path, sizeof path));
    // A leading slash means nothing is prepended: 1 + 58 = 59 characters fit, and one more does
    // not.
    EXPECT_TRUE(SerialDevicePath(("/" + std::string(58, 'x')).c_str(), path, sizeof path));
    EXPECT_FALSE(SerialDevicePath(("/" + std::string(59, 'x')).c_str(), path, sizeof path));
}

TEST_F(SimFoundation, DevicePathOfAName)
{
    // A slash anywhere marks a path, so "./link" stays relative while a bare name gets "/dev/" in
    // front.
    const char *cases[][2] = {
        {"COM3", "/dev/COM3"}, {"COM12", "/dev/COM12"}, {"S0", "/dev/S0"},
        {"/dev/pts/4", "/dev/pts/4"}, {"./link", "./link"},
    };
    for (auto &c : cases) {
        char path[kDevicePathSize];
        ASSERT_TRUE(SerialDevicePath(c[0], path, sizeof path));
        EXPECT_STREQ(c[1], path);
    }
}

TEST_F(SimFoundation, EleventhPortWorksUnregistered)
{
    // File logging is on so that a file written for the unregistered port would show up in the
    // check further down.
    SaveLog(1);
    std::vector<PortHandle> ports;
    // Fills every slot of the table with P0, P1 and so on, leaving none for the next open.
    for (int i = 0; i < kPortSlotCount; i++)
        ports.push_back(Open(("P" + std::to_string(i)).c_str()));
    SimScript script;
    SimAddDevice("/dev/EXTRA", SimScriptPeer(&script));
    // Due at time 0, so the bytes have already arrived when the port opens and fall to its purge.
    SimScriptSend(&script, 0, "hi", 2);
    PortHandle extra = -1;
    CaptureBegin(&capture_);
    ASSERT_EQ(0, OpenUart("EXTRA", &extra));
    LogPrint(extra, "GetUid enter!\n");
    BreakFunc(extra);
    std::string console = CaptureEnd(&capture_);
    // Although file logging is on, each line stays untagged, because the name in a tagged line
    // comes from the slot and this port has none.
    EXPECT_EQ(Untagged("OpenUart enter EXTRA!\n") + Untagged("uart /dev/EXTRA open success \n") +
                  Untagged("OpenUart success EXTRA!\n") + Untagged("GetUid enter!\n") + Untagged("BreakFunc enter!\n"),
              console);

    char name[kPortNameSize];
    EXPECT_FALSE(PortNameOf(extra, name));
    // With no slot there is nowhere to keep the stop request. It must neither be reported for this
    // port nor land on one of the registered ones.
    EXPECT_FALSE(PortStopRequested(extra));
    for (PortHandle port : ports)
        EXPECT_FALSE(PortStopRequested(port));
    // The port itself works: a write reaches the peer. Bytes sent before the
    // open were purged.
    SerialWrite(extra, reinterpret_cast<const uint8_t *>("ab"), 2);
    EXPECT_EQ(std::string("ab"), std::string(reinterpret_cast<char *>(script.received), script.receivedCount));
    EXPECT_EQ(0u, SerialWaiting(extra));

    EXPECT_EQ(0, CloseUart(extra));
    EXPECT_FALSE(SimDeviceState("/dev/EXTRA").open);
    // Closing a port without a slot must not free a slot that belongs to another port.
    for (int i = 0; i < kPortSlotCount; i++) {
        ASSERT_TRUE(PortNameOf(ports[i], name));
        EXPECT_EQ("P" + std::to_string(i), name);
    }
    for (const std::string &file : LogFiles())
        EXPECT_EQ(std::string::npos, file.find("EXTRA")) << file;

    // A freed slot takes the next port.
    EXPECT_EQ(0, CloseUart(ports[3]));
    // With slot 3 free again, a port opened now is registered and gets its name, whichever ports
    // still hold the others.
    PortHandle again = Open("AGAIN");
    ASSERT_TRUE(PortNameOf(again, name));
    EXPECT_STREQ("AGAIN", name);
    for (int i = 0; i < kPortSlotCount; i++) {
        // This handle was closed above and is stale by now.
        if (i != 3)
            CloseUart(ports[i]);
    }
    CloseUart(again);
}

TEST_F(SimFoundation, NoPortHandleIsRefused)
{
    CaptureBegin(&capture_);
    // The enter lines are logged before the handle is checked, so even refused calls leave their
    // line on the console.
    EXPECT_EQ(-1, CloseUart(-1));
    EXPECT_EQ(-1, SetUartSignal(-1, 1, 1));
    BreakFunc(-1);
    EXPECT_EQ(Untagged("CloseUart enter!\n") + Untagged("SetUartSignal enter!\n") + Untagged("BreakFunc enter!\n"),
              CaptureEnd(&capture_));
    EXPECT_FALSE(PortStopRequested(-1));
}

TEST_F(SimFoundation, SignalRequestsSetClearOrLeaveEachLine)
{
    PortHandle port = Open("COM3");
    // Drops whatever the open recorded, leaving only changes made by the requests below.
    signals_.changes.clear();
    struct Case {
        int32_t dtr, rts;
        bool dtrAfter, rtsAfter;
    };
    // 1 sets a line, 0 clears it, and any other value leaves it. The cases build on each other, so
    // their order matters: from (0,0), {1,2} gives (1,0), {2,1} gives (1,1), {0,7} gives (0,1),
    // {-1,0} gives (0,0) and {1,1} gives (1,1).
    const Case cases[] = {
        {1, 2, true, false}, {2, 1, true, true}, {0, 7, false, true}, {-1, 0, false, false}, {1, 1, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(0, SetUartSignal(port, c.dtr, c.rts));
        SimLineState state = SimDeviceState("/dev/COM3");
        EXPECT_EQ(c.dtrAfter, state.dtr) << c.dtr << "," << c.rts;
        EXPECT_EQ(c.rtsAfter, state.rts) << c.dtr << "," << c.rts;
    }
    // DTR goes first: (1,1) from (0,0) passes through (1,0).
    ASSERT_GE(signals_.changes.size(), 2u);
    // The last two entries come from the final case, the one that raises both lines from (0,0).
    size_t n = signals_.changes.size();
    EXPECT_EQ(std::make_pair(true, false), signals_.changes[n - 2]);
    EXPECT_EQ(std::make_pair(true, true), signals_.changes[n - 1]);
    CloseUart(port);
}

TEST_F(SimFoundation, BreakFuncStopsUntilTheSlotIsReleased)
{
    PortHandle port = Open("COM3");
    PortHandle other = Open("COM4");
    SaveLog(1);
    CaptureBegin(&capture_);
    BreakFunc(port);
    EXPECT_EQ(Tagged("COM3", "BreakFunc enter!\n"), CaptureEnd(&capture_));
    EXPECT_TRUE(PortStopRequested(port));
    EXPECT_FALSE(PortStopRequested(other));
    EXPECT_TRUE(PortStopRequested(port));  // reading it does not clear it
    CloseUart(port);
    // Closing ends the request along with the slot. The port opened next must not inherit it, or
    // its first operation would find a stop nobody asked for.
    EXPECT_FALSE(PortStopRequested(port));
    port = Open("COM3");
    EXPECT_FALSE(PortStopRequested(port));
    CloseUart(port);
    CloseUart(other);
}

TEST_F(SimFoundation, FileLoggingOffKeepsLinesUntaggedAndWritesNoFile)
{
    PortHandle port = Open("COM3");
    CaptureBegin(&capture_);
    LogPrint(port, "GetUid enter!\n");
    EXPECT_EQ(Untagged("GetUid enter!\n"), CaptureEnd(&capture_));
    CloseUart(port);
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(SimFoundation, SaveLogOnThenOffTagsOnlyTheLinesBetween)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    PortHandle port = -1;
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
    // The lines before "OpenUart success" are untagged although file logging is on, because the
    // port is not registered until the device is open. The close line is tagged because it is
    // logged before the slot is released. SaveLog's own lines belong to no port.
    EXPECT_EQ(Untagged("SaveLog enter 1!\n") + Untagged("OpenUart enter COM3!\n") +
                  Untagged("uart /dev/COM3 open success \n") + Tagged("COM3", "OpenUart success COM3!\n") +
                  Tagged("COM3", "GetUid enter!\n") + Untagged("no port\n") + Untagged("SaveLog enter 0!\n") +
                  Untagged("after\n") + Untagged("SaveLog enter 1!\n") + Tagged("COM3", "CloseUart enter!\n"),
              console);
    EXPECT_EQ(std::vector<std::string>{kFileCom3}, LogFiles());
    // Just the three tagged lines reach the file; "after" was logged while saving was off.
    EXPECT_EQ(std::string(kStamp) + "OpenUart success COM3!\n" + kStamp + "GetUid enter!\n" + kStamp +
                  "CloseUart enter!\n",
              File(kFileCom3));
}

TEST_F(SimFoundation, LogDirStaysWhereTheLibraryWasSetUp)
{
    EXPECT_EQ(dir_.path + "/log", LogDir());
    PortHandle port = Open("COM3");
    SaveLog(1);
    // If the log path were resolved at each write, this line would end up under "/" instead of the
    // work directory.
    ASSERT_EQ(0, chdir("/"));
    LogPrint(port, "moved\n");
    ASSERT_EQ(0, chdir(dir_.path.c_str()));
    EXPECT_EQ(std::string(kStamp) + "moved\n", File(kFileCom3));
    CloseUart(port);
}

TEST_F(SimFoundation, HourChangeLandsInTwoFiles)
{
    struct Case {
        LocalTime before;
        const char *firstFile, *secondFile, *firstStamp, *secondStamp;
    };
    // One millisecond carries into the next hour, the next year, and 29 February of a leap year.
    // No file name occurs twice among the cases, so each file can be compared as holding a single
    // line.
    const Case cases[] = {
        {{2024, 11, 8, 3, 59, 59, 999}, "log/COM3(2024_11_08_03).txt", "log/COM3(2024_11_08_04).txt",
         "03:59:59:999    ", "04:00:00:000    "},
        {{2024, 12, 31, 23, 59, 59, 999}, "log/COM3(2024_12_31_23).txt", "log/COM3(2025_01_01_00).txt",
         "23:59:59:999    ", "00:00:00:000    "},
        {{2024, 2, 28, 23, 59, 59, 999}, "log/COM3(2024_02_28_23).txt", "log/COM3(2024_02_29_00).txt",
         "23:59:59:999    ", "00:00:00:000    "},
    };
    PortHandle port = Open("COM3");
    SaveLog(1);
    for (const Case &c : cases) {
        SimSetLocalTime(c.before);
        CaptureBegin(&capture_);
        LogPrint(port, "first\n");
        // Moves only the virtual clock: 999 ms becomes 000 of the next hour without any real
        // waiting.
        PlatformSleepMs(1);
        LogPrint(port, "second\n");
        EXPECT_EQ(std::string("COM3 ") + c.firstStamp + "COM3 first\n" + "COM3 " + c.secondStamp + "COM3 second\n",
                  CaptureEnd(&capture_));
        EXPECT_EQ(std::string(c.firstStamp) + "first\n", File(c.firstFile));
        EXPECT_EQ(std::string(c.secondStamp) + "second\n", File(c.secondFile));
    }
    CloseUart(port);
}

TEST_F(SimFoundation, EmptyMessagePrintsNothing)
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
    // Formats to a single NUL character, which read as a string is empty, so this too must print
    // not even a stamp.
    LogPrint(port, "%c", 0);
    print(port, noFormat);
    EXPECT_EQ("", CaptureEnd(&capture_));
    EXPECT_TRUE(LogFiles().empty());
    CloseUart(port);
}

// A message of any length arrives whole, on the console and in the file.
TEST_F(SimFoundation, LongMessageIsWrittenWhole)
{
    PortHandle port = Open("COM3");
    SaveLog(1);
    // Far beyond what a fixed formatting buffer would hold; a cut would lose the newline at the
    // end as well.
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
TEST_F(SimFoundation, PortNameIsMadeSafeForTheFileName)
{
    const char *device = "/sim/../x y:z\\*";
    SimAddDevice(device, SilentPeer(&signals_));
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(device, &port));
    SaveLog(1);
    CaptureBegin(&capture_);
    LogPrint(port, "hello\n");
    EXPECT_EQ(Tagged(device, "hello\n"), CaptureEnd(&capture_));
    // The slashes, the space, the colon, the backslash and the star each become '_'. The two dots
    // stay, but without slashes around them they are only part of a file name.
    EXPECT_EQ(std::vector<std::string>{"log/_sim_.._x_y_z__(2024_11_08_03).txt"}, LogFiles());
    CloseUart(port);
}

// With a deep current directory the file path no longer fits: the console
// line stays, no file is written anywhere.
TEST_F(SimFoundation, TooLongLogDirSkipsTheFile)
{
    // "/log/COM3(2024_11_08_03).txt" adds 28 characters, giving file paths of 268 and 286. The log
    // directory alone is 244 and 262 characters long.
    for (size_t target : {240u, 258u}) {
        std::string deep = dir_.path;
        while (deep.size() < target) {
            // Each round adds a slash and at most 50 characters, and the -1 keeps room for that
            // slash. From 30 towards 240 the length goes 81, 132, 183, 234, and then a part of 5
            // lands exactly on 240.
            std::string part = std::string(std::min<size_t>(50, target - deep.size() - 1), 'd');
            if (part.empty())
                part = "d";
            deep += "/" + part;
        }
        ASSERT_EQ(target, deep.size());
        std::filesystem::create_directories(deep);
        ASSERT_EQ(0, chdir(deep.c_str()));
        // The log directory is fixed at set-up, so the library has to be attached again after the
        // chdir for the deep directory to count.
        LibraryAttach();
        PortHandle port = Open("COM3");
        SaveLog(1);
        CaptureBegin(&capture_);
        LogPrint(port, "kept\n");
        EXPECT_EQ(Tagged("COM3", "kept\n"), CaptureEnd(&capture_)) << target;
        SaveLog(0);
        CloseUart(port);
        // COM3 is registered afresh in the second round.
        SimRemoveAllDevices();
        ASSERT_EQ(0, chdir(dir_.path.c_str()));
        // The deep directory lies below dir_.path, so this search covers it and everything above
        // it up to the work directory.
        for (const std::string &file : LogFiles())
            EXPECT_EQ(std::string::npos, file.find(".txt")) << file;
    }
}

// The simulated line: bytes reach the host only once due on this thread's
// clock, writes take no virtual time, purges drop only what has arrived.
TEST_F(SimFoundation, SimulatedLineDeliversOnTheVirtualClock)
{
    SimScript script;
    SimAddDevice("/sim/line", SimScriptPeer(&script));
    // Opens below the registry: no slot is taken and no open lines are logged.
    PortHandle port = SerialOpen("/sim/line");
    ASSERT_NE(-1, port);
    EXPECT_EQ(-1, SerialOpen("/sim/line"));
    uint64_t start = SimNowUs();
    SerialWrite(port, reinterpret_cast<const uint8_t *>("ping"), 4);
    EXPECT_EQ(start, SimNowUs());
    EXPECT_EQ(start, script.lastReceiveUs);
    EXPECT_EQ(1, script.receiveCalls);

    // Two due times, so the purge below can be seen to take the first message and spare the
    // second.
    SimScriptSend(&script, start + 1000, "early", 5);
    SimScriptSend(&script, start + 5000, "late", 4);
    EXPECT_EQ(0u, SerialWaiting(port));
    // Reaches start + 1000 exactly; bytes count as arrived at the very moment they are due.
    PlatformSleepMs(1);
    EXPECT_EQ(start + 1000, SimNowUs());
    EXPECT_EQ(5u, SerialWaiting(port));
    SerialPurgeReceive(port);
    EXPECT_EQ(0u, SerialWaiting(port));
    // 1000 + 4000 brings the clock to start + 5000, when "late" is due. It was not yet in the line
    // at the purge, so it survives.
    SimAdvanceUs(4000);
    uint8_t got[8] = {};
    EXPECT_EQ(4u, SerialRead(port, got, sizeof got));
    EXPECT_EQ(0, std::memcmp("late", got, 4));

    // Another thread has a clock of its own.
    uint64_t otherStart = 1;
    std::thread([&otherStart] { otherStart = SimNowUs(); }).join();
    EXPECT_EQ(0u, otherStart);

    // A removed device leaves a dead handle behind, nothing worse.
    SimRemoveDevice("/sim/line");
    // On the dead handle the counts read 0, and the write and the close simply return.
    EXPECT_EQ(0u, SerialWaiting(port));
    EXPECT_EQ(0u, SerialRead(port, got, sizeof got));
    SerialWrite(port, got, 1);
    SerialClose(port);
}

// Globals, because the callback gets a text but no context pointer to record into.
int gCallbackCalls = 0;
std::string gCallbackText;
int32_t VARN_CALL Greeting(const char *text)
{
    gCallbackCalls++;
    gCallbackText = text;
    return 42;
}

TEST_F(SimFoundation, RegisterCallGreetsAndReturnsTheCallbacksResult)
{
    gCallbackCalls = 0;
    CaptureBegin(&capture_);
    // The callback runs inside RegisterCall, and its 42 is what RegisterCall returns. A null
    // callback gives 0.
    EXPECT_EQ(42, RegisterCall(Greeting));
    EXPECT_EQ(0, RegisterCall(nullptr));
    LogPrint(-1, "line\n");
    EXPECT_EQ(Untagged("line\n"), CaptureEnd(&capture_));
    // Still one call after the logged line: the callback is for the greeting and is not a log
    // listener.
    EXPECT_EQ(1, gCallbackCalls);
    EXPECT_EQ("HAHAHA\n", gCallbackText);
}

// Ten threads, each on its own port, log at once: every console line is
// whole and every file holds exactly its port's lines in order.
TEST_F(SimFoundation, TenThreadsLogWithoutTornLines)
{
    constexpr int kLines = 300;
    std::vector<PortHandle> ports;
    for (int i = 0; i < kPortSlotCount; i++)
        ports.push_back(Open(("T" + std::to_string(i)).c_str()));
    SaveLog(1);
    // Begun after SaveLog(1), whose own line would otherwise spoil the line count.
    CaptureBegin(&capture_);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPortSlotCount; i++) {
        // The index is copied because the loop goes on changing it. The vector can be shared by
        // reference: nobody modifies it, and it outlives the threads, which are joined below.
        threads.emplace_back([i, &ports] {
            // Each thread has a virtual clock of its own, so without this its lines would not
            // carry the morning stamp the checks expect.
            SimSetLocalTime(kMorning);
            for (int line = 0; line < kLines; line++)
                LogPrint(ports[i], "line %d of thread %d with some padding to make it longer\n", line, i);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::vector<std::string> lines = SplitLines(CaptureEnd(&capture_));
    ASSERT_EQ(static_cast<size_t>(kPortSlotCount * kLines), lines.size());
    // The next line number due from each thread. Threads may interleave freely on the console, but
    // within one thread the numbers must run 0, 1, 2 without a gap.
    std::vector<int> next(kPortSlotCount, 0);
    for (const std::string &line : lines) {
        int thread = -1, number = -1;
        char tag[8], again[8];
        // Only finds out which thread and line this claims to be; %7s leaves room for the
        // terminator in the 8-byte tags. The exact comparison with the rebuilt line is what
        // catches torn or mixed text.
        ASSERT_EQ(4, std::sscanf(line.c_str(), "%7s 03:04:05:006    %7s line %d of thread %d", tag, again, &number,
                                 &thread))
            << line;
        // Checked before the number is used as an index into next.
        ASSERT_TRUE(thread >= 0 && thread < kPortSlotCount) << line;
        std::string name = "T" + std::to_string(thread);
        EXPECT_EQ(Tagged(name, "line " + std::to_string(number) + " of thread " + std::to_string(thread) +
                                   " with some padding to make it longer\n"),
                  line);
        EXPECT_EQ(next[thread]++, number);
    }
    for (int i = 0; i < kPortSlotCount; i++) {
        // Each file belongs to one port and so to one thread, which makes its order fixed and lets
        // the lines be compared by position.
        std::vector<std::string> fileLines = SplitLines(File("log/T" + std::to_string(i) + "(2024_11_08_03).txt"));
        ASSERT_EQ(static_cast<size_t>(kLines), fileLines.size());
        for (int line = 0; line < kLines; line++) {
            EXPECT_EQ(std::string(kStamp) + "line " + std::to_string(line) + " of thread " + std::to_string(i) +
                          " with some padding to make it longer\n",
                      fileLines[line]);
        }
    }
    for (PortHandle port : ports)
        CloseUart(port);
}

}  // namespace
