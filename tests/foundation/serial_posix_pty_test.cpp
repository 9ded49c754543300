// The real POSIX serial layer and the port registry on pseudo-terminal pairs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VarnLink.h"
#include "foundation_support.h"
#include "log_sink.h"
#include "platform.h"
#include "port_table.h"
#include "serial_line.h"

namespace {

// The master side of a pty pair; the library opens the slave by its path.
struct PtyPair {
    int master;
    std::string slavePath;
};

PtyPair OpenPtyPair()
{
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return PtyPair{-1, ""};
    // The library opens the slave itself; a pty keeps its slave side alive
    // while the master is open.
    termios raw = {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    close(slave);
    return PtyPair{master, name};
}

bool DescriptorOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Waits, in short real-time steps, until at least count bytes are waiting.
uint32_t WaitForWaiting(PortHandle port, uint32_t count, int limitMs)
{
    uint32_t waiting = 0;
    for (int elapsed = 0; elapsed < limitMs; elapsed += 5) {
        waiting = SerialWaiting(port);
        if (waiting >= count)
            break;
        usleep(5000);
    }
    return waiting;
}

std::string ReadMaster(int master, size_t count, int limitMs)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd ask = {master, POLLIN, 0};
        if (poll(&ask, 1, 20) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

class PtyFoundation : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WorkDirEnter(&dir_);
        SaveLog(0);
        pty_ = OpenPtyPair();
        ASSERT_NE(-1, pty_.master);
    }
    void TearDown() override
    {
        for (PtyPair &pair : extra_)
            close(pair.master);
        close(pty_.master);
        SaveLog(0);
        WorkDirLeave(&dir_);
    }
    WorkDir dir_;
    PtyPair pty_;
    std::vector<PtyPair> extra_;
};

TEST_F(PtyFoundation, OpenConfiguresRawOneMegabaudAndCloseReleases)
{
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(pty_.slavePath.c_str(), &port));
    ASSERT_NE(-1, port);
    termios settings = {};
    ASSERT_EQ(0, tcgetattr(port, &settings));
    EXPECT_EQ(static_cast<speed_t>(B1000000), cfgetospeed(&settings));
    EXPECT_EQ(static_cast<speed_t>(B1000000), cfgetispeed(&settings));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
    EXPECT_EQ(0u, settings.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, settings.c_iflag & (IXON | ICRNL | INLCR | ISTRIP));
    EXPECT_EQ(0u, settings.c_oflag & OPOST);
    EXPECT_EQ(0, settings.c_cc[VMIN]);
    EXPECT_EQ(0, settings.c_cc[VTIME]);
    char name[kPortNameSize];
    ASSERT_TRUE(PortNameOf(port, name));
    EXPECT_EQ(pty_.slavePath, name);

    // Raw bytes both ways, \r and \n untouched.
    const char toHost[] = "\r\nget\x00\xff";
    ASSERT_EQ(7, write(pty_.master, toHost, 7));
    ASSERT_EQ(7u, WaitForWaiting(port, 7, 2000));
    uint8_t got[16] = {};
    EXPECT_EQ(7u, SerialRead(port, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(toHost, got, 7));
    EXPECT_EQ(0u, SerialRead(port, got, sizeof got));  // nothing waiting: no block
    SerialWrite(port, reinterpret_cast<const uint8_t *>("get_result\r\n"), 12);
    EXPECT_EQ("get_result\r\n", ReadMaster(pty_.master, 12, 2000));

    // A purge drops what is waiting, in the library's buffer and in the tty.
    ASSERT_EQ(3, write(pty_.master, "old", 3));
    WaitForWaiting(port, 3, 2000);
    ASSERT_EQ(3, write(pty_.master, "new", 3));
    usleep(20000);
    SerialPurgeReceive(port);
    EXPECT_EQ(0u, SerialWaiting(port));

    // A pty has no modem lines: the requests are refused by the OS, quietly.
    EXPECT_EQ(0, SetUartSignal(port, 1, 0));

    EXPECT_EQ(0, CloseUart(port));
    EXPECT_FALSE(DescriptorOpen(port));
    EXPECT_FALSE(PortNameOf(port, name));
}

TEST_F(PtyFoundation, SecondOpenFailsWhileTheFirstHoldsTheDevice)
{
    // Through the slave path and through a link of the test's own.
    std::string link = dir_.path + "/ttyLINK";
    ASSERT_EQ(0, symlink(pty_.slavePath.c_str(), link.c_str()));
    PortHandle first = -1;
    ASSERT_EQ(0, OpenUart(pty_.slavePath.c_str(), &first));
    for (const std::string &path : {pty_.slavePath, link}) {
        PortHandle second = 55;
        StdoutCapture capture;
        CaptureBegin(&capture);
        EXPECT_EQ(-1, OpenUart(path.c_str(), &second));
        std::string console = CaptureEnd(&capture);
        EXPECT_EQ(-1, second);
        EXPECT_NE(std::string::npos, console.find("    uart " + path + " open fail \n")) << console;
        EXPECT_NE(std::string::npos, console.find("    OpenUart fail " + path + "!\n")) << console;
    }
    EXPECT_EQ(0, CloseUart(first));
    // Once released, the device opens again, also through the link.
    PortHandle again = -1;
    ASSERT_EQ(0, OpenUart(link.c_str(), &again));
    EXPECT_EQ(0, CloseUart(again));
}

TEST_F(PtyFoundation, AbsentDeviceFails)
{
    PortHandle port = 3;
    EXPECT_EQ(-1, OpenUart((dir_.path + "/none").c_str(), &port));
    EXPECT_EQ(-1, port);
    EXPECT_EQ(-1, OpenUart("varn-no-such-device", &port));  // /dev/varn-no-such-device
}

// A path that is no terminal is not a port; the file stays untouched.
TEST_F(PtyFoundation, PlainFileIsNoPort)
{
    std::string path = dir_.path + "/notes.txt";
    {
        std::ofstream(path) << "keep me";
    }
    PortHandle port = 3;
    EXPECT_EQ(-1, OpenUart(path.c_str(), &port));
    EXPECT_EQ(-1, port);
    EXPECT_EQ("keep me", ReadWholeFile(path));
}

TEST_F(PtyFoundation, EleventhPortWorksUnregistered)
{
    std::vector<PortHandle> ports;
    SaveLog(1);
    for (int i = 0; i <= kPortSlotCount; i++) {
        PtyPair pair = i == 0 ? pty_ : OpenPtyPair();
        if (i > 0)
            extra_.push_back(pair);
        ASSERT_NE(-1, pair.master);
        PortHandle port = -1;
        ASSERT_EQ(0, OpenUart(pair.slavePath.c_str(), &port)) << i;
        ports.push_back(port);
    }
    PortHandle eleventh = ports.back();
    char name[kPortNameSize];
    EXPECT_FALSE(PortNameOf(eleventh, name));
    BreakFunc(eleventh);
    for (PortHandle port : ports)
        EXPECT_FALSE(PortStopRequested(port));
    SerialWrite(eleventh, reinterpret_cast<const uint8_t *>("ok"), 2);
    EXPECT_EQ("ok", ReadMaster(extra_.back().master, 2, 2000));

    EXPECT_EQ(0, CloseUart(eleventh));
    EXPECT_FALSE(DescriptorOpen(eleventh));
    for (int i = 0; i < kPortSlotCount; i++) {
        EXPECT_TRUE(PortNameOf(ports[i], name));
        EXPECT_EQ(0, CloseUart(ports[i]));
    }
    // Ten files, one per registered port; none for the eleventh.
    std::vector<std::string> files = FilesUnder(dir_.path);
    EXPECT_EQ(static_cast<size_t>(kPortSlotCount), files.size());
    std::string eleventhFile = extra_.back().slavePath;
    for (char &c : eleventhFile)
        if (c == '/')
            c = '_';
    for (const std::string &file : files)
        EXPECT_NE(0u, file.find("log/" + eleventhFile + "(")) << file;
}

TEST_F(PtyFoundation, NoPortHandleIsRefused)
{
    EXPECT_EQ(-1, CloseUart(-1));
    EXPECT_EQ(-1, SetUartSignal(-1, 2, 1));
    BreakFunc(-1);
    EXPECT_FALSE(PortStopRequested(-1));
    // A descriptor the library never opened is left alone.
    int stray = dup(pty_.master);
    EXPECT_EQ(0, CloseUart(stray));
    EXPECT_TRUE(DescriptorOpen(stray));
    close(stray);
}

// A terminal the caller opened itself (or a stale handle whose number the
// process has reused) keeps its received bytes: no purge reaches it.
TEST_F(PtyFoundation, TerminalTheLibraryNeverOpenedKeepsItsInput)
{
    int stray = open(pty_.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(3, write(pty_.master, "abc", 3));
    int waiting = 0;
    for (int elapsed = 0; elapsed < 2000 && waiting < 3; elapsed += 5) {
        usleep(5000);
        ASSERT_EQ(0, ioctl(stray, FIONREAD, &waiting));
    }
    ASSERT_EQ(3, waiting);
    EXPECT_EQ(0, SetUartSignal(stray, 1, 1));
    SerialPurgeReceive(stray);
    SerialPurgeAll(stray);
    ASSERT_EQ(0, ioctl(stray, FIONREAD, &waiting));
    EXPECT_EQ(3, waiting);
    close(stray);
}

// The tty queues little more than 4 KB; the port's own buffer takes a whole
// 65540-byte reply so that its count can reach the full size.
TEST_F(PtyFoundation, LargestReplyArrivesWhole)
{
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(pty_.slavePath.c_str(), &port));
    std::vector<uint8_t> reply(kPortReceiveBufferSize);
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    std::thread sender([this, &reply] {
        size_t sent = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sent < reply.size() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = write(pty_.master, reply.data() + sent, reply.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                usleep(1000);
        }
    });
    uint32_t waiting = WaitForWaiting(port, kPortReceiveBufferSize, 10000);
    sender.join();
    EXPECT_EQ(kPortReceiveBufferSize, waiting);
    std::vector<uint8_t> got(kPortReceiveBufferSize + 16);
    uint32_t total = 0;
    while (total < kPortReceiveBufferSize) {
        uint32_t n = SerialRead(port, got.data() + total, 1000);
        if (n == 0)
            break;
        total += n;
    }
    ASSERT_EQ(kPortReceiveBufferSize, total);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), got.begin()));
    EXPECT_EQ(0, CloseUart(port));
}

// Nobody reads the far end: the write gives up after a bounded stall
// instead of hanging.
TEST_F(PtyFoundation, WriteToAStalledLineReturns)
{
    PortHandle port = -1;
    ASSERT_EQ(0, OpenUart(pty_.slavePath.c_str(), &port));
    std::vector<uint8_t> block(1 << 20, 0x55);
    auto start = std::chrono::steady_clock::now();
    SerialWrite(port, block.data(), static_cast<uint32_t>(block.size()));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(0, CloseUart(port));
}

// On the real clock the console line reads the local time of day.
TEST_F(PtyFoundation, ConsoleLineCarriesTheLocalTime)
{
    StdoutCapture capture;
    CaptureBegin(&capture);
    LogPrint(-1, "stamp %d\n", 7);
    std::string line = CaptureEnd(&capture);
    LogStamp stamp;
    ASSERT_TRUE(ParseLogStamp(line, 0, &stamp)) << line;
    EXPECT_EQ("    stamp 7\n", line.substr(kLogStampSize)) << line;
    EXPECT_EQ(24u, line.size()) << line;
    EXPECT_TRUE(stamp.hour < 24 && stamp.minute < 60 && stamp.second < 61 && stamp.millisecond < 1000);
    time_t now = time(nullptr);
    tm local = {};
    localtime_r(&now, &local);
    EXPECT_LE(std::abs((local.tm_hour * 60 + local.tm_min) - (stamp.hour * 60 + stamp.minute)), 1);
}

}  // namespace
