// What a port's line reports at open and over its life, on the simulated
// platform: the rate the driver really set.
#include <gtest/gtest.h>

#include <string>

#include "simulated_library.h"

namespace {

class SimPortLine : public SimulatedLibrary {
  protected:
    // The console lines of OpenUart(name) on a silent device, port closed again.
    std::string OpenText(const char *name)
    {
        PortHandle port = -1;
        CaptureBegin(&capture_);
        EXPECT_EQ(0, OpenUart(name, &port));
        std::string text = CaptureEnd(&capture_);
        CloseUart(port);
        return text;
    }
};

TEST_F(SimPortLine, OpenSaysSoOnlyWhenTheDriverSetAnotherRate)
{
    struct Case {
        uint32_t reported;
        const char *extraLine;  // null: none
    };
    const Case cases[] = {
        {1000000, nullptr},
        {0, nullptr},  // the driver tells nothing
        {921600, "uart /dev/COM3 runs at 921600 baud, not 1000000 \n"},
        {115200, "uart /dev/COM3 runs at 115200 baud, not 1000000 \n"},
    };
    for (const Case &c : cases) {
        SimAddDevice("/dev/COM3", SilentPeer(&signals_));
        SimSetDeviceBaudRate("/dev/COM3", c.reported);
        std::string expected = Untagged("OpenUart enter COM3!\n") + Untagged("uart /dev/COM3 open success \n");
        if (c.extraLine != nullptr)
            expected += Untagged(c.extraLine);
        expected += Untagged("OpenUart success COM3!\n");
        EXPECT_EQ(expected, OpenText("COM3")) << c.reported;
    }
}

}  // namespace
