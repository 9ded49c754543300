// VarnCmd All: one thread per port, against VarnSim targets over real
// pseudo-terminals. The program never ends by itself; the tests stop it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "test_dir_fixture.h"

namespace {

constexpr int kQuickMs = 10000;
constexpr int kJobMs = 60000;
constexpr int kStillRunningMs = 300;
constexpr char kUid[] = "00112233445566778899aabbccddee00";

std::string DumpBlockPattern(int count)
{
    std::string pattern = "GetMemData success:\n";
    for (int i = 0; i < count; i++)
        pattern += (i % 16 == 15) ? "[0-9a-f]{2} \n" : "[0-9a-f]{2} ";
    return pattern + "\n\n";
}

size_t CountMatches(const std::string &text, const std::string &pattern)
{
    const std::regex re(pattern);
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class VarnCmdAllTest : public InTestDir {
  protected:
    void TearDown() override
    {
        KillVarnCmd(&run_);
        for (VarnSimProcess &sim : sims_)
            StopVarnSim(&sim);
        InTestDir::TearDown();
    }

    // Starts a VarnSim and returns its ports (none on failure).
    std::vector<std::string> StartSim(std::vector<std::string> args, int ports)
    {
        args.insert(args.end(), {"--ports", std::to_string(ports), "--uid", kUid, "--lifetime", "120"});
        VarnSimProcess sim{-1, {}};
        EXPECT_TRUE(StartVarnSim(args, ports, &sim));
        if (sim.pid > 0)
            sims_.push_back(sim);
        return sim.ports;
    }

    bool StartAll(const std::vector<std::string> &names)
    {
        std::vector<std::string> args = {"All"};
        args.insert(args.end(), names.begin(), names.end());
        return StartVarnCmd(VARNCMD_PATH, args, dir_, &run_);
    }

    std::vector<VarnSimProcess> sims_;
    VarnCmdRun run_{-1, "", ""};
};

// Two targets burn while a third fails its UID read.
bool JobDone(const std::string &output)
{
    return CountOf(output, "BurnImg success:\n") == 2 && CountOf(output, "GetUid fail: -2 \n") == 1 &&
           CountOf(output, " CloseUart enter!\n") == 3;
}

TEST_F(VarnCmdAllTest, PortThreadsBurnSideBySideWhileOneFailsItsUidRead)
{
    ASSERT_EQ(RunVarnCmd(MAKEIMAGE_PATH, {dir_ + "/qm4_ap.bin"}, dir_, kQuickMs).exitStatus, 0);
    const std::vector<std::string> good =
        StartSim({"--expected-image", dir_ + "/qm4_ap.bin", "--running-polls", "1"}, 2);
    const std::vector<std::string> failing = StartSim({"--uid-never-done"}, 1);
    ASSERT_EQ(good.size(), 2u);
    ASSERT_EQ(failing.size(), 1u);

    ASSERT_TRUE(StartAll({good[0], failing[0], good[1]}));
    std::string raw;
    EXPECT_TRUE(WaitForOutput(run_, JobDone, kJobMs, &raw)) << raw;
    usleep(kStillRunningMs * 1000);
    EXPECT_TRUE(StillRunning(run_));
    KillVarnCmd(&run_);
    EXPECT_EQ(ReadWholeFile(run_.stderrPath), "");

    const std::string out = Normalised(raw, {{good[0], "A"}, {good[1], "B"}, {failing[0], "F"}});
    const std::string start = "HAHAHA\nT    SaveLog enter 1!\n";
    EXPECT_EQ(out.substr(0, start.size()), start);
    // Each good target: UID, 40 bytes, burn, 256 bytes, UID; every block whole.
    // Port k of one VarnSim has k added to the UID's last byte.
    EXPECT_EQ(CountOf(out, "GetUid success:\n00112233445566778899aabbccddee00\n\n"), 2u) << out;
    EXPECT_EQ(CountOf(out, "GetUid success:\n00112233445566778899aabbccddee01\n\n"), 2u) << out;
    EXPECT_EQ(CountOf(out, "GetUid success:\n"), 4u) << out;
    EXPECT_EQ(CountMatches(out, DumpBlockPattern(40)), 2u) << out;
    EXPECT_EQ(CountMatches(out, DumpBlockPattern(256)), 2u) << out;
    EXPECT_EQ(CountOf(out, "GetMemData success:\n"), 4u) << out;
    for (const char *name : {"A", "B"}) {
        const std::string tag = std::string(name) + " T    " + name + " ";
        EXPECT_EQ(CountOf(out, tag + "BurnImg success \n"), 1u) << name;
        EXPECT_EQ(CountOf(out, tag + "GetUid success \n"), 2u) << name;
        EXPECT_EQ(CountOf(out, tag + "CloseUart enter!\n"), 1u) << name;
    }
    // The failing target's port thread ends at its UID read.
    EXPECT_TRUE(Contains(out, "F T    F GetUid fail: -2 \n")) << out;
    EXPECT_TRUE(Contains(out, "F T    F CloseUart enter!\n")) << out;
    EXPECT_FALSE(Contains(out, "F T    F GetMemData enter!\n")) << out;
    EXPECT_FALSE(Contains(out, "F T    F BurnImg enter!\n")) << out;
}

// The duplicate, the long name and the seven absent devices have all ended,
// and the one real port has read its UID.
bool NamesHandled(const std::string &output)
{
    return CountOf(output, "OpenUart fail ") == 8 && CountOf(output, "name too long!\n") == 1 &&
           CountOf(output, "GetUid success:\n") == 1;
}

TEST_F(VarnCmdAllTest, OnlyTenNamesGetPortThreadsAndEachNameIsTakenOnce)
{
    const std::vector<std::string> ports = StartSim({}, 1);
    ASSERT_EQ(ports.size(), 1u);
    const std::string longName = "/dev/" + std::string(200, 'n');
    std::vector<std::string> names = {ports[0], ports[0], longName};
    for (int i = 3; i <= 11; i++)
        names.push_back("/nonexistent/absent" + std::to_string(i));
    ASSERT_EQ(names.size(), 12u);

    ASSERT_TRUE(StartAll(names));
    std::string raw;
    EXPECT_TRUE(WaitForOutput(run_, NamesHandled, kQuickMs, &raw)) << raw;
    EXPECT_TRUE(StillRunning(run_));
    KillVarnCmd(&run_);

    const std::string out = Normalised(raw, {{ports[0], "P"}});
    EXPECT_EQ(CountOf(out, "T    OpenUart enter P!\n"), 2u) << out;
    EXPECT_EQ(CountOf(out, "T    OpenUart fail P!\n"), 1u) << out;
    // Lines of different port threads interleave, so they are looked for one by one.
    EXPECT_TRUE(Contains(out, "T    OpenUart enter " + longName + "!\n")) << out;
    EXPECT_TRUE(Contains(out, "T    input para error, name too long!\n")) << out;
    for (int i = 3; i <= 9; i++)
        EXPECT_TRUE(Contains(out, "T    OpenUart fail /nonexistent/absent" + std::to_string(i) + "!\n")) << i;
    EXPECT_FALSE(Contains(out, "absent10")) << out;
    EXPECT_FALSE(Contains(out, "absent11")) << out;
}

TEST_F(VarnCmdAllTest, NoPortNamesStartsNothingAndKeepsRunning)
{
    ASSERT_TRUE(StartAll({}));
    usleep(kStillRunningMs * 1000);
    EXPECT_TRUE(StillRunning(run_));
    KillVarnCmd(&run_);
    EXPECT_EQ(Normalised(ReadWholeFile(run_.stdoutPath), {}), "HAHAHA\nT    SaveLog enter 1!\n");
}

}  // namespace
