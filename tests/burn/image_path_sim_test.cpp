// Image paths that are not a regular file, as an operator may give one by
// mistake, and files far too large: DownloadImage takes each for a missing
// image (nothing sent, the entry left alone) at once and without reading it,
// and VarnCmd's BurnImg then runs on as for a missing image (the core set to
// the default entry and stack, nothing there to pass its polls) and ends,
// instead of blocking in the open with the target already halted and reset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "frontend_on_sim.h"
#include "image_download.h"
#include "platform_sim.h"
#include "serial_line.h"
#include "test_support.h"

namespace {

constexpr int kDownloadBoundMs = 3000;
constexpr int kBurnBoundMs = 5000;

// Peak resident size of this process so far, in KiB.
long PeakKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file of size bytes (holes but for head) in dir.
std::string SizedFile(const std::string &dir, const std::vector<uint8_t> &head, off_t size)
{
    const std::string path = dir + "/image.bin";
    if (!WriteWholeFile(path, head))
        return "";
    const int fd = open(path.c_str(), O_WRONLY);
    const bool sized = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0)
        close(fd);
    return sized ? path : "";
}

struct ImagePathCase {
    const char *name;
    // The path to give, made in the test's own directory; empty on failure.
    std::string (*make)(const std::string &dir);
};

const ImagePathCase kCases[] = {
    {"Fifo",
     [](const std::string &dir) {
         const std::string fifo = dir + "/image.fifo";
         return mkfifo(fifo.c_str(), 0600) == 0 ? fifo : std::string();
     }},
    {"Directory",
     [](const std::string &dir) {
         return dir;
     }},
    {"DevZero",
     [](const std::string &) {
         return std::string("/dev/zero");
     }},
    {"DevNull",
     [](const std::string &) {
         return std::string("/dev/null");
     }},
    // 4 GiB of holes, whose entry word would put it at the bottom of memory:
    // refused by its size alone.
    {"SparseFileOfFourGib",
     [](const std::string &dir) {
         return SizedFile(dir, {}, off_t{1} << 32);
     }},
    // Its words put it at 0xFFFFF000: the second page would wrap round to 0.
    // Refused on its first eight bytes, before the rest is read or held.
    {"ImagePastTheEndOfTheAddressSpace",
     [](const std::string &dir) {
         return SizedFile(dir, ImageBytes(8, 0x20001000, 0xFFFFF001, [](size_t) { return uint8_t(0); }),
                          off_t{1} << 31);
     }},
};

// The case's name in test names and failure messages.
void PrintTo(const ImagePathCase &pathCase, std::ostream *out)
{
    *out << pathCase.name;
}

class ImagePathTest : public testing::TestWithParam<ImagePathCase> {
  protected:
    void SetUp() override
    {
        dir_ = MakeTempDir(testing::TempDir() + "image_path_");
        ASSERT_FALSE(dir_.empty());
        path_ = GetParam().make(dir_);
        ASSERT_FALSE(path_.empty());
    }

    void TearDown() override
    {
        RemoveTree(dir_);
    }

    std::string dir_;
    std::string path_;
};

// DownloadImage on its own thread, so that a reader stuck in an open is
// seen; a FIFO's reader is let go by opening the FIFO's other end.
TEST_P(ImagePathTest, DownloadImageRefusesItUnread)
{
    constexpr char kDevice[] = "/sim/image-file";
    std::unique_ptr<SimScript> script(new SimScript);
    SimAddDevice(kDevice, SimScriptPeer(script.get()));
    const PortHandle port = SerialOpen(kDevice);
    ASSERT_NE(port, -1);

    ImageEntry entry = {0x11111111, 0x22222222, 0x33333333};
    const long peakBefore = PeakKiB();
    bool downloaded = true;
    const std::string path = path_;
    const bool inTime = EndsInTimeOrIsLetGo(
        [&downloaded, &entry, &path, port] { downloaded = DownloadImage(path.c_str(), port, &entry); }, path,
        kDownloadBoundMs);
    EXPECT_TRUE(inTime) << "still in DownloadImage after " << kDownloadBoundMs << " ms";
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(entry.entry, 0x11111111u);
    EXPECT_EQ(entry.msp, 0x22222222u);
    EXPECT_EQ(entry.third, 0x33333333u);
    EXPECT_EQ(script->receivedCount, 0u);
    EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";

    SerialClose(port);
    SimRemoveDevice(kDevice);
}

// VarnCmd's BurnImg on a thread of its own, likewise let go if stuck.
TEST_P(ImagePathTest, VarnCmdBurnsAsWithoutAnImage)
{
    SimCommandRun run{};
    const std::string path = path_;
    const bool inTime = EndsInTimeOrIsLetGo(
        [&run, &path] {
            run = RunCommandOnSimChip(ChipConfig(), {"BurnImg", "PORT", path});
        },
        path, kBurnBoundMs);
    EXPECT_TRUE(inTime) << "BurnImg still running after " << kBurnBoundMs << " ms";
    EXPECT_EQ(run.code, -2) << run.output;
    EXPECT_TRUE(Contains(run.output, "[R] PC: 0x200507d4  MSP: 0x200236f8\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "BurnImg fail \n")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(NotARegularFileOrTooLarge, ImagePathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ImagePathCase> &info) { return info.param.name; });

}  // namespace
