// POSIX side of VarnLine's platform layer: fork and pipes, poll, signals,
// termios, /dev and /sys for the port list, /proc for who holds a port.
#include "station_platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Read end first, write end second; both stay -1 until PlatformCatchInterrupt makes the pipe. The
// signal handlers write to it, and PlatformReadPipes and PlatformReadOperatorLine poll it beside
// their own descriptors. While it is -1, Wake does nothing and poll skips the negative descriptor.
int gInterruptPipe[2] = {-1, -1};
// Written in a signal handler, hence the type. Nothing clears it: after the first interrupt
// PlatformInterrupted stays true and PlatformReadOperatorLine returns -1 on each later call.
volatile sig_atomic_t gInterrupted = 0;

// A byte in the pipe wakes the wait for the workers' pipes: on an
// interrupt, and when a worker ends.
void Wake()
{
    if (gInterruptPipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(gInterruptPipe[1], &byte, 1);
        (void)ignored;
    }
}

void OnInterrupt(int)
{
    gInterrupted = 1;
    Wake();
}

void OnWorkerEnded(int)
{
    // The handler can run between a failed call and the code that reads its errno, so the write in
    // Wake must not leave its own value there.
    int saved = errno;
    Wake();
    errno = saved;
}

struct SignalName {
    int number;
    const char *name;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
};

std::string SignalText(int number)
{
    for (const SignalName &signal : kSignalNames)
        if (signal.number == number)
            return signal.name;
    // Numbers outside the table, such as real-time signals, still get a usable text: 40 becomes
    // "signal 40".
    return "signal " + std::to_string(number);
}

int Fd(OsHandle handle)
{
    return static_cast<int>(handle);
}

bool MakePipe(int (&ends)[2])
{
    // With close-on-exec set at creation, a worker started later does not inherit the pipe ends of
    // an earlier one. An inherited write end would keep the earlier worker's standard input open
    // after the parent has closed it.
    return pipe2(ends, O_CLOEXEC) == 0;
}

void CloseBoth(int (&ends)[2])
{
    // Ends that were never made are still -1 and are skipped, so this can run on pipes in whatever
    // state a failed start left them.
    for (int &fd : ends) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecWorker(const std::string &program, char **argv, int input, int output, int reports)
{
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive execv while the
    // original pipe ends close by themselves.
    dup2(input, 0);
    dup2(output, 1);
    dup2(reports, 2);
    setpgid(0, 0);  // the terminal's Ctrl-C goes to the parent only
    // An ignored signal stays ignored across execv, whereas a handler is reset to the default.
    // That is why SIGINT is ignored here, and why SIGPIPE, which PlatformCatchInterrupt ignores in
    // the parent, has to be put back.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv);
    // Reached only if execv fails; the parent then sees "exit status 127". _exit leaves alone the
    // stdio buffers copied from the parent, which exit would print a second time.
    _exit(127);
}

std::string ReadLinkText(const std::string &path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return "";
    // readlink adds no terminating zero, so the text is built from the length. An empty result
    // stands for a missing path as well as for one that is no link.
    return std::string(target, size_t(length));
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    // Empty when the path does not resolve; callers use that as their test for existence.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string FirstLineOf(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return "";
    // At most 255 characters of the line are kept. A missing file and an empty first line both
    // give "", so callers need only one check for an absent attribute.
    char line[256] = {};
    if (std::fgets(line, sizeof line, file) == nullptr)
        line[0] = '\0';
    std::fclose(file);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> DirEntries(const std::string &path)
{
    // A directory that is missing or may not be read looks empty; HoldersOf relies on this for
    // processes of other users. The order is by bytes, so ttyUSB10 comes before ttyUSB2.
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The USB device a tty hangs under: the nearest parent with idVendor.
void AddUsbDetails(const std::string &deviceDir, SerialPortInfo *port)
{
    std::string dir = deviceDir;
    // Starts at the device directory itself and climbs, e.g. from .../1-2/1-2:1.0/ttyUSB0 over
    // 1-2:1.0 to 1-2, where idVendor is. It stops at the first hit because the hub above has an
    // idVendor too. A port with no such parent within six levels keeps its USB fields empty.
    for (int up = 0; up < 6 && dir.size() > 1; ++up) {
        std::string vendor = FirstLineOf(dir + "/idVendor");
        if (!vendor.empty()) {
            port->usbId = vendor + ":" + FirstLineOf(dir + "/idProduct");
            port->serialNumber = FirstLineOf(dir + "/serial");
            std::string maker = FirstLineOf(dir + "/manufacturer");
            std::string product = FirstLineOf(dir + "/product");
            port->description = maker.empty() ? product : maker + " " + product;
            return;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
}

// The driver of the port's hardware; the serial core's own "port" and
// "ctrl" devices stand between it and the tty on newer kernels.
std::string DriverOf(const std::string &deviceDir)
{
    std::string dir = deviceDir;
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        // A directory without a driver link gives "", which counts like the two skipped names and
        // moves the search one level up.
        std::string driver = BaseName(ReadLinkText(dir + "/driver"));
        if (!driver.empty() && driver != "port" && driver != "ctrl")
            return driver;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

// The by-id and by-path links of devRoot that resolve to device.
std::vector<std::string> StableNamesOf(const std::string &devRoot, const std::string &device)
{
    std::vector<std::string> names;
    // If the device itself does not resolve, target is empty. Without the check below, each
    // dangling link would resolve to "" too and pass for a match.
    std::string target = RealPath(device);
    for (const char *kind : {"by-id", "by-path"}) {
        std::string dir = devRoot + "/serial/" + kind;
        for (const std::string &name : DirEntries(dir))
            if (!target.empty() && RealPath(dir + "/" + name) == target)
                names.push_back(dir + "/" + name);
    }
    return names;
}

std::string DevicePathOf(const std::string &portName)
{
    // A bare name such as ttyUSB0 becomes /dev/ttyUSB0; anything with a slash is taken as a path.
    return portName.find('/') != std::string::npos ? portName : "/dev/" + portName;
}

std::string GroupName(gid_t group)
{
    struct group *entry = getgrgid(group);
    // A group without an entry is shown by its number.
    return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// Other processes with an open descriptor on the device, as "pid (name)".
std::vector<std::string> HoldersOf(dev_t device)
{
    std::vector<std::string> holders;
    std::string self = std::to_string(getpid());
    for (const std::string &pid : DirEntries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::string fdDir = "/proc/" + pid + "/fd";
        for (const std::string &fd : DirEntries(fdDir)) {
            struct stat info;
            // stat follows the descriptor link to the open device. Comparing device numbers
            // instead of paths finds a holder that opened the port through another name, such as a
            // by-id link.
            if (stat((fdDir + "/" + fd).c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
                holders.push_back(pid + " (" + FirstLineOf("/proc/" + pid + "/comm") + ")");
                // One match is enough: a process with several descriptors on the port is listed
                // once.
                break;
            }
        }
    }
    return holders;
}

std::string BusyText(const std::string &path, dev_t device)
{
    std::vector<std::string> holders = HoldersOf(device);
    // An empty list does not mean the port is free: the descriptors of another user's process may
    // be unreadable, hence the wording.
    if (holders.empty())
        return "busy: " + path + " is in use by another program (not visible to this user)";
    std::string list;
    for (const std::string &holder : holders)
        list += (list.empty() ? "" : ", ") + holder;
    return "busy: " + path + " is held by process " + list;
}

}  // namespace

bool PlatformStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                         std::string *error)
{
    int input[2] = {-1, -1}, output[2] = {-1, -1}, reports[2] = {-1, -1};
    if (!MakePipe(input) || !MakePipe(output) || !MakePipe(reports)) {
        *error = std::strerror(errno);
        CloseBoth(input);
        CloseBoth(output);
        CloseBoth(reports);
        return false;
    }
    // Built before fork because the child may not allocate memory. The pointers refer to the
    // caller's strings, which outlive the call; the closing null is required by execv.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        ExecWorker(program, argv.data(), input[0], output[1], reports[1]);
    // Saved at once, since the close calls below may change errno.
    int forkError = errno;
    // The parent must give up the child's ends. If it kept the write ends of output and reports,
    // those pipes would never reach their end when the worker exits.
    close(input[0]);
    close(output[1]);
    close(reports[1]);
    if (pid < 0) {
        *error = std::strerror(forkError);
        close(input[1]);
        close(output[0]);
        close(reports[0]);
        return false;
    }
    // Only the two ends the parent reads are non-blocking, so a read in PlatformReadPipes cannot
    // stall on one worker while others wait.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    fcntl(reports[0], F_SETFL, O_NONBLOCK);
    *worker = WorkerProcess{pid, input[1], output[0], reports[0]};
    return true;
}

void PlatformKillWorker(const WorkerProcess &worker)
{
    // The check matters: kill with 0 or -1 would signal a whole group of processes instead of one.
    if (worker.process > 0)
        kill(pid_t(worker.process), SIGKILL);
}

bool PlatformWorkerEnded(const WorkerProcess &worker, std::string *how)
{
    int raw = 0;
    // waitpid collects the worker, so true comes back only once; a further call finds no such
    // child and returns false. From then on the system may reuse the pid, so PlatformReleaseWorker
    // should follow before anything can call PlatformKillWorker on this record.
    if (worker.process <= 0 || waitpid(pid_t(worker.process), &raw, WNOHANG) != pid_t(worker.process))
        return false;
    if (WIFSIGNALED(raw))
        *how = "killed by " + SignalText(WTERMSIG(raw));
    else
        *how = "exit status " + std::to_string(WEXITSTATUS(raw));
    return true;
}

void PlatformReleaseWorker(WorkerProcess *worker)
{
    worker->process = -1;
}

bool PlatformWritePipe(OsHandle pipe, const std::string &text)
{
    if (pipe < 0)
        return false;
    // A partial write counts as failure too. With SIGPIPE ignored by PlatformCatchInterrupt, a
    // pipe whose worker is gone makes write fail here instead of ending the program.
    ssize_t written = write(Fd(pipe), text.data(), text.size());
    return written == ssize_t(text.size());
}

void PlatformClosePipe(OsHandle *pipe)
{
    if (*pipe >= 0)
        close(Fd(*pipe));
    *pipe = -1;
}

void PlatformReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks)
{
    // waits keeps the order of pipes, so one index serves both and becomes PipeChunk::index; the
    // wake pipe goes last. A pipe of -1 keeps its place but is passed over by poll.
    std::vector<pollfd> waits;
    for (OsHandle pipe : pipes)
        waits.push_back(pollfd{Fd(pipe), POLLIN, 0});
    waits.push_back(pollfd{gInterruptPipe[0], POLLIN, 0});
    // A timeout and a signal during the wait both return with chunks untouched; the caller has to
    // look at PlatformInterrupted itself.
    if (poll(waits.data(), nfds_t(waits.size()), timeoutMs) <= 0)
        return;
    if (waits.back().revents != 0) {
        char drained[64];
        // Emptied completely, or the next poll would return at once for old wake bytes. The loop
        // ends because the pipe is non-blocking.
        while (read(gInterruptPipe[0], drained, sizeof drained) > 0) {
        }
    }
    for (size_t i = 0; i < pipes.size(); ++i) {
        if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[65536];
        // One read per pipe and call; what is left makes the next poll return at once. After a
        // hang-up, read still delivers the buffered bytes first, and only then 0, so a worker's
        // last lines arrive before ended is set.
        ssize_t got = read(waits[i].fd, buffer, sizeof buffer);
        if (got > 0)
            chunks->push_back(PipeChunk{i, std::string(buffer, size_t(got)), false});
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            chunks->push_back(PipeChunk{i, std::string(), true});
    }
}

void PlatformCatchInterrupt()
{
    // Made before the handlers are installed, and only once. Non-blocking also protects the
    // handlers: if the pipe is full, the wake byte is dropped, which does no harm as the waiting
    // bytes already wake poll.
    if (gInterruptPipe[0] < 0 && pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        gInterruptPipe[0] = gInterruptPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // The round ends the moment its last worker does, not a wait step later.
    struct sigaction ended = {};
    ended.sa_handler = OnWorkerEnded;
    // Interrupted reads and writes resume after a worker's end, but poll still returns early,
    // which is the wake-up wanted. SA_NOCLDSTOP leaves out workers that are merely stopped.
    ended.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&ended.sa_mask);
    sigaction(SIGCHLD, &ended, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a worker that ended is seen on its pipes
}

uint64_t PlatformRaiseOpenFileLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // The soft limit goes up to the hard one, e.g. from 1024 to 4096, which needs no privilege. If
    // that fails, the old soft limit is returned.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : uint64_t(limit.rlim_cur);
}

bool PlatformInterrupted()
{
    return gInterrupted != 0;
}

bool PlatformStdoutIsTerminal()
{
    return isatty(1) == 1;
}

bool PlatformTerminalSize(int *columns, int *rows)
{
    winsize size = {};
    if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

bool PlatformEnableTerminalControls()
{
    const char *term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") != 0;
}

void PlatformWriteStdout(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int PlatformReadOperatorLine(std::string *line)
{
    line->clear();
    for (;;) {
        // The 200 ms limit makes the loop look at gInterrupted regularly even if there is no wake
        // pipe.
        pollfd waits[2] = {{0, POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
        if (poll(waits, 2, 200) < 0 && errno != EINTR)
            return 0;
        if (gInterrupted)
            return -1;
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char c;
        // One byte at a time, so that nothing past the newline is taken from standard input and
        // lost to the next call.
        ssize_t got = read(0, &c, 1);
        // Text without a final newline still counts as a line: "ok" and then the end gives 1, and
        // the next call gives 0.
        if (got <= 0)
            return line->empty() ? 0 : 1;
        if (c == '\n')
            return 1;
        *line += c;
    }
}

int64_t PlatformMonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WallClock PlatformWallClock()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    localtime_r(&now.tv_sec, &fields);
    // tm_year counts from 1900 and tm_mon from 0. The offset is in minutes east of UTC: 7200
    // seconds become 120, and zones to the west are negative.
    return WallClock{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     int(now.tv_nsec / 1000000),
                     int(fields.tm_gmtoff / 60)};
}

bool PlatformMakeDirs(const std::string &path)
{
    // The search starts at 1 to pass over a leading slash: "/a/b/c" makes "/a", "/a/b" and then
    // the whole path. Errors are ignored because existing parents fail too; the stat at the end
    // decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
    mkdir(path.c_str(), 0777);
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformPathExists(const std::string &path)
{
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

void PlatformRemoveEmptyDir(const std::string &path)
{
    rmdir(path.c_str());
}

std::string PlatformAbsolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    // The path is only joined to the current directory, not resolved, so it need not exist.
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

bool PlatformChangeDir(const std::string &path)
{
    return chdir(path.c_str()) == 0;
}

std::string PlatformSelfPath(const char *argv0)
{
    std::string self = RealPath("/proc/self/exe");
    // The fallback depends on the current directory, so call this before PlatformChangeDir.
    return self.empty() ? PlatformAbsolutePath(argv0) : self;
}

std::vector<SerialPortInfo> ListPortsUnder(const std::string &devRoot, const std::string &sysRoot)
{
    std::vector<SerialPortInfo> ports;
    std::string classDir = sysRoot + "/class/tty";
    for (const std::string &name : DirEntries(classDir)) {
        std::string deviceDir = RealPath(classDir + "/" + name + "/device");
        if (deviceDir.empty())
            continue;  // a virtual terminal or a pseudo-terminal
        // Only a type of exactly "0" drops the port; one without a type file stays in the list.
        if (name.compare(0, 4, "ttyS") == 0 && FirstLineOf(classDir + "/" + name + "/type") == "0")
            continue;  // a legacy 8250 port the kernel lists with no UART behind it
        SerialPortInfo port;
        port.device = devRoot + "/" + name;
        port.driver = DriverOf(deviceDir);
        AddUsbDetails(deviceDir, &port);
        port.stableNames = StableNamesOf(devRoot, port.device);
        ports.push_back(port);
    }
    return ports;
}

std::vector<SerialPortInfo> PlatformListPorts()
{
    return ListPortsUnder("/dev", "/sys");
}

// Opens the device the way the library does, without changing its settings,
// to learn why the library could not.
std::string PlatformDescribeOpenFailure(const std::string &portName)
{
    std::string path = DevicePathOf(portName);
    struct stat link;
    // lstat looks at the name itself and stat below at its target, which separates a name that
    // does not exist from a link left behind by an unplugged adapter.
    if (lstat(path.c_str(), &link) != 0)
        return "missing: " + path + " does not exist (adapter unplugged, or another name?)";
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "missing: " + path + " links to " + ReadLinkText(path) + ", which is gone (adapter unplugged?)";
    if (!S_ISCHR(info.st_mode))
        return "not a serial port: " + path + " is no character device";
    // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
    // this process's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        return "no permission: " + path + " belongs to group " + GroupName(info.st_gid) +
               "; add the user to it (usermod -aG " + GroupName(info.st_gid) + " USER) and log in again";
    if (fd < 0 && errno == EBUSY)
        return BusyText(path, info.st_rdev);
    if (fd < 0 && (errno == ENXIO || errno == ENODEV || errno == ENOENT))
        return "missing: " + path + " has no device behind it (adapter unplugged?)";
    if (fd < 0)
        return "open failed: " + path + ": " + std::strerror(errno);
    bool terminal = isatty(fd) == 1;
    // The port can open and still be taken: a lock held by another program makes the non-blocking
    // flock fail. A lock gained here goes away with the close below.
    bool locked = terminal && flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    if (!terminal)
        return "not a serial port: " + path + " is no terminal device";
    if (locked)
        return BusyText(path, info.st_rdev);
    return "open failed: " + path + " opens now; it was busy for a moment or the name was refused";
}

WatchEvent PlatformWatch(int32_t port, int timeoutMs)
{
    // No events asked on the port: poll reports a hang-up all the same.
    pollfd waits[2] = {{0, POLLIN, 0}, {port, 0, 0}};
    int count = port >= 0 ? 2 : 1;
    if (poll(waits, nfds_t(count), timeoutMs) <= 0)
        return WatchEvent::Nothing;
    // A lost line is reported ahead of a stop request; unread input stays there for the next call.
    if (count == 2 && (waits[1].revents & (POLLHUP | POLLERR)) != 0)
        return WatchEvent::LineLost;
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return WatchEvent::Nothing;
    char buffer[64];
    // What the line says is not examined: any bytes mean stop. End of input or a read error means
    // the parent's end of the pipe is gone.
    return read(0, buffer, sizeof buffer) > 0 ? WatchEvent::StopRequested : WatchEvent::ParentGone;
}

void PlatformWriteReport(const std::string &text)
{
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

void PlatformExitNow(int status)
{
    // Ends all threads at once without running exit handlers or static destructors; text still in
    // stdio buffers is not written.
    _exit(status);
}
