// VarnCmd All on a port named the way a production line names its
// adapters: a long /dev/serial/by-id style link to VarnSim's terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include <string>
#include <vector>

#include "varncmd_run.h"
#include "varnsim_launcher.h"

namespace {

constexpr int kJobMs = 20000;
constexpr size_t kByIdLength = 90;

// The port thread has read the UID and the first 40 bytes under the long name.
bool FirstStepsDone(const std::string &output)
{
    return CountOf(output, "GetUid success:\n") == 1 && CountOf(output, "GetMemData success:\n") == 1;
}

// The log file's name: the port name with every character other than a
// letter, digit, '.', '-' or '_' made '_'.
std::string FileNameOf(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return out;
}

TEST(VarnCmdPortName, AllWorksOnANinetyByteByIdLink)
{
    const std::string dir = MakeTestDir("ByIdLink");
    ASSERT_FALSE(dir.empty());
    const std::string byId = dir + "/serial/by-id";
    ASSERT_EQ(0, mkdir((dir + "/serial").c_str(), 0755));
    ASSERT_EQ(0, mkdir(byId.c_str(), 0755));
    std::string name = byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ASSERT_LT(name.size(), kByIdLength);
    name.insert(byId.size() + 1, kByIdLength - name.size(), 'x');
    ASSERT_EQ(kByIdLength, name.size());

    VarnSimProcess sim{-1, {}};
    ASSERT_TRUE(StartVarnSim({"--link", name, "--lifetime", "60"}, 1, &sim));
    VarnCmdRun run{-1, "", ""};
    ASSERT_TRUE(StartVarnCmd(VARNCMD_PATH, {"All", name}, dir, &run));
    std::string out;
    EXPECT_TRUE(WaitForOutput(run, FirstStepsDone, kJobMs, &out)) << out;
    KillVarnCmd(&run);
    StopVarnSim(&sim);

    EXPECT_TRUE(Contains(out, "    " + name + " OpenUart success " + name + "!\n")) << out;
    EXPECT_TRUE(Contains(out, "    " + name + " GetUid success \n")) << out;
    bool fileFound = false;
    char hour[32];
    const time_t now = time(nullptr);
    for (time_t t : {now, now - 3600}) {
        tm fields = {};
        localtime_r(&t, &fields);
        strftime(hour, sizeof hour, "(%Y_%m_%d_%H).txt", &fields);
        fileFound = fileFound || Contains(ReadWholeFile(dir + "/log/" + FileNameOf(name) + hour),
                                          "OpenUart success " + name + "!\n");
    }
    EXPECT_TRUE(fileFound);
    RemoveTree(dir);
}

}  // namespace
