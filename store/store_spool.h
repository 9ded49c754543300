// Spool files: one per round, "varnline-spool/<round uuid>.jsonl", one
// record a line. A line is written whole and synced, or not at all; a file
// is read and removed under a lock, so a record appended meanwhile by the
// station is never lost.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Appended to a round's name for the records its database refused.
constexpr const char *kSpoolRefusedSuffix = ".refused.jsonl";

bool SpoolAppend(const std::string &folder, const std::string &round_uuid, const std::string &line, std::string *error);
// Calls send with the file's lines; removes the file when send returns true.
// False when the file cannot be read or locked within a few seconds.
bool SpoolTake(const std::string &path, const std::function<bool(const std::vector<std::string> &)> &send,
               std::string *error);
// The spool files in folder, sorted by name.
std::vector<std::string> SpoolFiles(const std::string &folder);
