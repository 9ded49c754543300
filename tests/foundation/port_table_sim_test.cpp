// The port table on the simulated platform: opening, closing, names and
// their limits, the eleventh port, DTR/RTS requests and the stop flag.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VarnLink.h"
#include "log_sink.h"
#include "platform_sim.h"
#include "port_table.h"
#include "serial_line.h"
#include "simulated_library.h"

namespace {

using PortTable = SimulatedLibrary;

TEST_F(PortTable, OpenConfiguresThePortAndCloseReleasesIt)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    PortHandle port = -1;
    CaptureBegin(&capture_);
    ASSERT_EQ(0, OpenUart("COM3", &port));
    std::string opened = CaptureEnd(&capture_);
    EXPECT_EQ(Untagged("OpenUart enter COM3!\n") + Untagged("uart /dev/COM3 open success \n") +
                  Untagged("OpenUart success COM3!\n"),
              opened);

    // The state is looked up by device path, not by handle, so it can be checked again after the
    // close. Opening has to configure the device once, purge it once and leave both signals low.
    SimLineState state = SimDeviceState("/dev/COM3");
    EXPECT_TRUE(state.open);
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
    // The name lookup doubles as a check on the slot: it succeeds while the port is registered and
    // fails once the close has released it.
    EXPECT_FALSE(PortNameOf(port, name));
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(PortTable, SecondOpenOfAnOpenDeviceFails)
{
    PortHandle first = Open("COM3");
    // A value no failed open would leave behind, so the check for -1 below proves that the failure
    // wrote to the output.
    PortHandle second = 1234;
    CaptureBegin(&capture_);
    EXPECT_EQ(-1, OpenUart("COM3", &second));
    EXPECT_EQ(Untagged("OpenUart enter COM3!\n") + Untagged("uart /dev/COM3 open fail \n") +
                  Untagged("OpenUart fail COM3!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(-1, second);
    // The failed attempt must not disturb the first owner, whose device stays open until its own
    // close; only then does the same name open again.
    EXPECT_TRUE(SimDeviceState("/dev/COM3").open);

    EXPECT_EQ(0, CloseUart(first));
    EXPECT_EQ(0, OpenUart("COM3", &second));
    EXPECT_EQ(0, CloseUart(second));
}

TEST_F(PortTable, AbsentDeviceFails)
{
    PortHandle port = 99;
    CaptureBegin(&capture_);
    // The name contains a slash, so it is used as the device path unchanged, and no device was
    // added there.
    EXPECT_EQ(-1, OpenUart("/sim/absent", &port));
    EXPECT_EQ(Untagged("OpenUart enter /sim/absent!\n") + Untagged("uart /sim/absent open fail \n") +
                  Untagged("OpenUart fail /sim/absent!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(-1, port);
}

TEST_F(PortTable, NullArgumentsOpenNothing)
{
    SimAddDevice("/dev/COM3", SilentPeer(&signals_));
    // Unlike a failed open, which stores -1, a call refused for a null argument leaves the
    // caller's handle as it was, here 77.
    PortHandle port = 77;
    CaptureBegin(&capture_);
    EXPECT_EQ(-1, OpenUart(nullptr, &port));
    // Name and device are both good in this call, so the null output pointer alone has to cause
    // the refusal, before the device is opened.
    EXPECT_EQ(-1, OpenUart("COM3", nullptr));
    EXPECT_EQ(Untagged("OpenUart enter (null)!\n") + Untagged("input para error, null pointer!\n") +
                  Untagged("OpenUart enter COM3!\n") + Untagged("input para error, null pointer!\n"),
              CaptureEnd(&capture_));
    EXPECT_EQ(77, port);
    EXPECT_FALSE(SimDeviceState("/dev/COM3").open);
}

// Slot names hold 200 characters, device paths 207.
TEST_F(PortTable, NameAndPathLimits)
{
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {std::string(40, 'n'), true},           {std::string(200, 'n'), true},
        {std::string(201, 'n'), false},         {"/s/" + std::string(197, 'p'), true},  // 200 characters, path itself
        {"/s/" + std::string(198, 'p'), false},                                         // 201 characters
        {std::string(1000, 'n'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain name gets the five characters of "/dev/" in front, so 200 characters become a
        // path of 205, within the path limit; a name with a slash is its own path. A device is
        // added for the long names too, so that their length is the reason for the refusal.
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
            EXPECT_EQ(c.name, name);
            EXPECT_EQ(0, CloseUart(port));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(-1, port);
            // There is no "open fail" line here: the length is checked before the device is tried.
            EXPECT_EQ(Untagged("OpenUart enter " + c.name + "!\n") + Untagged("input para error, name too long!\n"),
                      console);
        }
    }
    // A 208-byte device path never reaches the device table; through the
    // platform call it is refused as well.
    char path[kDevicePathSize];
    EXPECT_TRUE(SerialDevicePath(std::string(202, 'x').c_str(), path, sizeof path));  // /dev/ + 202 = 207
    EXPECT_FALSE(SerialDevicePath(std::string(203, 'x').c_str(), path, sizeof path));
    // A path that begins with a slash gets no prefix, so the slash and 206 characters make exactly
    // 207, and one more is refused.
    EXPECT_TRUE(SerialDevicePath(("/" + std::string(206, 'x')).c_str(), path, sizeof path));
    EXPECT_FALSE(SerialDevicePath(("/" + std::string(207, 'x')).c_str(), path, sizeof path));
}

TEST_F(PortTable, EleventhPortWorksUnregistered)
{
    // File logging stays on for the whole test, so that the search through the log files at the
    // end would find one made for the extra port.
    SaveLog(1);
    std::vector<PortHandle> ports;
    // Takes every slot, which leaves none for the port opened next.
    for (int i = 0; i < kPortSlotCount; i++)
        ports.push_back(Open(("P" + std::to_string(i)).c_str()));
    SimScript script;
    SimAddDevice("/dev/EXTRA", SimScriptPeer(&script));
    // Due at time 0, so these bytes have already arrived when the open purges the line.
    SimScriptSend(&script, 0, "hi", 2);
    PortHandle extra = -1;
    CaptureBegin(&capture_);
    ASSERT_EQ(0, OpenUart("EXTRA", &extra));
    LogPrint(extra, "GetUid enter!\n");
    BreakFunc(extra);
    std::string console = CaptureEnd(&capture_);
    // Even with file logging on, the lines carry no port tag, because a handle without a slot has
    // no name to show.
    EXPECT_EQ(Untagged("OpenUart enter EXTRA!\n") + Untagged("uart /dev/EXTRA open success \n") +
                  Untagged("OpenUart success EXTRA!\n") + Untagged("GetUid enter!\n") + Untagged("BreakFunc enter!\n"),
              console);

    char name[kPortNameSize];
    EXPECT_FALSE(PortNameOf(extra, name));
    // The stop flag belongs to a slot, so BreakFunc on this handle has nothing to set, and it must
    // not set the flag of a registered port instead.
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
    // Closing the unregistered port must not release a slot that belongs to another; all the names
    // are still in place.
    for (int i = 0; i < kPortSlotCount; i++) {
        ASSERT_TRUE(PortNameOf(ports[i], name));
        EXPECT_EQ("P" + std::to_string(i), name);
    }
    for (const std::string &file : LogFiles())
        EXPECT_EQ(std::string::npos, file.find("EXTRA")) << file;

    // A freed slot takes the next port.
    EXPECT_EQ(0, CloseUart(ports[3]));
    PortHandle again = Open("AGAIN");
    ASSERT_TRUE(PortNameOf(again, name));
    EXPECT_STREQ("AGAIN", name);
    // The handle at index 3 was closed above and is not closed a second time.
    for (int i = 0; i < kPortSlotCount; i++)
        if (i != 3)
            CloseUart(ports[i]);
    CloseUart(again);
}

TEST_F(PortTable, NoPortHandleIsRefused)
{
    CaptureBegin(&capture_);
    // -1 is what a failed open stores, so a caller that ignores the failure ends up here. Each
    // call still prints its enter line before it refuses the handle.
    EXPECT_EQ(-1, CloseUart(-1));
    EXPECT_EQ(-1, SetUartSignal(-1, 1, 1));
    BreakFunc(-1);
    EXPECT_EQ(Untagged("CloseUart enter!\n") + Untagged("SetUartSignal enter!\n") + Untagged("BreakFunc enter!\n"),
              CaptureEnd(&capture_));
    EXPECT_FALSE(PortStopRequested(-1));
}

TEST_F(PortTable, SignalRequestsSetClearOrLeaveEachLine)
{
    PortHandle port = Open("COM3");
    // Drops the changes recorded during the open, leaving those made by the requests below.
    signals_.changes.clear();
    struct Case {
        int32_t dtr, rts;
        bool dtrAfter, rtsAfter;
    };
    // The order matters, as each case starts from the lines the previous one left. 1 sets a line,
    // 0 clears it and any other value here leaves it alone: from both low, {1, 2} raises DTR only,
    // {2, 1} keeps it and raises RTS, {0, 7} drops DTR and keeps RTS, {-1, 0} drops RTS, and {1,
    // 1} raises both.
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
    // Earlier cases recorded changes too, so only the last two entries, each a pair of DTR and
    // RTS, belong to the final case.
    size_t n = signals_.changes.size();
    EXPECT_EQ(std::make_pair(true, false), signals_.changes[n - 2]);
    EXPECT_EQ(std::make_pair(true, true), signals_.changes[n - 1]);
    CloseUart(port);
}

TEST_F(PortTable, BreakFuncStopsUntilTheSlotIsReleased)
{
    PortHandle port = Open("COM3");
    // A second registered port shows that a stop reaches only the handle it was given.
    PortHandle other = Open("COM4");
    SaveLog(1);
    CaptureBegin(&capture_);
    BreakFunc(port);
    EXPECT_EQ(Tagged("COM3", "BreakFunc enter!\n"), CaptureEnd(&capture_));
    EXPECT_TRUE(PortStopRequested(port));
    EXPECT_FALSE(PortStopRequested(other));
    EXPECT_TRUE(PortStopRequested(port));  // reading it does not clear it
    CloseUart(port);
    // After the close the handle has no slot, and so no stop request either.
    EXPECT_FALSE(PortStopRequested(port));
    port = Open("COM3");
    // The same device opened again must start without the stop, or a request meant for the earlier
    // session would carry over into this one.
    EXPECT_FALSE(PortStopRequested(port));
    CloseUart(port);
    CloseUart(other);
}

}  // namespace
