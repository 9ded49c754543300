// Win32 side of the station's files: GetFileType for the kind,
// LockFileEx for appends.
#include <windows.h>

#include "file_lock.h"
#include "station_files.h"

namespace {

// Another station holds the lock only for one write.
constexpr int kLockTimeoutMs = 10000;

// Turns a system error code into words that fit inside a longer message. IGNORE_INSERTS is needed
// because no arguments are passed for placeholders in the system's text.
std::string Reason(DWORD error)
{
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    // System messages usually end in a full stop and a line break, which would split the one-line
    // error.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        --length;
    return length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
}

// A named pipe or a device is refused before anything waits on it.
HANDLE OpenRegular(const std::string &path, DWORD access, DWORD disposition, std::string *error)
{
    // Sharing for reading and writing lets several stations hold the results file open at once;
    // the lock, not the open, puts their writes in turn. A directory fails here, since CreateFileA
    // opens one only with a backup flag that is not given.
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = Reason(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *error = "not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

bool StationReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<uint8_t> *bytes, std::string *error)
{
    HANDLE file = OpenRegular(path, GENERIC_READ, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    // Refused by its size before any reading. The loop below checks again as the bytes come in.
    if (!GetFileSizeEx(file, &size) || uint64_t(size.QuadPart) > maxBytes) {
        *error = std::to_string(uint64_t(size.QuadPart)) + " bytes, more than the limit of " +
                 std::to_string(maxBytes) + " (--max-image)";
        CloseHandle(file);
        return false;
    }
    bytes->clear();
    char buffer[65536];
    DWORD got = 0;
    // Keeps a read error apart from an excess of bytes, so that the size message does not replace
    // the system's reason.
    bool failed = false;
    // The file may grow while it is read: never past the limit.
    while (bytes->size() <= maxBytes) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            failed = true;
            *error = Reason(GetLastError());
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            break;
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    CloseHandle(file);
    if (!failed && bytes->size() > maxBytes) {
        *error = "more than the limit of " + std::to_string(maxBytes) + " bytes (--max-image)";
        failed = true;
    }
    return !failed;
}

// OPEN_ALWAYS creates a missing file, which then stays behind empty; the first StationAppendWhole
// still writes the header to it.
bool StationCanAppend(const std::string &path, std::string *error)
{
    HANDLE file = OpenRegular(path, GENERIC_WRITE, OPEN_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The lock is taken before the size is read and held until the handle is closed, so both the
// choice of header and the length to cut back to stay right among stations using the same lock.
bool StationAppendWhole(const std::string &path, const std::string &header, const std::string &text, std::string *error)
{
    HANDLE file = OpenRegular(path, GENERIC_WRITE, OPEN_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!RuntimeLockFileWithin(reinterpret_cast<LockableFile>(file), kLockTimeoutMs)) {
        *error = "the file stays locked by another program";
        CloseHandle(file);
        return false;
    }
    LARGE_INTEGER size = {}, zero = {};
    // The handle is not opened in append mode, so the position must be moved to the end, and only
    // under the lock: an end found earlier could be overwritten after another station's write.
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, zero, nullptr, FILE_END)) {
        *error = Reason(GetLastError());
        CloseHandle(file);
        return false;
    }
    std::string whole = size.QuadPart == 0 ? header + text : text;
    DWORD written = 0;
    bool complete = WriteFile(file, whole.data(), DWORD(whole.size()), &written, nullptr) && written == whole.size();
    if (!complete) {
        *error = written == 0 ? Reason(GetLastError())
                              : "only " + std::to_string(written) + " of " + std::to_string(whole.size()) +
                                    " bytes written (disk full?)";
        // SetEndOfFile cuts at the current position, so that is first put back to the old length:
        // with 30 of 50 bytes written to a file of 120, the file goes from 150 back to 120.
        if (written > 0 && (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file)))
            *error += "; cutting back the partial line failed: " + Reason(GetLastError());
    }
    CloseHandle(file);  // also lets the lock go
    return complete;
}

// Creates each parent in turn and ignores failures, since a folder may already exist; the
// attributes at the end decide. In "C:\logs\r1" the separator after the colon is skipped because
// "C:" is no folder to create, then "C:\logs" and the whole path are made.
bool StationMakeDirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && path[i - 1] != ':')
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool StationPathExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void StationRemoveEmptyDir(const std::string &path)
{
    RemoveDirectoryA(path.c_str());
}

std::string StationAbsolutePath(const std::string &path)
{
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a length not below the
    // buffer's is a failure, and the path is returned as given.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

bool StationChangeDir(const std::string &path)
{
    return SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string StationProgramDir(const char *argv0)
{
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer's means the path was cut short. argv0 is used then, and it may
    // have no folder part, which gives ".".
    std::string self = length > 0 && length < sizeof path ? std::string(path, length) : std::string(argv0);
    size_t slash = self.find_last_of("\\/");
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// Writes a file beside the target and moves it over path only when it is complete, so a failed
// write leaves the old file as it was. The process id in the name keeps two stations from sharing
// a partial file.
bool StationWriteFileWhole(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    std::string partial = path + ".partial-" + std::to_string(GetCurrentProcessId());
    // Share mode 0: no other program can open the partial file while it is being written.
    HANDLE file =
        CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = Reason(GetLastError());
        return false;
    }
    DWORD written = 0;
    // Flushed to the disk before the move, so that the final name is not given to data still
    // waiting in the cache.
    bool whole = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
                 FlushFileBuffers(file);
    // Taken before CloseHandle, which may change the last error; used only when the write or flush
    // failed.
    DWORD writeError = GetLastError();
    // Must come before the move, because a handle that shares nothing would block the renaming.
    CloseHandle(file);
    // Without the replace flag the move fails whenever path already exists.
    if (!whole || !MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = Reason(whole ? GetLastError() : writeError);
        DeleteFileA(partial.c_str());
        return false;
    }
    return true;
}
