// The station's files on POSIX: images and results files of every kind an
// operator can name, and appends from many processes at once.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "station_files.h"
#include "test_support.h"

namespace {

class StationFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = MakeTempDir("/tmp/station_files_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        RemoveTree(dir);
    }
    std::string dir;
};

// A FIFO, a device, a folder and a 4 GiB sparse file: each refused at once,
// nothing of it read, and an image within the limit read whole.
TEST_F(StationFiles, OnlyRegularImagesWithinTheLimitAreRead)
{
    std::string fifo = dir + "/fifo", sparse = dir + "/sparse.bin", small = dir + "/small.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
    close(fd);
    ASSERT_TRUE(WriteWholeFile(small, std::vector<uint8_t>(100, 7)));

    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir, "not a regular file"},
        {sparse, "4294967296 bytes, more than the limit of 16777216 (--max-image)"},
        {dir + "/none", "No such file or directory"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        bool read = true;
        EXPECT_TRUE(EndsInTimeOrIsLetGo([&] { read = StationReadRegularFile(c.path, 16u << 20, &bytes, &error); },
                                        c.path, 2000))
            << c.path;
        EXPECT_FALSE(read) << c.path;
        EXPECT_EQ(error, c.reason);
        EXPECT_TRUE(bytes.empty());
    }
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(StationReadRegularFile(small, 100, &bytes, &error)) << error;
    EXPECT_EQ(bytes, std::vector<uint8_t>(100, 7));
    EXPECT_FALSE(StationReadRegularFile(small, 99, &bytes, &error));
}

TEST_F(StationFiles, ResultsFilesMustBeRegular)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/null"), dir}) {
        std::string error;
        EXPECT_FALSE(StationCanAppend(path, &error)) << path;
        EXPECT_FALSE(StationAppendWhole(path, "", "x\n", &error)) << path;
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_TRUE(StationCanAppend(dir + "/new.json", &error)) << error;
}

// Six processes append 40 long lines each to one file at once: every line
// arrives whole, the header once at the top.
TEST_F(StationFiles, AppendsOfManyProcessesStayWholeLines)
{
    std::string path = dir + "/results.csv";
    constexpr int kWriters = 6, kLines = 40;
    constexpr size_t kLineBytes = 20000;  // more than any stdio buffer
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string line = std::string(kLineBytes, char('a' + w)) + "\n", error;
            for (int i = 0; i < kLines; ++i)
                if (!StationAppendWhole(path, "header\n", line, &error))
                    _exit(1);
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = SplitLines(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), size_t(kWriters * kLines + 1));
    EXPECT_EQ(lines[0], "header\n");
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), kLineBytes + 1) << "line " << i;
        EXPECT_EQ(lines[i].find_first_not_of(lines[i][0]), kLineBytes) << "line " << i;
    }
}

}  // namespace
