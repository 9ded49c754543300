// What DownloadImage makes of paths that are not a regular file, and of a
// file far too large: each is the missing-image path (nothing sent, the
// entry left alone), at once and without reading it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "image_download.h"
#include "platform_sim.h"
#include "serial_line.h"
#include "test_support.h"

namespace {

constexpr int kBoundMs = 3000;

// Peak resident size of this process so far, in KiB.
long PeakKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class ImageFileTest : public testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = MakeTempDir(testing::TempDir() + "image_file_");
        ASSERT_FALSE(dir_.empty());
        script_.reset(new SimScript);
        SimAddDevice(kDevice, SimScriptPeer(script_.get()));
        port_ = SerialOpen(kDevice);
        ASSERT_NE(port_, -1);
    }

    void TearDown() override
    {
        SerialClose(port_);
        SimRemoveDevice(kDevice);
        RemoveTree(dir_);
    }

    // DownloadImage on its own thread, so that a reader stuck in an open is
    // seen; a FIFO's reader is let go by opening the FIFO's other end.
    void ExpectRefusedInTime(const std::string &path)
    {
        SCOPED_TRACE(path);
        ImageEntry entry = {0x11111111, 0x22222222, 0x33333333};
        const long peakBefore = PeakKiB();
        bool downloaded = true;
        const PortHandle port = port_;
        const bool inTime = EndsInTimeOrIsLetGo(
            [&downloaded, &entry, &path, port] { downloaded = DownloadImage(path.c_str(), port, &entry); }, path,
            kBoundMs);
        EXPECT_TRUE(inTime) << "still in DownloadImage after " << kBoundMs << " ms";
        EXPECT_FALSE(downloaded);
        EXPECT_EQ(entry.entry, 0x11111111u);
        EXPECT_EQ(entry.msp, 0x22222222u);
        EXPECT_EQ(entry.third, 0x33333333u);
        EXPECT_EQ(script_->receivedCount, 0u);
        EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";
    }

    static constexpr char kDevice[] = "/sim/image-file";
    std::string dir_;
    std::unique_ptr<SimScript> script_;
    PortHandle port_ = -1;
};

constexpr char ImageFileTest::kDevice[];

TEST_F(ImageFileTest, FifoIsRefusedWithoutWaitingForAWriter)
{
    const std::string fifo = dir_ + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectRefusedInTime(fifo);
}

TEST_F(ImageFileTest, DirectoryAndDevicesAreRefused)
{
    ExpectRefusedInTime(dir_);
    ExpectRefusedInTime("/dev/zero");
    ExpectRefusedInTime("/dev/null");
}

// 4 GiB of holes, whose entry word would put it at the bottom of memory:
// refused by its size alone, nothing of it read.
TEST_F(ImageFileTest, SparseFileOfFourGibIsRefusedUnread)
{
    const std::string sparse = dir_ + "/sparse.bin";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ftruncate(fd, off_t{1} << 32) == 0;
    close(fd);
    ASSERT_TRUE(sized);
    ExpectRefusedInTime(sparse);
}

// Its words put it at 0xFFFFF000: the second page would wrap round to 0.
// Refused on its first eight bytes, before the rest is read or held.
TEST_F(ImageFileTest, ImagePastTheEndOfTheAddressSpaceIsRefusedUnread)
{
    const std::string image = dir_ + "/wraps.bin";
    ASSERT_TRUE(WriteWholeFile(image, ImageBytes(8, 0x20001000, 0xFFFFF001, [](size_t) { return uint8_t(0); })));
    const int fd = open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const bool sized = ftruncate(fd, off_t{1} << 31) == 0;
    close(fd);
    ASSERT_TRUE(sized);
    ExpectRefusedInTime(image);
}

}  // namespace
