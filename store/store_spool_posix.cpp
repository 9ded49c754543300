// Spool files on POSIX: append with O_APPEND under flock, fsync, and a
// short write cut back so that no half line is left.
#include "store_spool.h"

#include "file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kLockTimeoutMs = 2000;

// Opens path for appending, locked, and still the file of that name (a
// sender may have removed it between our open and our lock).
int OpenLockedForAppend(const std::string &path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        struct stat st {};
        if (RuntimeLockFileWithin(fd, kLockTimeoutMs) && fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        close(fd);
    }
    return -1;
}

bool WriteAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SpoolAppend(const std::string &folder, const std::string &round_uuid, const std::string &line, std::string *error)
{
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = folder + "/" + round_uuid + ".jsonl";
    const int fd = OpenLockedForAppend(path);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat before {};
    fstat(fd, &before);
    const bool ok = WriteAll(fd, line + "\n") && fsync(fd) == 0;
    if (!ok) {
        *error = path + ": " + std::strerror(errno);
        if (ftruncate(fd, before.st_size) != 0)
            *error += " (and the part written could not be taken back)";
    }
    close(fd);
    return ok;
}

bool SpoolTake(const std::string &path, const std::function<bool(const std::vector<std::string> &)> &send,
               std::string *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return errno == ENOENT;  // sent meanwhile by another station
    }
    if (!RuntimeLockFileWithin(fd, kLockTimeoutMs)) {
        *error = path + ": held by another process";
        close(fd);
        return false;
    }
    std::string content;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            content.append(buffer, static_cast<size_t>(n));
    struct stat st {};
    fstat(fd, &st);
    std::vector<std::string> lines;
    // Only whole lines: a line without its end was never finished.
    size_t start = 0;
    for (size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    bool ok = st.st_nlink == 0 || send(lines);
    if (ok && st.st_nlink > 0 && unlink(path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

std::vector<std::string> SpoolFiles(const std::string &folder)
{
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const auto ends_with = [&](const std::string &end) {
            return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        // Records the database refused by themselves are kept apart, not resent.
        if (ends_with(".jsonl") && !ends_with(kSpoolRefusedSuffix))
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}
