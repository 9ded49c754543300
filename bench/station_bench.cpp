// VarnLine against VarnSim paced at 1 Mbaud: wall time of 1, 10 and 32
// boards against one, host CPU per board, peak memory of the whole station
// (VarnLine and its workers), and the download's share of the 1 Mbaud 8N1
// ceiling; then a 32-board round with the results store on (SQLite, and
// PostgreSQL when a --db URI is given as the argument) against --db none,
// medians of alternating runs. Prints its figures; it is not a test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "phases.h"
#include "varnsim_launcher.h"

namespace {

constexpr int kMaxBoards = 32;
constexpr size_t kImageBytes = 65536;
// How often the station's memory is sampled while it runs.
constexpr int kSampleMs = 20;

double NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// field must include its colon. atol skips the blanks and stops at the unit, so "VmRSS:    5120
// kB" gives 5120. The result is 0 if the process has gone or has no such line, so a process that
// ends during a sample just adds nothing.
long StatusField(pid_t pid, const char *field)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE *file = std::fopen(path.c_str(), "r");
    long value = 0;
    char line[256];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            value = std::atol(line + std::strlen(field));
    if (file != nullptr)
        std::fclose(file);
    return value;
}

// Proportional set size: shared pages split among the processes using them.
long PssKb(pid_t pid)
{
    // smaps_rollup holds the sums over all mappings of the process, which spares adding them up
    // one by one. If it cannot be opened the result is 0.
    std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    std::FILE *file = std::fopen(path.c_str(), "r");
    long value = 0;
    char line[256];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, "Pss:", 4) == 0)
            value = std::atol(line + 4);
    if (file != nullptr)
        std::fclose(file);
    return value;
}

// The station and its workers: pid and every process whose parent it is.
std::vector<pid_t> StationProcesses(pid_t station)
{
    // Goes one level deep: a child of a worker would not be found.
    std::vector<pid_t> pids = {station};
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc != nullptr ? readdir(proc) : nullptr) {
        // atoi gives 0 for names such as "self" or "meminfo", which drops the entries that are not
        // processes.
        pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && StatusField(pid, "PPid:") == station)
            pids.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return pids;
}

// The peaks are sums over the station's processes in one sample, in kB. status is the station's
// exit code, or -1 if it did not start or did not exit by itself.
struct RunFigures {
    double wallMs = 0;
    double cpuMs = 0;
    long peakRssKb = 0;
    long peakPssKb = 0;
    int status = -1;
};

// RUSAGE_CHILDREN covers only children that have ended and been waited for, together with the
// descendants they waited for. A VarnSim that is still running adds nothing, so the difference
// across a run is the station's own CPU time.
double CpuMsOfChildren()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

RunFigures RunStation(const std::string &dir, const std::vector<std::string> &ports, int boards,
                      const std::vector<std::string> &options = {})
{
    RunFigures figures;
    // Taken before the start, since the counter keeps growing over the runs of this process.
    double cpuBefore = CpuMsOfChildren();
    double start = NowMs();
    ChildCommand command;
    command.program = VARNLINE_PATH;
    command.args = options;
    // options are placed ahead of the burn command, and the boards' ports come last. ports must
    // hold at least boards entries. The log folder and the image are relative names, meant for
    // dir.
    command.args.insert(command.args.end(), {"--log-dir", "logs", "burn", "image.bin"});
    command.args.insert(command.args.end(), ports.begin(), ports.begin() + boards);
    command.dir = dir;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    command.stdoutFd = null;
    const int pid = StartChild(command);
    if (null >= 0)
        close(null);
    int raw = 0;
    // The wait is also the pause between samples. A peak shorter than that pause can be missed,
    // and the sampling itself stretches the interval a little.
    while (pid > 0 && !WaitChild(pid, kSampleMs, &raw)) {
        long rss = 0, pss = 0;
        for (pid_t process : StationProcesses(pid)) {
            rss += StatusField(process, "VmRSS:");
            pss += PssKb(process);
        }
        // Each peak is kept by itself, so the two may come from different moments of the run.
        figures.peakRssKb = std::max(figures.peakRssKb, rss);
        figures.peakPssKb = std::max(figures.peakPssKb, pss);
    }
    figures.wallMs = NowMs() - start;
    // Must follow the successful wait: before that the station's time is not yet in the counter.
    figures.cpuMs = CpuMsOfChildren() - cpuBefore;
    figures.status = pid > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return figures;
}

// "hh:mm:ss:mmm    message" as milliseconds of the day; -1 if not one.
double StampMs(const char *line)
{
    // Reads 01:02:03:004 as ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    int h, m, s, ms;
    if (std::sscanf(line, "%2d:%2d:%2d:%3d    ", &h, &m, &s, &ms) != 4)
        return -1;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// From a board's log: the last line before the download (the second
// DHCSR read after the reset) to the first PC read after it, less the
// library's settle pause.
double DownloadMs(const std::string &log)
{
    std::FILE *file = std::fopen(log.c_str(), "r");
    char line[512];
    double before = -1, after = -1;
    // Only matching lines raise this count, because the increment stands behind the && of the
    // search. The start is thus set at the second match alone, and the end at the first PC line
    // after it.
    int resetReads = 0;
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr)
        if (std::strstr(line, "    [R] 0xf000edf0: ") != nullptr && ++resetReads == 2)
            before = StampMs(line);
        else if (std::strstr(line, "    [R] PC: ") != nullptr && before >= 0 && after < 0)
            after = StampMs(line);
    if (file != nullptr)
        std::fclose(file);
    // With stamps 10000 and 12900 and a pause of 2000 the download took 900 ms. A log without both
    // lines gives -1.
    return before >= 0 && after >= 0 ? after - before - kSettlePauseMs : -1;
}

// Takes the logs one folder below logs. A log without a usable time is left out and does not pull
// the mean towards zero; if none is usable the result is -1.
double MeanDownloadMs(const std::string &dir)
{
    glob_t found = {};
    double sum = 0;
    int count = 0;
    if (glob((dir + "/logs/*/*.log").c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            double ms = DownloadMs(found.gl_pathv[i]);
            if (ms > 0) {
                sum += ms;
                ++count;
            }
        }
    }
    globfree(&found);
    return count > 0 ? sum / count : -1;
}

bool WriteImage(const std::string &path)
{
    std::vector<unsigned char> image(kImageBytes);
    // Two little-endian words: 0x20030000 for the stack pointer and 0x20000141 for the entry.
    const unsigned char head[8] = {0x00, 0x00, 0x03, 0x20, 0x41, 0x01, 0x00, 0x20};  // MSP, entry
    // Past the head comes a repeating pattern. As 167 is odd, it runs through all 256 byte values
    // before it repeats; byte 8 is 8 * 167 + 13 = 1349, stored as 69.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = i < 8 ? head[i] : (unsigned char)(i * 167 + 13);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // The file is closed even after a short write, and the close counts towards success because
    // buffered data may fail only then.
    return file != nullptr && std::fclose(file) == 0 && written;
}

// Sorts its own copy, so the caller's order of runs is kept. The values 3, 1, 2, 10 give (2 + 3) /
// 2 = 2.5, and an empty list gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The store on against off: each run of each store in turn, so that a
// slow moment of the machine falls on all of them alike.
void CompareStores(const std::string &dir, const std::vector<std::string> &ports, const char *postgres)
{
    constexpr int kRuns = 5;
    struct Store {
        const char *name;
        std::string db;
        std::vector<double> wallMs;
        int notPassed = 0;
    };
    // The store that is off must stay first: the ratio column divides by the median of stores[0].
    std::vector<Store> stores = {{"--db none", "none", {}, 0}, {"SQLite", "varnline.db", {}, 0}};
    if (postgres != nullptr)
        stores.push_back({"PostgreSQL", postgres, {}, 0});
    for (int run = 0; run < kRuns; ++run) {
        for (Store &store : stores) {
            RunFigures figures = RunStation(dir, ports, kMaxBoards, {"--db", store.db});
            store.wallMs.push_back(figures.wallMs);
            // A run that did not pass still puts its time into the median; the row is only marked.
            store.notPassed += figures.status != 0;
        }
    }
    std::printf("\n%d-board round, the results store on and off, median of %d alternating runs\n\n", kMaxBoards, kRuns);
    std::printf("%-12s %9s %10s %10s\n", "store", "wall s", "x off", "spread s");
    double offMs = Median(stores[0].wallMs);
    for (const Store &store : stores) {
        // The spread is the slowest run less the fastest one, a measure of how far to trust a
        // small difference in the ratio.
        auto range = std::minmax_element(store.wallMs.begin(), store.wallMs.end());
        std::printf("%-12s %9.3f %10.4f %10.3f%s\n", store.name, Median(store.wallMs) / 1000,
                    Median(store.wallMs) / offMs, (*range.second - *range.first) / 1000,
                    store.notPassed ? "  (not all passed)" : "");
    }
    if (postgres == nullptr)
        std::printf("(PostgreSQL too: station_bench postgresql://USER@HOST[:PORT]/DB)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/station_bench_XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 1;
    std::string dir = dirTemplate;
    VarnSimProcess sim;
    if (!WriteImage(dir + "/image.bin") ||
        !StartVarnSim({"--ports", std::to_string(kMaxBoards), "--lifetime", "600"}, kMaxBoards, &sim)) {
        std::fprintf(stderr, "station_bench: no image or no VarnSim\n");
        return 1;
    }
    std::printf("VarnLine burn of a %zu-byte image, VarnSim paced at 1 Mbaud\n\n", kImageBytes);
    std::printf("%7s %9s %8s %14s %13s %13s %11s %9s\n", "boards", "wall s", "x one", "CPU %/board", "RSS MiB/brd",
                "PSS MiB/brd", "download s", "of 8N1");
    double oneBoardMs = 0;
    // One board must come first, as its wall time is the divisor for the later rows.
    for (int boards : {1, 10, 32}) {
        // A folder for each board count keeps the logs apart, so that MeanDownloadMs averages this
        // run's boards alone.
        std::string runDir = dir + "/" + std::to_string(boards);
        std::string make = "mkdir -p " + runDir;
        if (std::system(make.c_str()) != 0)
            return 1;
        std::string copy = "cp " + dir + "/image.bin " + runDir + "/";
        if (std::system(copy.c_str()) != 0)
            return 1;
        RunFigures figures = RunStation(runDir, sim.ports, boards);
        if (boards == 1)
            oneBoardMs = figures.wallMs;
        double downloadMs = MeanDownloadMs(runDir);
        // At 10 bits a byte and 1 Mbaud, 65536 bytes need 655.36 ms. A download of 819.2 ms would
        // therefore be shown as 80 % of the ceiling.
        double ceilingMs = double(kImageBytes * kBitsPerByte) / double(kBaud) * 1000.0;
        // CPU is in percent of one core per board: 400 ms of CPU in a 4000 ms run of 10 boards
        // prints 1.000.
        std::printf("%7d %9.2f %8.3f %14.3f %13.2f %13.2f %11.3f %8.0f%%%s\n", boards, figures.wallMs / 1000,
                    figures.wallMs / oneBoardMs, figures.cpuMs / figures.wallMs * 100 / boards,
                    figures.peakRssKb / 1024.0 / boards, figures.peakPssKb / 1024.0 / boards, downloadMs / 1000,
                    downloadMs > 0 ? ceilingMs / downloadMs * 100 : 0.0,
                    figures.status == 0 ? "" : "  (not all passed)");
    }
    std::printf("\nRSS counts shared pages once per process, PSS shares them out; CPU is VarnLine and\n"
                "its workers together. The download runs from the last line before it to the first\n"
                "PC read after it, less the library's 2 s pause; the 8N1 ceiling is 10 bits a byte.\n");
    std::string storeDir = dir + "/store";
    std::string make = "mkdir -p " + storeDir + " && cp " + dir + "/image.bin " + storeDir + "/";
    if (std::system(make.c_str()) != 0)
        return 1;
    CompareStores(storeDir, sim.ports, argc > 1 ? argv[1] : nullptr);
    StopVarnSim(&sim);
    std::string remove = "rm -rf " + dir;
    // Once the rounds have run, the exit status tells only whether the folder was removed; boards
    // that did not pass show up in the tables.
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
