// VarnSim as a program: real pseudo-terminals, a small host client, the
// record file, lifetime, the dead line, the option list and a serial device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "chip_exchange.h"
#include "varn_version.h"
#include "varnsim_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the VarnSim program as a child process and plays the host towards it over pseudo-terminals,
// checking replies, timing, exit codes and printed text. The port tests start it with
// StartVarnSim, which fills in the pid and the port paths, then open a path with OpenClient and
// send frames through PtyExchange, on which ReadUid builds. The command line tests go through
// RunForOutput, which waits for the program to end. With SerialPair the roles turn: VarnSim opens
// the slave and the test speaks from the master. File names carry the process id, so test
// processes running side by side do not share them.
std::string TempPath(const char *name)
{
    return ::testing::TempDir() + "varnsim_" + std::to_string(getpid()) + "_" + name;
}

// Opens a port the way a host program would, or returns -1. Raw mode is needed because a cooked
// terminal would echo, wait for line ends and translate control bytes, all of which spoil binary
// frames. O_NONBLOCK leaves all waiting to poll in ReadBytes, and O_NOCTTY keeps the port from
// becoming the test's controlling terminal.
int OpenClient(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// Reads until count bytes came or timeoutMs passed.
Bytes ReadBytes(int fd, size_t count, int timeoutMs)
{
    Bytes got;
    // The deadline covers the whole reply, not each piece, so a reply split into parts still has
    // to be complete within timeoutMs.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && Clock::now() < deadline) {
        // Waiting in slices of 10 ms lets the loop look at the deadline again. A hang-up or an
        // error does not end the wait early; the caller sees it as a result shorter than count.
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0 || (pfd.revents & (POLLHUP | POLLERR)))
            continue;
        uint8_t buffer[4096];
        // Never takes more than the bytes still missing, so anything sent beyond count stays
        // queued and turns up at the head of the next exchange, where the comparison fails.
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// Sends one message and waits up to 2 s for replySize bytes. A short reply is returned as it is,
// so callers compare the whole content or check the size before indexing.
Bytes PtyExchange(int fd, const Bytes &message, size_t replySize)
{
    EXPECT_EQ(write(fd, message.data(), message.size()), ssize_t(message.size()));
    return ReadBytes(fd, replySize, 2000);
}

// Starts a UID read by writing 1 to 0x5000C000, polls 0x5000C008, then fetches four words from
// 0x5000C030. The first poll's answer is dropped and the second has to read 1. The 24-byte reply
// is 7 bytes of head, 16 of UID and 1 trailer, so the UID is bytes 7 to 22. A reply of another
// length gives an empty result, which callers catch by its size.
Bytes ReadUid(int fd)
{
    EXPECT_EQ(PtyExchange(fd, WriteFrame(0x5000C000, WordBytes({1})), 8), kWriteAck);
    PtyExchange(fd, ReadFrame(0x5000C008, 1), 12);
    EXPECT_EQ(PtyExchange(fd, ReadFrame(0x5000C008, 1), 12), ReadReply({1, 0, 0, 0}));
    Bytes reply = PtyExchange(fd, ReadFrame(0x5000C030, 4), 24);
    return reply.size() == 24 ? Bytes(reply.begin() + 7, reply.begin() + 23) : Bytes();
}

// Owns the one VarnSim process of a test; pid -1 stands for none running. TearDown runs even when
// an ASSERT leaves the test body early, so the child does not outlive its test. StopVarnSim
// therefore also gets a sim that was stopped before or never started.
struct VarnSimRun : ::testing::Test {
    VarnSimProcess sim{-1, {}};
    void TearDown() override
    {
        StopVarnSim(&sim);
    }
};

TEST_F(VarnSimRun, AnswersEnterDebugAndMemoryOnEveryPort)
{
    std::string link = TempPath("COM3");
    std::string record = TempPath("record.txt");
    ASSERT_TRUE(StartVarnSim(
        {"--ports", "2", "--link", link, "--record", record, "--uid", "00112233445566778899aabbccddeeff"}, 2, &sim));
    ASSERT_EQ(sim.ports.size(), 2u);
    // readlink does not terminate the text it writes. The zeroed buffer and the size less one
    // guarantee a terminator for the comparison.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.ports[0], target);

    int first = OpenClient(link);
    int second = OpenClient(sim.ports[1]);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(PtyExchange(first, kEnterDebugFrame, 8), kEnterDebugAck);
    // The word goes out little-endian, so 0x04030201 lies in memory as 1, 2, 3, 4. The second port
    // later reads zeros at the same address, which shows that each port has memory of its own.
    EXPECT_EQ(PtyExchange(first, WriteFrame(0x20000000, WordBytes({0x04030201})), 8), kWriteAck);
    EXPECT_EQ(PtyExchange(first, ReadFrame(0x20000000, 1), 12), ReadReply({1, 2, 3, 4}));
    EXPECT_EQ(PtyExchange(second, kEnterDebugFrame, 8), kEnterDebugAck);
    EXPECT_EQ(PtyExchange(second, ReadFrame(0x20000000, 1), 12), ReadReply({0, 0, 0, 0}));

    Bytes uid0 = ReadUid(first), uid1 = ReadUid(second);
    ASSERT_EQ(uid0.size(), 16u);
    ASSERT_EQ(uid1.size(), 16u);
    // The port number is added to the last byte alone: 0xFF + 1 wraps to 0x00 and carries nothing
    // into byte 14, so the first 15 bytes stay equal on both ports.
    EXPECT_EQ(uid0[15], 0xFF);
    EXPECT_EQ(uid1[15], 0x00);  // last byte + 1
    EXPECT_TRUE(std::equal(uid0.begin(), uid0.begin() + 15, uid1.begin()));
    close(first);
    close(second);
    // Stopped here rather than in TearDown, because the link's removal and the finished record
    // file can only be checked once the program has ended.
    StopVarnSim(&sim);

    struct stat status;
    EXPECT_NE(lstat(link.c_str(), &status), 0) << "link left behind";
    std::ifstream in(record);
    std::string line;
    std::vector<std::string> portZero;
    // Each record line is a port, a time and the event. The time differs from run to run and is
    // left out. getline keeps the space after the time, hence the leading space in the expected
    // texts. Only the first three events of port 0 count, since ReadUid adds more after them.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string port, time, rest;
        fields >> port >> time;
        std::getline(fields, rest);
        if (port == "0" && portZero.size() < 3)
            portZero.push_back(rest);
    }
    std::vector<std::string> expected = {" enter-debug", " write 0x20000000 1 01020304", " read 0x20000000 1"};
    EXPECT_EQ(portZero, expected);
    std::remove(record.c_str());
}

// The model paces the reply: 1032 bytes cannot cross in under 10.3 ms.
TEST_F(VarnSimRun, ReplyIsPacedAtTheBaudRate)
{
    ASSERT_TRUE(StartVarnSim({}, 1, &sim));
    int fd = OpenClient(sim.ports[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(PtyExchange(fd, kEnterDebugFrame, 8), kEnterDebugAck);
    // The clock starts before the request is written, so the measured span can only be longer than
    // the reply's own time. The reply is 7 + 1024 + 1 = 1032 bytes; at 1,000,000 baud and 10 bits
    // a byte it takes 10,320 us, just above the bound.
    auto start = Clock::now();
    EXPECT_EQ(PtyExchange(fd, ReadFrame(0x20000000, 256), 1032).size(), 1032u);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(10300));
    close(fd);
}

// The ack of the last message must still arrive whole before the line drops. poll reports a
// hang-up even though only POLLIN was asked for, so it returns 1 here. A stray byte instead of the
// hang-up would make read return 1 and fail the test.
TEST_F(VarnSimRun, DeadLineHangsUpAfterTheNthMessage)
{
    ASSERT_TRUE(StartVarnSim({"--dead-after", "1"}, 1, &sim));
    int fd = OpenClient(sim.ports[0]);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PtyExchange(fd, kEnterDebugFrame, 8), kEnterDebugAck);
    pollfd pfd = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    uint8_t byte;
    EXPECT_LE(read(fd, &byte, 1), 0);  // hung up: end of file or an error
    close(fd);
}

TEST_F(VarnSimRun, LifetimeEndsTheProgram)
{
    std::string link = TempPath("lifetime");
    ASSERT_TRUE(StartVarnSim({"--lifetime", "0.2", "--link", link}, 1, &sim));
    int status = 0;
    int waited = 0;
    // waitpid gives 0 while the child runs, so this waits up to 300 times 10 ms, about 3 s, for a
    // lifetime of 0.2 s. An error returns -1, which ends the loop and fails the next check.
    for (int i = 0; i < 300 && waited == 0; ++i) {
        waited = waitpid(sim.pid, &status, WNOHANG);
        usleep(10000);
    }
    ASSERT_EQ(waited, sim.pid);
    // The child has been reaped and its process id may be given to another process, so TearDown
    // must no longer find it in sim.
    sim.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// Runs VarnSim through the shell with stderr merged into stdout, and returns all it printed. The
// arguments are not quoted, so spaces split them. Reading goes on until the program closes its
// output, so the command has to be one that ends by itself. The exit code is -1 when popen fails
// or the program does not exit normally.
std::string RunForOutput(const std::string &arguments, int *exitCode)
{
    std::string command = std::string(VarnSimPath()) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t got;
    while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    int status = pipe ? pclose(pipe) : -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(VarnSimOptions, HelpListsEveryKnob)
{
    int code = -1;
    std::string help = RunForOutput("--help", &code);
    EXPECT_EQ(code, 0);
    // These are looked up as substrings. The space after "--uid" matters: without it, the entry
    // for --uid-setting would satisfy the check even if --uid itself were not listed.
    const char *options[] = {"--ports",
                             "--link",
                             "--lifetime",
                             "--baud",
                             "--uid ",
                             "--uid-setting",
                             "--uid-done-after",
                             "--uid-never-done",
                             "--bmr",
                             "--running-polls",
                             "--poll-delay-ms",
                             "--poll-always-fail",
                             "--expected-image",
                             "--ignore-enter-debug",
                             "--dhcsr-never-ready",
                             "--dhcsr-ready-after",
                             "--stray-before-reply",
                             "--stray-text",
                             "--split-reply",
                             "--split-parts",
                             "--split-gap-us",
                             "--bad-trailer-reply",
                             "--bad-trailer-byte",
                             "--drop-write-ack",
                             "--reply-delay-us",
                             "--dead-after",
                             "--record",
                             "--ram-base",
                             "--ram-size",
                             "-h, --help",
                             "--version",
                             "--device PATH"};
    for (const char *option : options)
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(RunForOutput("-h", &code), help);
    EXPECT_EQ(code, 0);
}

TEST(VarnSimOptions, VersionNamesTheProgramAndItsVersion)
{
    int code = -1;
    // An exact match on merged output, so a warning on stderr would fail it too.
    EXPECT_EQ(RunForOutput("--version", &code), std::string("VarnSim ") + VARN_VERSION + "\n");
    EXPECT_EQ(code, 0);
}

// Covers the form with the value in the same argument, and the UID of a third port: 0xFF + 2 wraps
// to 0x01 while byte 0 keeps its value.
TEST_F(VarnSimRun, ValuesMayFollowAnEqualsSign)
{
    ASSERT_TRUE(StartVarnSim({"--ports=3", "--uid=00112233445566778899aabbccddeeff"}, 3, &sim));
    int fd = OpenClient(sim.ports[2]);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PtyExchange(fd, kEnterDebugFrame, 8), kEnterDebugAck);
    Bytes uid = ReadUid(fd);
    ASSERT_EQ(uid.size(), 16u);
    EXPECT_EQ(uid[0], 0x00);
    EXPECT_EQ(uid[15], 0x01);  // 0xff + 2
    close(fd);
}

// VarnSim processes started separately hand out different UIDs: each takes
// its process id into the default, and adds the port number as before.
TEST(VarnSimUid, DefaultHoldsTheProcessId)
{
    // Both programs run at the same time, so their process ids must differ. There is no fixture
    // here, and the loop at the end stops them.
    VarnSimProcess sims[2] = {{-1, {}}, {-1, {}}};
    for (VarnSimProcess &sim : sims)
        ASSERT_TRUE(StartVarnSim({"--ports", "2"}, 2, &sim));
    for (VarnSimProcess &sim : sims) {
        const uint32_t pid = static_cast<uint32_t>(sim.pid);
        for (int k = 0; k < 2; k++) {
            int fd = OpenClient(sim.ports[k]);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(PtyExchange(fd, kEnterDebugFrame, 8), kEnterDebugAck);
            // The process id fills bytes 10 to 13, highest byte first: pid 0x00012345 gives 00 01
            // 23 45. Port 1 differs from port 0 only in the last byte, 0x78 against 0x77. This
            // holds only if sim.pid is the id of VarnSim itself and not of a shell around it.
            const Bytes expected = {0x4b,
                                    0x37,
                                    0x58,
                                    0x01,
                                    0x20,
                                    0x26,
                                    0x12,
                                    0x22,
                                    0x00,
                                    0x11,
                                    uint8_t(pid >> 24),
                                    uint8_t(pid >> 16),
                                    uint8_t(pid >> 8),
                                    uint8_t(pid),
                                    0x66,
                                    uint8_t(0x77 + k)};
            EXPECT_EQ(ReadUid(fd), expected) << "pid " << pid << ", port " << k;
            close(fd);
        }
    }
    for (VarnSimProcess &sim : sims)
        StopVarnSim(&sim);
}

// One line naming what is wrong and where to look, never the whole usage.
TEST(VarnSimOptions, BadCommandLinesAreRefusedInOneLine)
{
    struct Case {
        const char *line;
        const char *named;
    };
    // A wrong command line exits with 2, while a device that is in use exits with 1. "--split" is
    // the beginning of --split-reply, --split-parts and --split-gap-us, so it is called ambiguous,
    // not unknown.
    const Case cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"-x", "unknown option -x"},
        {"--split 3", "ambiguous option --split"},
        {"--ports", "missing value for --ports"},
        {"--ports 0", "--ports must be at least 1"},
        {"--ports x", "bad value for --ports: \"x\""},
        {"--ports=33", "bad value for --ports: \"33\""},
        {"--uid 0011", "bad value for --uid"},
        {"--bmr -1", "bad value for --bmr: \"-1\""},
        {"--lifetime inf", "bad value for --lifetime"},
        {"--help=1", "--help takes no value"},
        {"stray", "unexpected argument \"stray\""},
        {"--ports 1 --link /tmp/a --link /tmp/b", "more --link options than ports"},
        {"--ports 2 --device /dev/null", "--device and --ports do not go together"},
    };
    for (const Case &c : cases) {
        int code = -1;
        std::string out = RunForOutput(c.line, &code);
        EXPECT_EQ(code, 2) << c.line;
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(out.rfind("VarnSim: ", 0), 0u) << c.line << ": " << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << c.line << ": " << out;
        EXPECT_NE(out.find("--help"), std::string::npos) << c.line;
        // The first line break must also be the last character, which allows exactly one line.
        // Empty output would slip through here, as both sides become npos, but the prefix check
        // above already fails on it.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << c.line << ": " << out;
    }
}

// A pseudo-terminal pair stands in for a serial device: VarnSim opens the
// slave by its path as it would /dev/ttyUSB0; the test is the far end.
struct SerialPair {
    int master = -1;
    int slave = -1;  // the test's own opener: lets it read the line settings
    std::string path;
    SerialPair()
    {
        // When openpty fails, path stays empty; the tests assert on that before they use either
        // descriptor.
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;  // left cooked (echo, canonical, XON/XOFF) as a fresh tty is
    }
    // The pairs are locals of the test body, so they close before TearDown stops VarnSim. A copy
    // of a pair would close the same descriptors twice, which is why the loop over them takes
    // pointers.
    ~SerialPair()
    {
        close(master);
        close(slave);
    }
};

TEST_F(VarnSimRun, DeviceServesATargetOnARawLine)
{
    SerialPair first, second;
    ASSERT_FALSE(first.path.empty());
    ASSERT_FALSE(second.path.empty());
    ASSERT_TRUE(StartVarnSim({"--device", first.path, "--device=" + second.path}, 2, &sim));
    EXPECT_EQ(sim.ports, (std::vector<std::string>{first.path, second.path}));

    // Line settings belong to the terminal, not to a descriptor, so the test's own slave shows
    // what VarnSim set through its separate open.
    termios line;
    ASSERT_EQ(tcgetattr(first.slave, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t(B1000000));
    EXPECT_EQ(cfgetispeed(&line), speed_t(B1000000));
    // The mask picks frame format and flow control: 8 data bits, one stop bit, no parity, no
    // RTS/CTS, modem lines ignored, receiver on. Bits outside it are not compared.
    EXPECT_EQ(line.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS | CLOCAL | CREAD), tcflag_t(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    // 0x0A0D1311 is sent as 11 13 0D 0A. With IXON the line would swallow 0x11 and 0x13 as flow
    // control, and with ICRNL it would turn 0x0D into 0x0A.
    for (SerialPair *pair : {&first, &second}) {
        EXPECT_EQ(PtyExchange(pair->master, kEnterDebugFrame, 8), kEnterDebugAck) << pair->path;
        // 0x11, 0x13 and 0x0D cross untouched both ways
        EXPECT_EQ(PtyExchange(pair->master, WriteFrame(0x20000000, WordBytes({0x0A0D1311})), 8), kWriteAck);
        EXPECT_EQ(PtyExchange(pair->master, ReadFrame(0x20000000, 1), 12), ReadReply({0x11, 0x13, 0x0D, 0x0A}));
    }
}

TEST_F(VarnSimRun, DeviceHeldByAnotherVarnSimIsRefused)
{
    SerialPair pair;
    ASSERT_FALSE(pair.path.empty());
    ASSERT_TRUE(StartVarnSim({"--device", pair.path}, 1, &sim));

    int code = -1;
    // The lifetime is a backstop: if the second program took the device after all, it would end
    // after 2 s, where RunForOutput would otherwise wait for it without end.
    std::string out = RunForOutput("--lifetime 2 --device " + pair.path, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "VarnSim: " + pair.path + " is in use by another program\n");
    // the refused one left the line as the first had set it
    EXPECT_EQ(PtyExchange(pair.master, kEnterDebugFrame, 8), kEnterDebugAck);
}

}  // namespace
