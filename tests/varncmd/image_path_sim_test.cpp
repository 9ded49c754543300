// BurnImg given an image path that is no regular file, as an operator may
// give one by mistake: the burn runs on as for a missing image (the core set
// to the default entry and stack, nothing there to pass its polls) and ends,
// instead of blocking in the open with the target already halted and reset.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "frontend_on_sim.h"
#include "test_support.h"

namespace {

constexpr int kBoundMs = 5000;

// On a thread of its own, so that a run stuck in an open is seen; a FIFO's
// reader is then let go by opening the FIFO's other end.
void ExpectBurnAsWithoutImage(const std::string &path)
{
    SCOPED_TRACE(path);
    SimCommandRun run{};
    const bool inTime = EndsInTimeOrIsLetGo(
        [&run, &path] {
            run = RunCommandOnSimChip(ChipConfig(), {"BurnImg", "PORT", path});
        },
        path, kBoundMs);
    EXPECT_TRUE(inTime) << "BurnImg still running after " << kBoundMs << " ms";
    EXPECT_EQ(run.code, -2) << run.output;
    EXPECT_TRUE(Contains(run.output, "[R] PC: 0x200507d4  MSP: 0x200236f8\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "BurnImg fail \n")) << run.output;
}

TEST(VarnCmdImagePath, FifoDirectoryAndDeviceBurnAsAMissingImage)
{
    const std::string dir = MakeTempDir(testing::TempDir() + "image_path_");
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, dir, std::string("/dev/zero")})
        ExpectBurnAsWithoutImage(path);
    RemoveTree(dir);
}

}  // namespace
