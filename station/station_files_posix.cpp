// POSIX side of the station's files: open without blocking, fstat for the
// kind, flock for appends.
#include "file_lock.h"
#include "station_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Another station holds the lock only for one write.
constexpr int kLockTimeoutMs = 10000;

std::string Reason(int error)
{
    return std::strerror(error);
}

// Opened without waiting: a FIFO with no other end would block the open.
int OpenRegular(const std::string &path, int flags, std::string *error)
{
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started later. The mode counts only when O_CREAT makes
    // the file, and the umask still applies.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // A write-only, non-blocking open of a FIFO without a reader fails with ENXIO, so the kind is
    // already known here.
    if (fd < 0 && errno == ENXIO) {
        *error = "not a regular file";
        return -1;
    }
    if (fd < 0) {
        *error = Reason(errno);
        return -1;
    }
    struct stat info;
    // Asks the open descriptor and not the path, so the answer is about the very file that will be
    // used, even if the name is changed meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return -1;
    }
    return fd;
}

}  // namespace

bool StationReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<uint8_t> *bytes, std::string *error)
{
    int fd = OpenRegular(path, O_RDONLY, error);
    if (fd < 0)
        return false;
    struct stat info;
    // The size is checked first so that a file known to be too large costs no reading.
    if (fstat(fd, &info) != 0 || uint64_t(info.st_size) > maxBytes) {
        *error = std::to_string(uint64_t(info.st_size)) + " bytes, more than the limit of " + std::to_string(maxBytes) +
                 " (--max-image)";
        close(fd);
        return false;
    }
    bytes->clear();
    // Each read adds at most 65536 bytes, so *bytes can pass maxBytes by no more than one buffer.
    // The check after the loop turns that excess into a failure.
    uint8_t buffer[65536];
    ssize_t got;
    // The file may grow while it is read: never past the limit.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && bytes->size() <= maxBytes)
        bytes->insert(bytes->end(), buffer, buffer + got);
    // Saved before close, which may change errno. It means something only when got is negative.
    int readError = errno;
    close(fd);
    if (got < 0) {
        *error = Reason(readError);
        return false;
    }
    if (bytes->size() > maxBytes) {
        *error = "more than the limit of " + std::to_string(maxBytes) + " bytes (--max-image)";
        return false;
    }
    return true;
}

// A file created here stays behind empty. StationAppendWhole still puts the header first, because
// it goes by the size and not by who created the file.
bool StationCanAppend(const std::string &path, std::string *error)
{
    int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, error);
    if (fd < 0)
        return false;
    if (close(fd) != 0) {
        *error = Reason(errno);
        return false;
    }
    return true;
}

// The order is open, lock, measure, write, and the lock is held until the close, so the measured
// length stays right among programs that take the same lock.
bool StationAppendWhole(const std::string &path, const std::string &header, const std::string &text, std::string *error)
{
    int fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, error);
    if (fd < 0)
        return false;
    if (!RuntimeLockFileWithin(fd, kLockTimeoutMs)) {
        *error = "the file stays locked by another program";
        close(fd);
        return false;
    }
    // Measured only under the lock: otherwise two stations could both see an empty file and both
    // write the header.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = Reason(errno);
        close(fd);
        return false;
    }
    std::string whole = info.st_size == 0 ? header + text : text;
    ssize_t written = write(fd, whole.data(), whole.size());
    bool complete = written == ssize_t(whole.size());
    if (!complete) {
        *error = written < 0 ? Reason(errno)
                             : "only " + std::to_string(written) + " of " + std::to_string(whole.size()) +
                                   " bytes written (disk full?)";
        // Cuts back to the length measured before the write: if 30 of 50 bytes went into a file of
        // 120, it shrinks from 150 to 120.
        if (written > 0 && ftruncate(fd, info.st_size) != 0)
            *error += "; cutting back the partial line failed: " + Reason(errno);
    }
    close(fd);  // also lets the lock go
    return complete;
}

// For "a/b/c" it makes "a", "a/b" and "a/b/c". The mkdir results are ignored because an existing
// folder is a normal case; the stat at the end decides. The search starts at 1 to pass over a
// leading slash.
bool StationMakeDirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
    mkdir(path.c_str(), 0777);
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool StationPathExists(const std::string &path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &info) == 0;
}

void StationRemoveEmptyDir(const std::string &path)
{
    rmdir(path.c_str());
}

std::string StationAbsolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

bool StationChangeDir(const std::string &path)
{
    return chdir(path.c_str()) == 0;
}

// Where /proc/self/exe cannot be resolved, argv0 is joined to the current directory, so a relative
// argv0 has to be looked up before StationChangeDir.
std::string StationProgramDir(const char *argv0)
{
    char resolved[PATH_MAX];
    std::string self = realpath("/proc/self/exe", resolved) != nullptr ? resolved : StationAbsolutePath(argv0);
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool StationWriteFileWhole(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    // Beside the target, so the rename stays within one file system; the process id keeps two
    // stations from sharing a partial file.
    std::string partial = path + ".partial-" + std::to_string(getpid());
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = Reason(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            break;
        done += size_t(written);
    }
    int writeError = errno;
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose contents never reached the disk.
    bool whole = done == bytes.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !whole || rename(partial.c_str(), path.c_str()) != 0) {
        *error = Reason(whole ? errno : writeError);
        unlink(partial.c_str());
        return false;
    }
    return true;
}
