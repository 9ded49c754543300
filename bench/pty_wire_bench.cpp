// How closely VarnSim's paced pseudo-terminal follows the wire time of a
// 1 Mbaud line: round trips of typical messages against their ideal time,
// with pacing on and off. Prints figures; asserts nothing.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kRounds = 5;

struct Sim {
    pid_t pid = -1;
    std::string port;
};

bool StartSim(const char *baud, Sim *sim) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char *argv[] = {VARNSIM_PATH, "--baud", baud, "--lifetime", "120", nullptr};
    int rc = posix_spawn(&sim->pid, VARNSIM_PATH, &actions, nullptr, const_cast<char **>(argv),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char c;
    pollfd pfd = {fds[0], POLLIN, 0};
    while (rc == 0 && poll(&pfd, 1, 5000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        sim->port += c;
    }
    close(fds[0]);
    return rc == 0 && !sim->port.empty();
}

void StopSim(Sim *sim) {
    if (sim->pid > 0) {
        kill(sim->pid, SIGTERM);
        waitpid(sim->pid, nullptr, 0);
    }
}

int OpenRaw(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios raw;
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    return fd;
}

void PutLe(Bytes *out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out->push_back(uint8_t(value >> (8 * i)));
    }
}

Bytes Frame(uint32_t length, std::initializer_list<uint8_t> payloadStart) {
    Bytes m = {0x7E, 0x79};
    PutLe(&m, length, 2);
    m.push_back(0x10);
    m.push_back(0x00);
    m.insert(m.end(), payloadStart);
    return m;
}

Bytes EnterDebug() { return Frame(8, {'W', 'S', 'C', 'Z', '6', '0', 0x05, 0x21}); }

Bytes Read(uint32_t address, uint32_t words) {
    Bytes m = Frame(8, {0x40, 0x72});
    PutLe(&m, address, 4);
    PutLe(&m, words, 2);
    return m;
}

Bytes Write(uint32_t address, uint32_t words) {
    Bytes m = Frame(words * 4 + 8, {0x40, 0x77});
    PutLe(&m, address, 4);
    PutLe(&m, words, 2);
    m.resize(m.size() + words * 4, 0x5A);
    return m;
}

// Sends message, reads replySize bytes; microseconds taken, or -1.
double RoundTripUs(int fd, const Bytes &message, size_t replySize) {
    auto start = Clock::now();
    if (write(fd, message.data(), message.size()) != ssize_t(message.size())) {
        return -1;
    }
    size_t got = 0;
    uint8_t buffer[65536];
    while (got < replySize) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 5000) != 1) {
            return -1;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return -1;
        }
        got += size_t(n);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Case {
    const char *name;
    Bytes message;
    size_t replySize;
};

void RunCases(const char *baud, const std::vector<Case> &cases) {
    Sim sim;
    int fd = StartSim(baud, &sim) ? OpenRaw(sim.port) : -1;
    if (fd < 0 || RoundTripUs(fd, EnterDebug(), 8) < 0) {
        std::printf("VarnSim at --baud %s did not answer\n", baud);
        StopSim(&sim);
        return;
    }
    for (const Case &c : cases) {
        double ideal = std::string(baud) == "0" ? 0 : double(c.message.size() + c.replySize) * 10;
        double best = 1e18, total = 0;
        for (int round = 0; round < kRounds; ++round) {
            double us = RoundTripUs(fd, c.message, c.replySize);
            best = std::min(best, us);
            total += us;
        }
        std::printf("%-9s %-28s %10.0f %10.0f %10.0f %8.3f\n", baud, c.name, ideal, best,
                    total / kRounds, ideal > 0 ? total / kRounds / ideal : 0.0);
    }
    close(fd);
    StopSim(&sim);
}

}  // namespace

int main() {
    std::vector<Case> cases = {
        {"enter-debug + ack", EnterDebug(), 8},
        {"read 1 word", Read(0x20000000, 1), 12},
        {"write 4096 bytes + ack", Write(0x20000000, 1024), 8},
        {"read 4096 bytes", Read(0x20000000, 1024), 4104},
        {"read 65532 bytes", Read(0x20000000, 16383), 65540},
    };
    std::printf("round trips over a VarnSim pseudo-terminal, %d rounds each, times in us\n",
                kRounds);
    std::printf("%-9s %-28s %10s %10s %10s %8s\n", "baud", "exchange", "ideal", "best", "mean",
                "mean/ideal");
    RunCases("1000000", cases);
    RunCases("0", cases);
    return 0;
}
