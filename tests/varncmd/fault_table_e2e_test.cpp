// Each of VarnSim's faults against the front end: the command, the exit code
// and last library line it ends in, and the time it must end within. Faults
// of the target's logic run on the virtual clock against the chip model, the
// ones that live in the line's timing on a real pseudo-terminal as well.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frontend_on_sim.h"
#include "test_dir_fixture.h"

namespace {

enum class Where {
    Virtual,
    Pty,
    Both
};

struct FaultCase {
    std::vector<std::string> simArgs;
    std::vector<std::string> command;  // PORT and IMAGE are filled in
    int32_t code;
    const char *lastLine;  // the library's last line before "CloseUart enter!\n"
    int boundMs;           // the command ends within this
    Where where;
};

std::string Describe(const FaultCase &c)
{
    std::string text;
    for (const std::string &arg : c.simArgs)
        text += arg + " ";
    text += "::";
    for (const std::string &arg : c.command)
        text += " " + arg;
    return text;
}

const std::vector<FaultCase> &FaultCases()
{
    static const std::vector<FaultCase> cases = {
        {{"--ignore-enter-debug"}, {"BurnImg", "PORT", "IMAGE"}, -2, "BurnImg fail \n", 600, Where::Virtual},
        {{"--ignore-enter-debug"}, {"GetUid", "PORT"}, -3, "GetUid fail: -1 \n", 600, Where::Virtual},
        {{"--ignore-enter-debug"},
         {"GetMemData", "PORT", "0x20000000", "8"},
         -4,
         "GetMemData fail: -3 \n",
         600,
         Where::Virtual},
        {{"--dhcsr-never-ready"}, {"BurnImg", "PORT", "IMAGE"}, -2, "BurnImg fail \n", 22000, Where::Virtual},
        {{"--stray-before-reply", "1"}, {"GetUid", "PORT"}, 0, "GetUid success \n", 300, Where::Both},
        {{"--split-reply", "2"},
         {"GetMemData", "PORT", "0x20000000", "0x100"},
         0,
         "GetMemData success \n",
         200,
         Where::Both},
        {{"--bad-trailer-reply", "2"},
         {"GetMemData", "PORT", "0x20000000", "0x100"},
         -4,
         "GetMemData fail: -4 \n",
         200,
         Where::Virtual},
        {{"--drop-write-ack", "1"}, {"GetUid", "PORT"}, 0, "GetUid success \n", 1500, Where::Virtual},
        {{"--reply-delay-us", "600000"},
         {"GetMemData", "PORT", "0x20000000", "8"},
         -4,
         "GetMemData fail: -3 \n",
         800,
         Where::Both},
        {{"--dead-after", "1"},
         {"GetMemData", "PORT", "0x20000000", "8"},
         -4,
         "GetMemData fail: -4 \n",
         1500,
         Where::Both},
        {{"--poll-always-fail"}, {"BurnImg", "PORT", "IMAGE"}, -2, "BurnImg fail \n", 20000, Where::Virtual},
        {{"--uid-never-done"}, {"GetUid", "PORT"}, -3, "GetUid fail: -2 \n", 800, Where::Virtual},
    };
    return cases;
}

bool ApplyFlag(const std::string &name, ChipConfig *config)
{
    if (name == "--ignore-enter-debug")
        config->ignoreEnterDebug = true;
    else if (name == "--dhcsr-never-ready")
        config->dhcsrNeverReady = true;
    else if (name == "--poll-always-fail")
        config->pollAlwaysFail = true;
    else if (name == "--uid-never-done")
        config->uidDoneAfterReads = 0;
    else
        return false;
    return true;
}

void ApplyNumber(const std::string &name, unsigned long value, ChipConfig *config)
{
    if (name == "--stray-before-reply")
        config->strayBeforeReply = static_cast<int>(value);
    else if (name == "--split-reply")
        config->splitReply = static_cast<int>(value);
    else if (name == "--bad-trailer-reply")
        config->badTrailerReply = static_cast<int>(value);
    else if (name == "--drop-write-ack")
        config->dropWriteAck = static_cast<int>(value);
    else if (name == "--reply-delay-us")
        config->replyDelayUs = static_cast<uint32_t>(value);
    else if (name == "--dead-after")
        config->deadAfterMessages = static_cast<int>(value);
    else
        ADD_FAILURE() << "no model setting for " << name;
}

// The chip model set up as VarnSim sets it up for these options.
ChipConfig ConfigFor(const std::vector<std::string> &simArgs)
{
    ChipConfig config;
    for (size_t i = 0; i < simArgs.size(); i++) {
        if (!ApplyFlag(simArgs[i], &config) && i + 1 < simArgs.size()) {
            ApplyNumber(simArgs[i], std::stoul(simArgs[i + 1], nullptr, 0), &config);
            i++;
        }
    }
    return config;
}

std::vector<std::string> Filled(std::vector<std::string> args, const std::string &port, const std::string &image)
{
    for (std::string &arg : args)
        if (arg == "PORT")
            arg = port;
        else if (arg == "IMAGE")
            arg = image;
    return args;
}

// The messages of the library's lines on the port, in order; output has
// been normalised (port as P, time stamps as T).
std::vector<std::string> PortMessages(const std::string &output)
{
    static const std::string kTag = "P T    P ";
    std::vector<std::string> messages;
    for (const std::string &line : SplitLines(output))
        if (line.compare(0, kTag.size(), kTag) == 0)
            messages.push_back(line.substr(kTag.size()));
    return messages;
}

void ExpectEnding(const FaultCase &c, const std::string &output)
{
    const std::vector<std::string> messages = PortMessages(output);
    ASSERT_GE(messages.size(), 2u) << output;
    EXPECT_EQ(messages[messages.size() - 2], c.lastLine) << output;
    EXPECT_EQ(messages.back(), "CloseUart enter!\n") << output;
}

class VarnSimFaultTable : public InTestDir {
  protected:
    void SetUp() override
    {
        InTestDir::SetUp();
        if (HasFatalFailure())
            return;
        image_ = dir_ + "/image.bin";
        ASSERT_EQ(RunVarnCmd(MAKEIMAGE_PATH, {image_}, dir_, 10000).exitStatus, 0);
    }

    std::string image_;
};

// Every option named in the table is one VarnSim takes.
TEST_F(VarnSimFaultTable, EveryOptionIsVarnSims)
{
    const VarnCmdResult help = RunVarnCmd(VarnSimPath(), {"--help"}, dir_, 10000);
    for (const FaultCase &c : FaultCases())
        EXPECT_TRUE(Contains(help.output, c.simArgs[0] + " ")) << c.simArgs[0];
}

TEST_F(VarnSimFaultTable, OnTheVirtualClock)
{
    for (const FaultCase &c : FaultCases()) {
        if (c.where == Where::Pty)
            continue;
        SCOPED_TRACE(Describe(c));
        const SimCommandRun run = RunCommandOnSimChip(ConfigFor(c.simArgs), Filled(c.command, "PORT", image_));
        EXPECT_EQ(run.code, c.code);
        // The simulated device's path stands where the port name would.
        const size_t open = run.output.find("OpenUart enter ");
        ASSERT_NE(open, std::string::npos) << run.output;
        const size_t nameStart = open + 15;
        const std::string port = run.output.substr(nameStart, run.output.find("!\n", nameStart) - nameStart);
        ExpectEnding(c, Normalised(run.output, {{port, "P"}}));
        EXPECT_LE(run.elapsedUs, static_cast<uint64_t>(c.boundMs) * 1000);
    }
}

long long WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Real time over a real line: the bound with room for a loaded machine.
TEST_F(VarnSimFaultTable, OverAPseudoTerminal)
{
    constexpr int kSlackMs = 1500;
    for (const FaultCase &c : FaultCases()) {
        if (c.where == Where::Virtual)
            continue;
        SCOPED_TRACE(Describe(c));
        VarnSimProcess sim{-1, {}};
        std::vector<std::string> simArgs = c.simArgs;
        simArgs.insert(simArgs.end(), {"--lifetime", "60"});
        ASSERT_TRUE(StartVarnSim(simArgs, 1, &sim));
        const long long startMs = WallMs();
        const VarnCmdResult r =
            RunVarnCmd(VARNCMD_PATH, Filled(c.command, sim.ports[0], image_), dir_, c.boundMs + 10000);
        const long long elapsedMs = WallMs() - startMs;
        StopVarnSim(&sim);
        EXPECT_EQ(r.exitStatus, c.code & 0xFF);
        ExpectEnding(c, Normalised(r.output, {{sim.ports[0], "P"}}));
        EXPECT_LE(elapsedMs, c.boundMs + kSlackMs);
    }
}

}  // namespace
