// What a port's line reports at open and over its life, on the simulated
// platform: the rate the driver really set.
#include <gtest/gtest.h>

#include <string>

#include "VarnLink.h"
#include "foundation_support.h"
#include "log_sink.h"
#include "platform_sim.h"

namespace {

const LocalTime kMorning = {2024, 11, 8, 3, 4, 5, 6};
const char kStamp[] = "03:04:05:006    ";

size_t NothingToSend(void *, uint64_t, uint8_t *, size_t)
{
    return 0;
}
void Discard(void *, const uint8_t *, size_t, uint64_t) {}

class SimPortLine : public ::testing::Test {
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
        WorkDirLeave(&dir_);
        SimRemoveAllDevices();
    }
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

    WorkDir dir_;
    StdoutCapture capture_;
};

std::string Line(const std::string &message)
{
    return kStamp + message;
}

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
        SimAddDevice("/dev/COM3", SimPeer{nullptr, Discard, NothingToSend, nullptr});
        SimSetDeviceBaudRate("/dev/COM3", c.reported);
        std::string expected = Line("OpenUart enter COM3!\n") + Line("uart /dev/COM3 open success \n");
        if (c.extraLine != nullptr)
            expected += Line(c.extraLine);
        expected += Line("OpenUart success COM3!\n");
        EXPECT_EQ(expected, OpenText("COM3")) << c.reported;
    }
}

}  // namespace
