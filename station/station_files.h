// The station's files and folders: the image and the results files the
// operator names, whose kind it does not choose, the round's folders, the
// image's copy. One implementation is linked in: station_files_posix.cpp
// or station_files_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the regular file at path, at most maxBytes. A FIFO, a device or a
// directory is refused without being read or waited on; so is a file
// larger than maxBytes, before a byte of it is read. On failure *error
// says why in words.
bool StationReadRegularFile(const std::string &path, uint64_t maxBytes, std::vector<uint8_t> *bytes,
                            std::string *error);

// Opens (creating it) the regular file at path for appending and closes it
// again, to find a results file that cannot be written before any burn.
bool StationCanAppend(const std::string &path, std::string *error);

// Appends text to the regular file at path in one write, under an
// exclusive advisory lock, so that any number of stations can share the
// file; header goes first when the file is empty. A failed or short write
// is cut back to the file's old length: the file holds whole lines only.
bool StationAppendWhole(const std::string &path, const std::string &header, const std::string &text,
                        std::string *error);

// Writes bytes to path whole or not at all: a file beside it first, then
// renamed over path.
bool StationWriteFileWhole(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

// Creates path and its missing parents; true if it exists afterwards.
bool StationMakeDirs(const std::string &path);
bool StationPathExists(const std::string &path);
// Removes the directory only if it is empty.
void StationRemoveEmptyDir(const std::string &path);
std::string StationAbsolutePath(const std::string &path);
bool StationChangeDir(const std::string &path);
// The folder this program's own file is in, for finding the worker.
std::string StationProgramDir(const char *argv0);
