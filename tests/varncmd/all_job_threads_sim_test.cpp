// VarnCmd's All job on ten port threads at once, on the simulated platform
// against chip models. Built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "chip_sim_peer.h"
#include "frontend_on_sim.h"
#include "in_temp_dir.h"
#include "parallel_job.h"
#include "platform_sim.h"
#include "test_support.h"

namespace {

constexpr int kPorts = 10;

std::string DevicePath(const char *label, int k)
{
    return std::string("/sim/") + label + std::to_string(k);
}

using ConcurrencySim = InTempDir;

// Counts matches that do not overlap; pattern is a regular expression, not plain text.
size_t CountOf(const std::string &text, const std::string &pattern)
{
    const std::regex re(pattern);
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The All job's steps on ten ports at once; every block the port threads print
// stays whole among the other threads' lines.
TEST_F(ConcurrencySim, TenPortThreadsOfTheAllJob)
{
    std::vector<uint8_t> image = ImageBytes(6000, 0x20030000, 0x20050041, [](size_t i) { return uint8_t(i); });
    ASSERT_TRUE(WriteWholeFile("qm4_ap.bin", image));
    BindSimulatedLibrary();
    std::vector<ChipModel *> chips;
    for (int k = 0; k < kPorts; k++) {
        chips.push_back(ChipCreate(ChipConfig()));
        SimAddDevice(DevicePath("job", k).c_str(), ChipSimPeer(chips.back()));
        std::strcpy(gPortJobRecords[k].name, DevicePath("job", k).c_str());
        gPortJobRecords[k].handle = -1;
        gPortJobRecords[k].refusedName = nullptr;
    }
    // Descriptor 1 is shared by all threads, so the capture starts before the first thread and
    // ends after the last join.
    StdoutCapture capture;
    CaptureBegin(&capture);
    // Starting at 1 makes a result that was not stored fail the check for 0. Each thread writes
    // only its own element, and the vector keeps its size, so no lock is needed.
    std::vector<int32_t> codes(kPorts, 1);
    std::vector<std::thread> threads;
    for (int k = 0; k < kPorts; k++)
        threads.emplace_back([k, &codes] { codes[k] = RunPortJob(&gPortJobRecords[k]); });
    for (std::thread &thread : threads)
        thread.join();
    const std::string output = CaptureEnd(&capture);
    for (int k = 0; k < kPorts; k++) {
        EXPECT_EQ(codes[k], 0) << k;
        // The device goes before its chip, because the peer registered for it holds a pointer to
        // the chip.
        SimRemoveDevice(DevicePath("job", k).c_str());
        ChipDestroy(chips[k]);
    }
    // A full line is 16 bytes. The 40-byte block is two full lines and 8 bytes, the 256-byte block
    // 16 full lines; a foreign line inside a block would break the match and lower the count. Each
    // port prints its UID twice, hence 2 * kPorts.
    const std::string byte = "[0-9a-f]{2} ";
    const std::string line = "(" + byte + "){16}\n";
    EXPECT_EQ(CountOf(output, "BurnImg success:\n"), size_t(kPorts));
    EXPECT_EQ(CountOf(output, "GetUid success:\n[0-9a-f]{32}\n\n"), size_t(2 * kPorts));
    EXPECT_EQ(CountOf(output, "GetMemData success:\n(" + line + "){2}(" + byte + "){8}\n\n"), size_t(kPorts));
    EXPECT_EQ(CountOf(output, "GetMemData success:\n(" + line + "){16}\n\n"), size_t(kPorts));
}

}  // namespace
