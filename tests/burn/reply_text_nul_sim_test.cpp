// The running image's reply with NUL bytes in it, as a UART often yields
// around a reset: the text after a NUL still counts, and the log shows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VarnLink.h"
#include "burn.h"
#include "platform_sim.h"
#include "test_support.h"

namespace {

struct NulCase {
    std::string reply;
    bool passed;
    std::string logged;  // the "R: " line's text
    double ms;           // time GetResult took on the virtual clock
};

TEST(ReplyTextWithNulBytes, TextAfterANulStillCounts)
{
    using namespace std::string_literals;
    const NulCase cases[] = {
        {"\0algo_result:PASS OK\r\n"s, true, "algo_result:PASS OK\r\n", 10.0},
        {"algo_result:PASS\r\n\0\0OK\r\n"s, true, "algo_result:PASS\r\nOK\r\n", 10.0},
        {"\0\0algo_result:FAIL\r\nFail\r\n"s, false, "algo_result:FAIL\r\nFail\r\n", 10.0},
        {"\0OK\r\n"s, false, "OK\r\n", 10.0},                // no pass in it
        {std::string(999, '\0') + "OK", false, "", 2000.0},  // the limit counts every byte
    };
    std::unique_ptr<SimScript> script(new SimScript);
    int device = 0;
    for (const NulCase &c : cases) {
        SCOPED_TRACE(c.logged);
        const std::string path = "/sim/nul" + std::to_string(device++);
        SimAddDevice(path.c_str(), SimScriptPeer(script.get()));
        PortHandle port = -1;
        ASSERT_EQ(OpenUart(path.c_str(), &port), 0);
        // The reply is there once the poll command has gone out.
        SimScriptSend(script.get(), SimNowUs() + 1, c.reply.data(), c.reply.size());

        StdoutCapture capture;
        CaptureBegin(&capture);
        const uint64_t start = SimNowUs();
        EXPECT_EQ(GetResult(port), c.passed);
        const double ms = double(SimNowUs() - start) / 1000.0;
        const std::string out = CaptureEnd(&capture);
        const std::string line = "R: " + c.logged + "\n";
        EXPECT_EQ(WithoutLogLineHead(out).substr(0, line.size()), line);
        EXPECT_NEAR(ms, c.ms, 0.01);
        CloseUart(port);
        SimRemoveDevice(path.c_str());
    }
}

}  // namespace
