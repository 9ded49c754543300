// VarnLine as a program, with the real libVarnLink.so in its workers,
// against VarnSim over real pseudo-terminals. Boards run side by side, so
// each burning test takes about one burn's fixed pauses.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "station_process.h"
#include "test_support.h"
#include "varnsim_launcher.h"

namespace {

constexpr char kUid0[] = "4b375801202612220011223344556677";

// A 32-bit little-endian ELF file with the image as its one PT_LOAD
// segment at base, as a firmware build writes it.
std::vector<uint8_t> ElfFileOf(const std::vector<uint8_t> &image, uint32_t base, uint32_t entry)
{
    std::vector<uint8_t> file(52 + 32, 0);
    auto put = [&file](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = uint8_t(value >> (8 * i));
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), file.begin());
    put(16, 2, 2);   // ET_EXEC
    put(18, 40, 2);  // EM_ARM
    put(20, 1, 4);   // EV_CURRENT
    put(24, entry, 4);
    put(28, 52, 4);  // program headers right after this header
    put(40, 52, 2);  // header size
    put(42, 32, 2);  // program header size
    put(44, 1, 2);   // one program header
    put(52, 1, 4);   // PT_LOAD
    put(56, 84, 4);  // its bytes in the file
    put(60, base, 4);
    put(64, base, 4);
    put(68, uint32_t(image.size()), 4);
    put(72, uint32_t(image.size()), 4);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

// The image as Intel HEX: an extended linear address record, 16-byte data
// records, the start address and the end record.
std::vector<uint8_t> HexFileOf(const std::vector<uint8_t> &image, uint32_t base, uint32_t entry)
{
    std::string text;
    auto record = [&text](uint16_t address, uint8_t type, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
        bytes.insert(bytes.end(), data.begin(), data.end());
        uint8_t sum = 0;
        char hex[3];
        text += ':';
        for (uint8_t byte : bytes) {
            sum = uint8_t(sum + byte);
            std::snprintf(hex, sizeof hex, "%02X", byte);
            text += hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", uint8_t(-sum));
        text += std::string(hex) + "\n";
    };
    record(0, 4, {uint8_t(base >> 24), uint8_t(base >> 16)});
    for (size_t at = 0; at < image.size(); at += 16)
        record(uint16_t(base + at), 0,
               std::vector<uint8_t>(image.begin() + at, image.begin() + std::min(image.size(), at + 16)));
    record(0, 5, {uint8_t(entry >> 24), uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry)});
    record(0, 1, {});
    return std::vector<uint8_t>(text.begin(), text.end());
}

class StationE2E : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = MakeTempDir("/tmp/station_e2e_");
        ASSERT_FALSE(dir.empty());
        image = dir + "/image.bin";
        ASSERT_TRUE(
            WriteWholeFile(image, ImageBytes(6144, 0x20030000, 0x20050041, [](size_t i) { return uint8_t(i * 7); })));
    }
    void TearDown() override
    {
        for (VarnSimProcess &sim : sims)
            StopVarnSim(&sim);
        RemoveTree(dir);
    }
    // The ports of a new VarnSim with the given options. Every VarnSim but
    // the first gets UIDs of its own, unless the options name one.
    std::vector<std::string> Sim(std::vector<std::string> options, int ports = 1)
    {
        options.insert(options.end(), {"--ports", std::to_string(ports), "--lifetime", "300"});
        if (!sims.empty() && std::find(options.begin(), options.end(), "--uid") == options.end()) {
            char own[3];
            std::snprintf(own, sizeof own, "%02x", unsigned(sims.size()));
            options.insert(options.end(), {"--uid", std::string(kUid0).replace(16, 2, own)});
        }
        sims.emplace_back();
        EXPECT_TRUE(StartVarnSim(options, ports, &sims.back()));
        return sims.back().ports;
    }
    std::vector<nlohmann::json> JsonLines(const std::string &path)
    {
        std::vector<nlohmann::json> lines;
        for (const std::string &line : SplitLines(ReadWholeFile(path)))
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    std::map<std::string, nlohmann::json> ByPort(const std::vector<nlohmann::json> &lines)
    {
        std::map<std::string, nlohmann::json> byPort;
        for (const nlohmann::json &line : lines)
            byPort[line["port"].get<std::string>()] = line;
        return byPort;
    }
    // The table row of port: the line that starts with it.
    std::string Row(const std::string &out, const std::string &port)
    {
        for (const std::string &line : SplitLines(out))
            if (line.compare(0, port.size() + 1, port + " ") == 0)
                return line;
        return "";
    }
    std::vector<std::string> Files(const std::string &pattern)
    {
        glob_t found = {};
        std::vector<std::string> paths;
        if (glob((dir + "/" + pattern).c_str(), 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
                paths.push_back(found.gl_pathv[i]);
        globfree(&found);
        return paths;
    }

    // VarnLine with the arguments, in the test's folder, on a new terminal
    // of the given width: its pid (-1 on failure), *terminal the master side.
    pid_t StationOnTerminal(const std::vector<std::string> &arguments, unsigned short columns, int *terminal)
    {
        std::vector<char *> argv = {const_cast<char *>(StationPath())};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        winsize size = {};
        size.ws_col = columns;
        size.ws_row = 30;
        pid_t pid = forkpty(terminal, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("TERM", "xterm", 1);
            if (chdir(dir.c_str()) == 0)
                execv(StationPath(), argv.data());
            _exit(127);
        }
        return pid;
    }

    std::string dir;
    std::string image;
    std::vector<VarnSimProcess> sims;
};

// Every way a board can end, in one round: two pass, one answers "Fail",
// one never enters debug mode, one never finishes its UID read, one's line
// dies in the download, and one port does not exist.
TEST_F(StationE2E, MixedOutcomesInOneRound)
{
    std::vector<std::string> pass = Sim({"--baud", "0", "--uid", kUid0}, 2);
    std::string fail = Sim({"--baud", "0", "--poll-always-fail", "--poll-delay-ms", "0"})[0];
    std::string noDebug = Sim({"--baud", "0", "--ignore-enter-debug"})[0];
    std::string noUid = Sim({"--baud", "0", "--uid-never-done"})[0];
    std::string dead = Sim({"--baud", "0", "--dead-after", "21"})[0];
    std::string missing = dir + "/ttyMissing0";
    ASSERT_EQ(pass.size(), 2u);

    std::string out;
    int status = RunStation({"--json", "results.json", "--csv", "results.csv", "--log-dir", "logs", "burn", "image.bin",
                             pass[0], pass[1], fail, noDebug, noUid, dead, missing},
                            dir, &out, 120000);
    EXPECT_EQ(status, 1) << out;  // some boards did not pass

    struct Expected {
        std::string port, result, step, code, meaning;
    };
    const Expected table[] = {
        {pass[0], "PASS", "burn", "0", "PASS"},
        {pass[1], "PASS", "burn", "0", "PASS"},
        {fail, "FAIL", "burn", "-5", "no PASS after 502 polls"},
        {noDebug, "FAIL", "uid", "-1", "no debug mode"},
        {noUid, "FAIL", "uid", "-2", "UID read failed"},
        {dead, "FAIL", "burn", "-", "the line went dead during download"},
        {missing, "FAIL", "open", "-1", "missing: " + missing + " does not exist"},
    };
    std::map<std::string, nlohmann::json> json = ByPort(JsonLines(dir + "/results.json"));
    EXPECT_EQ(json.size(), 7u);
    for (const Expected &row : table) {
        SCOPED_TRACE(row.port);
        std::string line = Row(out, row.port);
        EXPECT_TRUE(Contains(line, "  " + row.result + " ")) << line;
        EXPECT_TRUE(std::regex_search(line, std::regex("  " + row.step + " +" + row.code + "  "))) << line;
        EXPECT_TRUE(Contains(line, row.meaning)) << line;
        const nlohmann::json &object = json[row.port];
        EXPECT_EQ(object["result"], row.result);
        EXPECT_EQ(object["step"], row.step);
        if (row.code == "-")
            EXPECT_TRUE(object["code"].is_null());
        else
            EXPECT_EQ(object["code"], std::stoi(row.code));
        EXPECT_EQ(object["image"], "image.bin");
        EXPECT_EQ(object["image_sha256"].get<std::string>().size(), 64u);
        EXPECT_TRUE(Contains(ReadWholeFile(dir + "/" + object["log"].get<std::string>()), "# result: " + row.result));
    }
    EXPECT_EQ(json[pass[0]]["uid"], kUid0);
    EXPECT_TRUE(Contains(json[pass[0]]["log"], kUid0));
    EXPECT_TRUE(Contains(json[noUid]["log"], "no-uid"));
    // The board that polls 502 times holds up no other.
    EXPECT_GT(json[fail]["seconds"].get<double>(), 15.0);
    EXPECT_LT(json[pass[0]]["seconds"].get<double>(), 12.0);
    EXPECT_LT(json[dead]["seconds"].get<double>(), 8.0);

    // Each board's full library output is in its own log, none on the screen.
    std::string passLog = ReadWholeFile(dir + "/" + json[pass[0]]["log"].get<std::string>());
    EXPECT_TRUE(Contains(passLog, "    OpenUart success " + pass[0] + "!\n"));
    EXPECT_TRUE(Contains(passLog, "    BurnImg success \n"));
    EXPECT_TRUE(Contains(passLog, "    CloseUart enter!\n"));
    EXPECT_TRUE(
        Contains(ReadWholeFile(dir + "/" + json[fail]["log"].get<std::string>()), "R: algo_result:FAIL\r\nFail"));
    EXPECT_FALSE(Contains(out, "BurnImg"));
    EXPECT_EQ(SplitLines(ReadWholeFile(dir + "/results.csv")).size(), 8u);

    // Not a terminal: one plain line per phase change, no control bytes.
    EXPECT_EQ(out.find_first_of("\x1b\r"), std::string::npos);
    for (const char *phase : {"opening", "reading UID", "debug mode", "reset", "download", "running", "polling"}) {
        EXPECT_TRUE(Contains(out, "[01] " + pass[0] + "  ") && Contains(out, std::string("  ") + phase + "\n"))
            << phase;
    }
}

// Ctrl-C with one board polling (the library's stop request) and one still
// in its burn sequence (its worker ended): both stop within a second, both
// ports are free again, and the results say "stopped".
TEST_F(StationE2E, CtrlCStopsEveryBoardWithinASecond)
{
    std::string polling = Sim({"--baud", "0", "--running-polls", "1000000", "--poll-delay-ms", "0"})[0];
    std::string slow = Sim({"--baud", "0", "--reply-delay-us", "400000"})[0];
    StationProcess station;
    ASSERT_TRUE(StartStation({"--json", "results.json", "burn", "image.bin", polling, slow}, dir, "", &station));
    ASSERT_TRUE(WaitForOutput(&station, "[01] " + polling + "  ", 100));
    ASSERT_TRUE(WaitForOutput(&station, "  polling\n", 30000)) << station.out;
    long long start = NowMs();
    kill(station.pid, SIGINT);
    int status = FinishStation(&station, 10000);
    long long tookMs = NowMs() - start;
    EXPECT_EQ(status, 130);
    EXPECT_LT(tookMs, 1000);

    std::map<std::string, nlohmann::json> json = ByPort(JsonLines(dir + "/results.json"));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[polling]["result"], "stopped");
    EXPECT_EQ(json[polling]["code"], -6);
    EXPECT_TRUE(Contains(json[polling]["meaning"], "stopped during polling"));
    EXPECT_EQ(json[slow]["result"], "stopped");
    EXPECT_TRUE(json[slow]["code"].is_null());
    std::string pollingLog = ReadWholeFile(dir + "/" + json[polling]["log"].get<std::string>());
    EXPECT_TRUE(Contains(pollingLog, "BreakFunc enter!"));
    EXPECT_TRUE(Contains(pollingLog, "CloseUart enter!"));
    EXPECT_TRUE(Contains(Row(station.out, polling), " stopped "));
    EXPECT_TRUE(Contains(Row(station.out, slow), " stopped "));

    for (const std::string &port : {polling, slow}) {
        int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << port;
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << port << " is still held";
        close(fd);
    }
}

// --timeout: a board polling without end and one in its slow sequence both
// fail at the time-out, the first through the stop request.
TEST_F(StationE2E, TimeoutEndsEachBoardOnItsOwn)
{
    std::vector<std::string> polling = Sim({"--baud", "0", "--running-polls", "1000000", "--poll-delay-ms", "0"}, 2);
    std::string slow = Sim({"--baud", "0", "--reply-delay-us", "400000"})[0];
    std::string out;
    long long start = NowMs();
    int status =
        RunStation({"--timeout", "9.5", "--json", "results.json", "burn", "image.bin", polling[0], polling[1], slow},
                   dir, &out, 60000);
    EXPECT_EQ(status, 1) << out;
    EXPECT_LT(NowMs() - start, 12000);
    std::map<std::string, nlohmann::json> json = ByPort(JsonLines(dir + "/results.json"));
    for (const std::string &port : {polling[0], polling[1], slow}) {
        EXPECT_EQ(json[port]["result"], "FAIL") << port;
        EXPECT_TRUE(Contains(json[port]["meaning"], "timed out after 9.5 s during ")) << json[port];
    }
    EXPECT_EQ(json[polling[0]]["code"], -6);
    EXPECT_TRUE(Contains(json[polling[0]]["meaning"], "during polling"));
    EXPECT_TRUE(json[slow]["code"].is_null());
}

TEST_F(StationE2E, ThirtyTwoBoardsAtOnce)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 32);
    ASSERT_EQ(ports.size(), 32u);
    std::vector<std::string> arguments = {"--json", "results.json", "--log-dir", "logs", "burn", "image.bin"};
    arguments.insert(arguments.end(), ports.begin(), ports.end());
    std::string out;
    EXPECT_EQ(RunStation(arguments, dir, &out, 120000), 0) << out;
    std::vector<nlohmann::json> lines = JsonLines(dir + "/results.json");
    ASSERT_EQ(lines.size(), 32u);
    for (const nlohmann::json &line : lines)
        EXPECT_EQ(line["result"], "PASS") << line;
    EXPECT_EQ(Files("logs/*/*.log").size(), 32u);
    EXPECT_TRUE(Contains(out, "32 passed, 0 failed, 0 stopped"));
}

// Open failures in words: a port held by another process names it, a
// by-id style link whose device is gone says so.
TEST_F(StationE2E, OpenFailuresSayWhy)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 2);
    int held = open(ports[1].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::string gone = dir + "/by-id-gone";
    ASSERT_EQ(symlink((dir + "/ttyGone0").c_str(), gone.c_str()), 0);
    std::string out;
    int status = RunStation({"uid", ports[0], ports[1], gone}, dir, &out);
    close(held);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Contains(Row(out, ports[0]), "PASS"));
    EXPECT_TRUE(Contains(Row(out, ports[1]), "busy: " + ports[1] + " is held by process " + std::to_string(getpid())))
        << out;
    EXPECT_TRUE(Contains(Row(out, gone), "missing: " + gone + " links to " + dir + "/ttyGone0, which is gone")) << out;
}

// --loop: Enter runs the same ports again, q ends; both rounds are appended.
TEST_F(StationE2E, LoopRunsRoundsUntilQ)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 2);
    std::string out;
    EXPECT_EQ(RunStation({"--loop", "--json", "r.json", "--csv", "r.csv", "uid", ports[0], ports[1]}, dir, &out, 60000,
                         "\nq\n"),
              0)
        << out;
    EXPECT_EQ(JsonLines(dir + "/r.json").size(), 4u);
    EXPECT_EQ(SplitLines(ReadWholeFile(dir + "/r.csv")).size(), 5u);  // one header
    EXPECT_TRUE(Contains(out, "round 1\n") && Contains(out, "round 2\n")) << out;
    EXPECT_TRUE(Contains(out, "this session: 2 passed, 0 failed, 2 total, yield 100.0%\n")) << out;
    EXPECT_TRUE(Contains(out, "this session: 4 passed, 0 failed, 4 total, yield 100.0%\n")) << out;
    EXPECT_EQ(Files("varnline-logs/*").size(), 2u);
}

// On a terminal each board keeps one line, redrawn in place; the table
// fits 80 columns, logs named within the round's folder and long fields
// shortened in the middle, the outcomes in colour.
TEST_F(StationE2E, LiveViewRedrawsInPlaceOnATerminal)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 2);
    int terminal = -1;
    pid_t pid = StationOnTerminal({"uid", ports[0], ports[1]}, 80, &terminal);
    ASSERT_GE(pid, 0);
    std::string out;
    long long deadline = NowMs() + 30000;
    for (;;) {
        pollfd wait = {terminal, POLLIN, 0};
        if (NowMs() > deadline || poll(&wait, 1, 1000) < 0)
            break;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0 && wait.revents != 0)
            break;  // the program ended and the terminal hung up
        if (got > 0)
            out.append(buffer, size_t(got));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(Contains(out, "\r\x1b[2K[01] " + ports[0])) << out;
    EXPECT_TRUE(Contains(out, "\r\x1b[2A\r\x1b[2K[01] ")) << out;  // back over both lines
    EXPECT_TRUE(Contains(out, "2 passed, 0 failed, 0 stopped"));
    std::string table = out.substr(out.find("PORT "));
    table = std::regex_replace(table, std::regex("\x1b\\[[0-9]*m"), "");
    std::vector<std::string> rows = SplitLines(table);
    ASSERT_GE(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        size_t columns = 0;
        for (char c : rows[i])
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r' && c != '\n';
        EXPECT_LE(columns, 79u) << testing::PrintToString(rows[i]);
    }
    EXPECT_TRUE(Contains(rows[1], "01_dev")) << rows[1];
    EXPECT_FALSE(Contains(rows[1], "varnline-logs/")) << rows[1];
    EXPECT_TRUE(Contains(rows[1], "\u2026")) << rows[1];
    EXPECT_TRUE(Contains(out, "\x1b[32mPASS\x1b[0m")) << out;
}

// A window that changes its size mid-round: the live view is cleared and
// drawn afresh.
TEST_F(StationE2E, LiveViewRedrawsOnAWindowChange)
{
    std::string port = Sim({"--baud", "0", "--reply-delay-us", "300000"})[0];
    int terminal = -1;
    pid_t pid = StationOnTerminal({"uid", port}, 100, &terminal);
    ASSERT_GE(pid, 0);
    std::string out;
    bool resized = false;
    for (long long deadline = NowMs() + 20000; NowMs() < deadline;) {
        pollfd wait = {terminal, POLLIN, 0};
        if (poll(&wait, 1, 50) < 0)
            break;
        char buffer[4096];
        ssize_t got = wait.revents != 0 ? read(terminal, buffer, sizeof buffer) : 0;
        if (got <= 0 && wait.revents != 0)
            break;
        if (got > 0)
            out.append(buffer, size_t(got));
        if (!resized && Contains(out, "[01] ")) {
            winsize narrower = {};
            narrower.ws_col = 60;
            narrower.ws_row = 30;
            resized = ioctl(terminal, TIOCSWINSZ, &narrower) == 0;
        }
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(resized);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(Contains(out, "\x1b[H\x1b[2J[01] ") || Contains(out, "\x1b[H\x1b[2J\r\x1b[2K[01] ")) << out;
}

// --loop on a terminal: q alone, without Enter, ends the session.
TEST_F(StationE2E, LoopOnATerminalTakesOneKey)
{
    std::string port = Sim({"--baud", "0"})[0];
    int terminal = -1;
    pid_t pid = StationOnTerminal({"--loop", "uid", port}, 100, &terminal);
    ASSERT_GE(pid, 0);
    std::string out;
    bool sent = false;
    for (long long deadline = NowMs() + 20000; NowMs() < deadline;) {
        pollfd wait = {terminal, POLLIN, 0};
        if (poll(&wait, 1, 500) < 0)
            break;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0 && wait.revents != 0)
            break;
        if (got > 0)
            out.append(buffer, size_t(got));
        if (!sent && Contains(out, "q: quit"))
            sent = write(terminal, "q", 1) == 1;
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(sent) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(Contains(out, "this session: 1 passed, 0 failed, 1 total, yield 100.0%")) << out;
    EXPECT_FALSE(Contains(out, "round 2")) << out;
}

// A copy of VarnLine with no library beside it: every worker says why it
// could not start, and each board still gets its row.
TEST_F(StationE2E, WorkerWithoutTheLibraryIsReported)
{
    std::string station = StationPath();
    std::string worker = station.substr(0, station.rfind('/')) + "/VarnLineWorker";
    ASSERT_EQ(system(("cp " + station + " " + worker + " " + dir).c_str()), 0);
    std::string out;
    std::string command = "cd " + dir + " && ./VarnLine uid /dev/ttyA0 /dev/ttyA1 2>/dev/null";
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    for (const char *port : {"/dev/ttyA0", "/dev/ttyA1"})
        EXPECT_TRUE(Contains(Row(out, port), "FAIL    open  -     worker: libVarnLink.so could not be loaded")) << out;
}

TEST_F(StationE2E, UsageErrorsExitWithTwo)
{
    WriteWholeFile(dir + "/short.bin", {1, 2, 3});
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"flash", "/dev/null"},
        {"burn", "image.bin"},
        {"uid"},
        {"--timeout", "soon", "uid", "/dev/null"},
        {"--json"},
        {"uid", "/dev/ttyX", "/dev/ttyX"},
        {"burn", "no-such-image.bin", "/dev/null"},
        {"burn", "short.bin", "/dev/null"},
        {"--bogus", "uid", "/dev/null"},
        {"--json", ".", "uid", "/dev/null"},
        {"--csv", "no-such-dir/r.csv", "uid", "/dev/null"},
        {"--timeout", "0.0004", "uid", "/dev/null"},
        // Files of other kinds: refused at once, never waited on or read.
        {"--json", "fifo", "uid", "/dev/null"},
        {"--csv", "fifo", "uid", "/dev/null"},
        {"--json", "/dev/null", "uid", "/dev/null"},
        {"burn", "fifo", "/dev/null"},
        {"burn", "/dev/zero", "/dev/null"},
        {"burn", "sparse.bin", "/dev/null"},
        {"--max-image", "100", "burn", "image.bin", "/dev/null"},
        {"uid", "/dev/null", "./null-link"},  // one device under two names
    };
    ASSERT_EQ(symlink("/dev/null", (dir + "/null-link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    int sparse = open((dir + "/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(ftruncate(sparse, off_t(4) << 30), 0);
    close(sparse);
    for (const std::vector<std::string> &arguments : cases) {
        std::string out;
        EXPECT_EQ(RunStation(arguments, dir, &out, 10000), 2) << testing::PrintToString(arguments);
        EXPECT_TRUE(Contains(ReadWholeFile(dir + "/stderr.txt"), "VarnLine: ")) << testing::PrintToString(arguments);
    }
    EXPECT_TRUE(Contains(ReadWholeFile(dir + "/stderr.txt"),
                         "VarnLine: /dev/null and ./null-link are the same device (/dev/null)"));
    EXPECT_TRUE(Files("varnline-logs").empty());
}

TEST_F(StationE2E, HelpVersionAndList)
{
    std::string out;
    for (const char *help : {"--help", "-h"}) {
        EXPECT_EQ(RunStation({help}, dir, &out), 0);
        EXPECT_TRUE(Contains(out, "Usage: VarnLine [options] burn IMAGE PORT..."));
        EXPECT_TRUE(Contains(out, "  --expect-sha256 HASH  burn only the image with this SHA-256\n")) << out;
        EXPECT_TRUE(Contains(out, "Exit status: 0 every board passed")) << out;
    }
    for (const char *version : {"--version", "-V"}) {
        EXPECT_EQ(RunStation({version}, dir, &out), 0);
        EXPECT_EQ(out, std::string("VarnLine ") + VARN_VERSION_TEXT + "\n");
    }
    EXPECT_EQ(RunStation({"list"}, dir, &out), 0);
    EXPECT_FALSE(out.empty());
}

// A stable by-id name of 90 bytes reaches the library as it is.
TEST_F(StationE2E, LongByIdPortName)
{
    std::string byId = dir + "/serial/by-id/";
    ASSERT_EQ(mkdir((dir + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(byId.c_str(), 0755), 0);
    std::string link = byId + "usb-Varn_Station_Adapter_A50285BI-if00-port0";
    if (link.size() < 90)
        link.insert(byId.size() + 4, std::string(90 - link.size(), 'X'));
    std::string port = Sim({"--baud", "0", "--uid", kUid0, "--link", link})[0];
    std::string out;
    EXPECT_EQ(RunStation({"--json", "r.json", "uid", link}, dir, &out), 0) << out;
    std::vector<nlohmann::json> lines = JsonLines(dir + "/r.json");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["port"], link);
    EXPECT_EQ(lines[0]["uid"], kUid0);
}

// Report lines in a port name, and in the target of a dangling link given
// as the port, reach the worker's report channel only escaped: both boards
// fail at the open, with no UID, whatever the names say.
TEST_F(StationE2E, PortNamesCannotForgeAResult)
{
    std::string forged =
        std::string("\n@varnline open 0\n@varnline uid 0 ") + kUid0 + "\n@varnline burn 0\n@varnline done 0\n";
    std::string named = dir + "/ttyForged" + forged;
    std::string dangling = dir + "/by-id-forged";
    ASSERT_EQ(symlink((dir + "/gone" + forged).c_str(), dangling.c_str()), 0);
    std::string out;
    EXPECT_EQ(RunStation({"--json", "r.json", "burn", "image.bin", named, dangling}, dir, &out), 1) << out;
    EXPECT_TRUE(Contains(out, "0 passed, 2 failed, 0 stopped")) << out;
    std::map<std::string, nlohmann::json> json = ByPort(JsonLines(dir + "/r.json"));
    ASSERT_EQ(json.size(), 2u);
    for (const std::string &port : {named, dangling}) {
        EXPECT_EQ(json[port]["result"], "FAIL") << port;
        EXPECT_EQ(json[port]["step"], "open");
        EXPECT_EQ(json[port]["uid"], "");
        EXPECT_TRUE(Contains(json[port]["meaning"], "missing: ")) << json[port];
    }
    EXPECT_TRUE(Contains(json[named]["meaning"], forged)) << "the name is kept as it is";
}

// Two stations append each board's record to the same files as it
// finishes, round after round: every line stays whole, one CSV header.
TEST_F(StationE2E, TwoStationsShareOneResultsFile)
{
    constexpr int kBoards = 16, kRounds = 4;
    std::vector<StationProcess> stations(2);
    std::string input;
    for (int round = 1; round < kRounds; ++round)
        input += "\n";
    input += "q\n";
    for (StationProcess &station : stations) {
        std::vector<std::string> arguments = {"--loop", "--json", "r.json", "--csv", "r.csv", "uid"};
        std::vector<std::string> ports = Sim({"--baud", "0"}, kBoards);
        arguments.insert(arguments.end(), ports.begin(), ports.end());
        ASSERT_TRUE(StartStation(arguments, dir, input, &station));
    }
    for (StationProcess &station : stations)
        EXPECT_EQ(FinishStation(&station, 60000), 0) << station.out;
    std::vector<nlohmann::json> lines = JsonLines(dir + "/r.json");
    EXPECT_EQ(lines.size(), size_t(2 * kBoards * kRounds));
    for (const nlohmann::json &line : lines)
        EXPECT_EQ(line["result"], "PASS") << line;
    std::vector<std::string> csv = SplitLines(ReadWholeFile(dir + "/r.csv"));
    ASSERT_EQ(csv.size(), size_t(2 * kBoards * kRounds + 1));
    EXPECT_EQ(csv[0].substr(0, 9), "port,uid,");
    for (size_t i = 1; i < csv.size(); ++i)
        EXPECT_TRUE(std::regex_match(csv[i], std::regex("/dev/pts/[0-9]+,[0-9a-f]{32},PASS,uid,0,[^\n]*\n"))) << csv[i];
}

// A results file and logs on a full file system: the file keeps whole lines
// (a partial one is cut back), the screen says what was not written, the
// exit status is not 0, and the next round's records are whole again.
TEST_F(StationE2E, FullDiskLeavesWholeLinesAndSaysSo)
{
    std::string full = dir + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk test needs one";
    std::vector<std::string> ports = Sim({"--baud", "0"}, 16);
    std::string old = "{\"old\":true}\n";
    ASSERT_TRUE(WriteWholeFile(full + "/r.json", std::vector<uint8_t>(old.begin(), old.end())));
    std::vector<uint8_t> block(4096, 'f');
    for (int i = 0; WriteWholeFile(full + "/filler-" + std::to_string(i), block); ++i) {
    }

    std::vector<std::string> arguments = {"--json", "full/r.json", "--log-dir", "full/logs", "uid"};
    arguments.insert(arguments.end(), ports.begin(), ports.end());
    std::string out;
    EXPECT_EQ(RunStation(arguments, dir, &out), 1) << out;
    EXPECT_TRUE(Contains(out, "16 passed, 0 failed, 0 stopped")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("VarnLine: [0-9]+ records? could not be written to full/r.json: ")))
        << out;
    EXPECT_TRUE(Contains(out, " is incomplete: ")) << out;
    std::vector<nlohmann::json> before = JsonLines(full + "/r.json");  // throws on a broken line
    EXPECT_LT(before.size(), 17u);

    ASSERT_EQ(system(("rm -f " + full + "/filler-*").c_str()), 0);
    EXPECT_EQ(RunStation({"--json", "full/r.json", "uid", ports[0], ports[1]}, dir, &out), 0) << out;
    EXPECT_EQ(JsonLines(full + "/r.json").size(), before.size() + 2);
    umount2(full.c_str(), MNT_DETACH);
}

// --loop started with no standard input: the prompt reads its end and the
// session ends after one round instead of waiting for ever.
TEST_F(StationE2E, LoopWithoutStandardInputEndsAfterOneRound)
{
    std::string port = Sim({"--baud", "0"})[0];
    StationProcess station;
    ASSERT_TRUE(StartStation({"--loop", "--json", "r.json", "uid", port}, dir, "", &station, true));
    EXPECT_EQ(FinishStation(&station, 15000), 0) << station.out;
    EXPECT_EQ(JsonLines(dir + "/r.json").size(), 1u);
}

// A termination request and the loss of the terminal stop a round as
// Ctrl-C does: the records say "stopped", the exit status is 130.
TEST_F(StationE2E, TerminationAndHangUpStopLikeCtrlC)
{
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::string port = Sim({"--baud", "0", "--reply-delay-us", "400000"})[0];
        std::string results = "r" + std::to_string(signal) + ".json";
        StationProcess station;
        ASSERT_TRUE(StartStation({"--json", results, "uid", port}, dir, "", &station));
        ASSERT_TRUE(WaitForOutput(&station, "[01] " + port + "  ", 10000)) << station.out;
        kill(station.pid, signal);
        EXPECT_EQ(FinishStation(&station, 10000), 130) << station.out;
        std::vector<nlohmann::json> lines = JsonLines(dir + "/" + results);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["result"], "stopped");
        EXPECT_TRUE(Contains(station.out, "0 passed, 0 failed, 1 stopped")) << station.out;
    }
}

// A worker ended by a signal from outside: its row names the signal.
TEST_F(StationE2E, AWorkerKilledByASignalIsNamed)
{
    std::string port = Sim({"--baud", "0", "--reply-delay-us", "400000"})[0];
    StationProcess station;
    ASSERT_TRUE(StartStation({"--json", "r.json", "uid", port}, dir, "", &station));
    ASSERT_TRUE(WaitForOutput(&station, "[01] " + port + "  ", 10000)) << station.out;
    std::string children =
        ReadWholeFile("/proc/" + std::to_string(station.pid) + "/task/" + std::to_string(station.pid) + "/children");
    ASSERT_FALSE(children.empty());
    kill(std::stoi(children), SIGUSR1);
    EXPECT_EQ(FinishStation(&station, 10000), 1) << station.out;
    std::vector<nlohmann::json> lines = JsonLines(dir + "/r.json");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["meaning"], "the worker ended without a result (killed by SIGUSR1)");
}

// A hard open-file limit too low for the boards: the station says how many
// it allows, and the boards it cannot start say why. A low soft limit alone
// is raised, and every board runs.
TEST_F(StationE2E, TheOpenFileLimitIsRaisedOrNamed)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 20);
    std::string list;
    for (const std::string &port : ports)
        list += " " + port;
    auto run = [&](const std::string &limit, std::string *out) {
        std::string command =
            "cd " + dir + " && " + limit + " && exec " + StationPath() + " uid" + list + " 2>stderr.txt";
        std::FILE *pipe = popen(command.c_str(), "r");
        char buffer[4096];
        for (size_t got; pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out->append(buffer, got);
        int status = pipe != nullptr ? pclose(pipe) : -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_GT(run("ulimit -n 48", &out), 0);
    EXPECT_TRUE(Contains(ReadWholeFile(dir + "/stderr.txt"), "allows about 6 boards, not 20"))
        << ReadWholeFile(dir + "/stderr.txt");
    EXPECT_TRUE(Contains(out, "the worker process could not be started: Too many open files")) << out;
    out.clear();
    EXPECT_EQ(run("ulimit -Sn 48", &out), 0) << out;
    EXPECT_TRUE(Contains(out, "20 passed, 0 failed, 0 stopped")) << out;
}

// The image's own verdict on every way it can fail to pass, and UIDs
// that are another board's or were never programmed: the table, the JSON
// and CSV lines, and the exit status.
TEST_F(StationE2E, TheImagesVerdictAndTheUidChecks)
{
    std::string failing = Sim({"--baud", "0", "--poll-always-fail", "--poll-delay-ms", "0"})[0];
    std::string running = Sim({"--baud", "0", "--running-polls", "1000000", "--poll-delay-ms", "0"})[0];
    std::string silent = Sim({"--baud", "0", "--poll-delay-ms", "100000"})[0];
    std::string clone = "4b3758012026122200aa223344556677";
    std::string first = Sim({"--baud", "0", "--uid", clone})[0];
    std::string second = Sim({"--baud", "0", "--uid", clone})[0];
    std::string blank = Sim({"--baud", "0", "--uid", std::string(32, '0')})[0];
    std::string out;
    int status = RunStation({"--timeout", "24", "--json", "r.json", "--csv", "r.csv", "burn", "image.bin", failing,
                             running, silent, first, second, blank},
                            dir, &out, 60000);
    EXPECT_EQ(status, 1) << out;
    std::map<std::string, nlohmann::json> json = ByPort(JsonLines(dir + "/r.json"));
    ASSERT_EQ(json.size(), 6u);
    struct Expected {
        std::string port, result, meaning, imageText;  // "*": whichever was burnt
    };
    const Expected table[] = {
        {failing, "FAIL", "no PASS after 502 polls: the image reported a failure", "algo_result:FAIL\\r\\nFail"},
        {running, "FAIL", "no PASS after 502 polls: the image answered but never passed",
         "algo_result:RUNNING\\r\\nOK"},
        {silent, "FAIL", "; the image never answered", ""},
        {first, "FAIL", "duplicate UID (also on " + second + ")", "*"},
        {second, "FAIL", "duplicate UID (also on " + first + ")", "*"},
        {blank, "PASS", "PASS", "algo_result:PASS\\r\\nOK"},
    };
    for (const Expected &row : table) {
        SCOPED_TRACE(row.port);
        const nlohmann::json &object = json[row.port];
        EXPECT_EQ(object["result"], row.result);
        EXPECT_TRUE(Contains(object["meaning"], row.meaning)) << object;
        EXPECT_TRUE(row.imageText == "*" || object["image_text"] == row.imageText) << object;
        EXPECT_TRUE(Contains(Row(out, row.port), row.meaning)) << out;
    }
    EXPECT_TRUE(Contains(json[silent]["meaning"], "timed out after 24 s during polling")) << json[silent];
    // One of the two is not burnt at all; the other's burn ran to its end.
    EXPECT_NE(json[first]["step"], json[second]["step"]);
    EXPECT_TRUE(json[first]["duplicate_uid"].get<bool>() && json[second]["duplicate_uid"].get<bool>());
    EXPECT_TRUE(json[blank]["unprogrammed_uid"].get<bool>());
    EXPECT_FALSE(json[failing]["unprogrammed_uid"].get<bool>());
    EXPECT_TRUE(Contains(Row(out, blank), "PASS (unprogrammed UID)")) << out;
    std::string csv = ReadWholeFile(dir + "/r.csv");
    EXPECT_TRUE(Contains(csv, ",algo_result:FAIL\\r\\nFail,false,false,6144,")) << csv;
    EXPECT_TRUE(Contains(csv, ",true,false,6144,")) << csv;
}

// The image is read once at the start of the round and every worker burns
// the copy kept under images/: replaced on disk during the round, it
// changes nothing, and the records name the copy's hash. --expect-sha256
// burns only that image: the next round of --loop finds another and ends
// the session with 2.
TEST_F(StationE2E, EveryBoardBurnsTheRoundsCopy)
{
    std::string original = ReadWholeFile(image);
    std::string expected = dir + "/expected.bin";
    ASSERT_TRUE(WriteWholeFile(expected, std::vector<uint8_t>(original.begin(), original.end())));
    std::vector<std::string> ports = Sim({"--baud", "0", "--expected-image", expected}, 2);
    std::string sha = "7bb59224c3ad7c1db8b3609b8efc848d31ee3058e8b076ef539ea8aa8b4301ea";
    StationProcess station;
    ASSERT_TRUE(
        StartStation({"--loop", "--expect-sha256", sha, "--json", "r.json", "burn", "image.bin", ports[0], ports[1]},
                     dir, "\n", &station));
    ASSERT_TRUE(WaitForOutput(&station, "  reading UID\n", 10000)) << station.out;
    ASSERT_TRUE(
        WriteWholeFile(image, ImageBytes(6144, 0x20030000, 0x20050041, [](size_t i) { return uint8_t(i * 3); })));
    EXPECT_EQ(FinishStation(&station, 60000), 2) << station.out;
    EXPECT_TRUE(Contains(station.out, "2 passed, 0 failed, 0 stopped")) << station.out;
    EXPECT_FALSE(Contains(station.out, "round 2")) << station.out;
    EXPECT_TRUE(Contains(ReadWholeFile(dir + "/stderr.txt"), ", not the expected " + sha));
    std::vector<nlohmann::json> lines = JsonLines(dir + "/r.json");
    ASSERT_EQ(lines.size(), 2u);
    for (const nlohmann::json &line : lines) {
        EXPECT_EQ(line["result"], "PASS") << line;
        EXPECT_EQ(line["image_sha256"], sha);
        EXPECT_EQ(line["image_bytes"], 6144);
    }
    EXPECT_EQ(ReadWholeFile(dir + "/varnline-logs/images/" + sha + ".bin"), original);
}

// ELF and Intel HEX files as firmware builds write them are burnt as the
// raw image they hold: the round's copy is that image, and so is what
// VarnSim receives.
TEST_F(StationE2E, FirmwareFilesBurnAsTheirRawImage)
{
    const std::string raw = ReadWholeFile(image);
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    const std::string sha = "7bb59224c3ad7c1db8b3609b8efc848d31ee3058e8b076ef539ea8aa8b4301ea";
    const struct {
        const char *file;
        std::vector<uint8_t> contents;
    } cases[] = {
        {"firmware.elf", ElfFileOf(bytes, 0x20050000, 0x20050041)},
        {"firmware.hex", HexFileOf(bytes, 0x20050000, 0x20050041)},
    };
    std::vector<std::string> ports = Sim({"--baud", "0", "--expected-image", image});
    for (const auto &one : cases) {
        SCOPED_TRACE(one.file);
        ASSERT_TRUE(WriteWholeFile(dir + "/" + one.file, one.contents));
        StationProcess station;
        ASSERT_TRUE(
            StartStation({"--expect-sha256", sha, "--json", "r.json", "burn", one.file, ports[0]}, dir, "", &station));
        EXPECT_EQ(FinishStation(&station, 60000), 0) << station.out;
        EXPECT_EQ(ReadWholeFile(dir + "/varnline-logs/images/" + sha + ".bin"), raw);
        nlohmann::json record = JsonLines(dir + "/r.json").back();
        EXPECT_EQ(record["result"], "PASS") << record;
        EXPECT_EQ(record["image_bytes"], 6144);
    }
    // A firmware file whose entry lies outside its first page is refused
    // before any board starts.
    ASSERT_TRUE(WriteWholeFile(dir + "/elsewhere.elf", ElfFileOf(bytes, 0x20040000, 0x20050041)));
    StationProcess refused;
    ASSERT_TRUE(StartStation({"burn", "elsewhere.elf", ports[0]}, dir, "", &refused));
    EXPECT_EQ(FinishStation(&refused, 20000), 2) << refused.out;
    EXPECT_TRUE(Contains(ReadWholeFile(dir + "/stderr.txt"), "entry page")) << ReadWholeFile(dir + "/stderr.txt");
}

// --json -: the records on standard output, one line a board, and the
// screen on standard error; --opt=value works as --opt value.
TEST_F(StationE2E, JsonToStandardOutputAndTheScreenApart)
{
    std::vector<std::string> ports = Sim({"--baud", "0"}, 3);
    std::string out;
    EXPECT_EQ(RunStation({"--json=-", "--log-dir=logs", "uid", ports[0], ports[1], ports[2]}, dir, &out), 0) << out;
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    for (const std::string &line : lines)
        EXPECT_EQ(nlohmann::json::parse(line)["result"], "PASS") << line;
    std::string screen = ReadWholeFile(dir + "/stderr.txt");
    EXPECT_TRUE(Contains(screen, "3 passed, 0 failed, 0 stopped; logs in logs/")) << screen;
    EXPECT_TRUE(Contains(screen, "  reading UID\n")) << screen;
}

}  // namespace
