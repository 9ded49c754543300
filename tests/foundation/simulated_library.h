// The library set up afresh on the simulated platform for each test, in a
// working directory of its own, with file logging off; silent devices that
// record their DTR/RTS changes; the console lines as the virtual clock of
// the morning of 8 November 2024 prints them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VarnLink.h"
#include "foundation_support.h"
#include "platform_sim.h"

inline const LocalTime kMorning = {2024, 11, 8, 3, 4, 5, 6};
inline constexpr char kStamp[] = "03:04:05:006    ";

// A peer with no traffic that records every DTR/RTS change in order.
struct SignalLog {
    std::vector<std::pair<bool, bool>> changes;
};

inline void SignalLogReceive(void *, const uint8_t *, size_t, uint64_t) {}
inline size_t SignalLogTransmit(void *, uint64_t, uint8_t *, size_t)
{
    return 0;
}
inline void SignalLogSignals(void *context, bool dtr, bool rts)
{
    static_cast<SignalLog *>(context)->changes.push_back({dtr, rts});
}

inline SimPeer SilentPeer(SignalLog *log)
{
    return SimPeer{log, SignalLogReceive, SignalLogTransmit, SignalLogSignals};
}

class SimulatedLibrary : public ::testing::Test {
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
        SimRemoveAllDevices();
    }
    // Registers a silent device at "/dev/<name>" and opens it by name.
    PortHandle Open(const char *name)
    {
        SimAddDevice(("/dev/" + std::string(name)).c_str(), SilentPeer(&signals_));
        PortHandle port = -1;
        EXPECT_EQ(0, OpenUart(name, &port));
        EXPECT_NE(-1, port);
        return port;
    }
    std::string File(const std::string &relative)
    {
        return ReadWholeFile(dir_.path + "/" + relative);
    }
    std::vector<std::string> LogFiles()
    {
        return FilesUnder(dir_.path);
    }

    WorkDir dir_;
    SignalLog signals_;
    StdoutCapture capture_;
};

// A console line without a port tag, and one tagged with its port's name
// while file logging is on.
inline std::string Untagged(const std::string &message)
{
    return kStamp + message;
}
inline std::string Tagged(const std::string &name, const std::string &message)
{
    return name + " " + kStamp + name + " " + message;
}
