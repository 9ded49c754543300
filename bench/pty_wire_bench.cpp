// How closely VarnSim's paced pseudo-terminal follows the wire time of a
// 1 Mbaud line: round trips of typical messages against their ideal time,
// with pacing on and off. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "varnsim_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kDefaultRuns = 20;
constexpr int kMaxRuns = 100000;
// Limit for one wait in poll, not for a whole round trip: it starts afresh after each piece of a
// reply that comes in.
constexpr int kReplyTimeoutMs = 5000;
// Must differ from the exit statuses 0 and 2 that ParseBenchOptions returns, since main ends on
// anything else.
constexpr int kGoOn = -1;

constexpr char kUsage[] = "Usage: pty_wire_bench [--runs N] [--baud N]...\n"
                          "Times round trips of typical exchanges over a VarnSim pseudo-terminal and\n"
                          "prints min, median and max per exchange against the ideal wire time.\n"
                          "  --runs N    round trips per exchange (default 20)\n"
                          "  --baud N    VarnSim's pacing; may be given several times, 0 turns pacing\n"
                          "              off (default: 1000000, then 0)\n"
                          "  -h, --help  show this text\n";

// bauds starts empty, so the parser can tell that no --baud was given and fill in the default pair
// only then.
struct BenchOptions {
    int runs = kDefaultRuns;
    std::vector<unsigned long> bauds;
};

// replySize must be the exact length of the answer. Too large a value ends in a timeout, too small
// a one leaves bytes behind that the next round trip would count as its own. The content of the
// reply is not compared.
struct Exchange {
    const char *name;
    Bytes message;
    size_t replySize;
};

// Raw mode stops the terminal layer from echoing, translating bytes or holding input back until a
// newline, which would spoil binary frames. The caller owns the descriptor; it is negative if the
// open failed.
int OpenRaw(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios raw;
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
}

// Lowest byte first: 0x20000000 with size 4 is appended as 00 00 00 20. Bits above the given size
// are dropped.
void PutLe(Bytes *out, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The two-byte length counts what follows the six bytes built here, including data that the caller
// appends later. It is therefore passed in and not taken from payloadStart, and must stay below
// 65536.
Bytes Frame(uint32_t length, std::initializer_list<uint8_t> payloadStart)
{
    Bytes m = {0x7E, 0x79};
    PutLe(&m, length, 2);
    m.push_back(0x10);
    m.push_back(0x00);
    m.insert(m.end(), payloadStart);
    return m;
}

Bytes EnterDebug()
{
    return Frame(8, {'W', 'S', 'C', 'Z', '6', '0', 0x05, 0x21});
}

// The count goes out in words, not bytes: 16383 words ask for 65532 bytes. The table in main
// expects 8 bytes more than the data in a reply.
Bytes Read(uint32_t address, uint32_t words)
{
    Bytes m = Frame(8, {0x40, 0x72});
    PutLe(&m, address, 4);
    PutLe(&m, words, 2);
    return m;
}

// For 1024 words the length is 4096 + 8 = 4104, sent as 08 10, and the whole message has 14 + 4096
// = 4110 bytes.
Bytes Write(uint32_t address, uint32_t words)
{
    Bytes m = Frame(words * 4 + 8, {0x40, 0x77});
    PutLe(&m, address, 4);
    PutLe(&m, words, 2);
    m.resize(m.size() + words * 4, 0x5A);
    return m;
}

// Sends message, reads replySize bytes; microseconds taken, or -1.
double RoundTripUs(int fd, const Bytes &message, size_t replySize)
{
    // The clock starts before the write, so the time covers both directions.
    auto start = Clock::now();
    if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        return -1;
    size_t got = 0;
    uint8_t buffer[65536];
    // A reply may arrive in pieces, so their sizes are added up. The 65540-byte reply is larger
    // than the buffer and needs at least two reads.
    while (got < replySize) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, kReplyTimeoutMs) != 1)
            return -1;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Prints one row; false when a round trip failed.
bool TimeExchange(int fd, unsigned long baud, int runs, const Exchange &exchange)
{
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        double us = RoundTripUs(fd, exchange.message, exchange.replySize);
        // The first failure ends the exchange, because a late answer could be taken for the reply
        // to the next message.
        if (us < 0) {
            std::printf("%-9lu %-24s no answer in run %d\n", baud, exchange.name, run + 1);
            return false;
        }
        samples.push_back(us);
    }
    std::sort(samples.begin(), samples.end());
    // With an even count the median is the mean of the middle two: for 20 runs, sorted samples 9
    // and 10 counting from 0. The parser refuses 0 runs, so there is a sample to index.
    double median = samples.size() % 2 ? samples[samples.size() / 2]
                                       : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    double bytes = static_cast<double>(exchange.message.size() + exchange.replySize);
    // Ten bits a byte, both directions added: the 4096-byte write has 4110 + 8 = 4118 bytes, so
    // 41180 us at 1000000 baud. Baud 0 has no ideal time, and its ratio column stays empty.
    double ideal = baud == 0 ? 0 : bytes * 10 * 1e6 / static_cast<double>(baud);
    std::printf("%-9lu %-24s %10.0f %10.0f %10.0f %10.0f", baud, exchange.name, ideal, samples.front(), median,
                samples.back());
    if (ideal > 0)
        std::printf(" %12.3f", median / ideal);
    std::printf("\n");
    return true;
}

// Starts a VarnSim for this baud alone. A failure is printed and does not reach main, which goes
// on with the next baud.
void RunAtBaud(unsigned long baud, int runs, const std::vector<Exchange> &exchanges)
{
    VarnSimProcess sim{-1, {}};
    int fd = -1;
    if (StartVarnSim({"--baud", std::to_string(baud), "--lifetime", "3600"}, 1, &sim))
        fd = OpenRaw(sim.ports[0]);
    // This first exchange is not timed into the table; it shows that the simulator answers before
    // the measured ones begin.
    if (fd < 0 || RoundTripUs(fd, EnterDebug(), 8) < 0) {
        std::printf("VarnSim at --baud %lu did not answer\n", baud);
    } else {
        for (const Exchange &exchange : exchanges)
            if (!TimeExchange(fd, baud, runs, exchange))
                break;
    }
    if (fd >= 0)
        close(fd);
    StopVarnSim(&sim);
}

// Base 0 also accepts 0x values and reads a leading 0 as octal, so 010 is 8. The minus sign is
// refused by hand because strtoul would wrap it to a large number. On refusal *value is left as it
// was.
bool ParseCount(const char *text, unsigned long limit, unsigned long *value)
{
    char *end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 0);
    if (*text == '\0' || *text == '-' || *end != '\0' || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

// kGoOn, or the status to exit with.
int ParseBenchOptions(int argc, char **argv, BenchOptions *options)
{
    const option longOptions[] = {{"runs", required_argument, nullptr, 'r'},
                                  {"baud", required_argument, nullptr, 'b'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // Turns off getopt's own messages. In the option string, the plus stops parsing at the first
    // plain argument and the colon makes a missing value come back as ':'.
    opterr = 0;
    int code;
    unsigned long value = 0;
    while ((code = getopt_long(argc, argv, "+:h", longOptions, nullptr)) != -1) {
        if (code == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (code == '?' || code == ':') {
            std::fprintf(stderr, "pty_wire_bench: unknown option or missing value: %s (see --help)\n",
                         argv[optind - 1]);
            return 2;
        }
        // Zero is refused for --runs but allowed for --baud, where it turns pacing off.
        bool ok =
            code == 'r' ? ParseCount(optarg, kMaxRuns, &value) && value > 0 : ParseCount(optarg, 100000000, &value);
        if (!ok) {
            std::fprintf(stderr, "pty_wire_bench: bad value for --%s: %s (see --help)\n", code == 'r' ? "runs" : "baud",
                         optarg);
            return 2;
        }
        if (code == 'r')
            options->runs = static_cast<int>(value);
        else
            options->bauds.push_back(value);
    }
    if (optind < argc) {
        std::fprintf(stderr, "pty_wire_bench: unexpected argument %s (see --help)\n", argv[optind]);
        return 2;
    }
    if (options->bauds.empty())
        options->bauds = {1000000, 0};
    return kGoOn;
}

}  // namespace

int main(int argc, char **argv)
{
    BenchOptions options;
    int status = ParseBenchOptions(argc, argv, &options);
    if (status != kGoOn)
        return status;
    std::vector<Exchange> exchanges = {
        {"enter-debug + ack", EnterDebug(), 8},
        {"read 1 word", Read(0x20000000, 1), 12},
        {"write 4096 bytes + ack", Write(0x20000000, 1024), 8},
        {"read 4096 bytes", Read(0x20000000, 1024), 4104},
        {"read 65532 bytes", Read(0x20000000, 16383), 65540},
    };
    std::printf("round trips over a VarnSim pseudo-terminal, %d runs each, times in us\n", options.runs);
    std::printf("%-9s %-24s %10s %10s %10s %10s %12s\n", "baud", "exchange", "ideal", "min", "median", "max",
                "median/ideal");
    for (unsigned long baud : options.bauds)
        RunAtBaud(baud, options.runs, exchanges);
    return 0;
}
