// Helpers shared by the foundation tests: a fresh working directory with
// the library set up in it, the files under a directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "load_time_setup.h"
#include "test_support.h"

// A fresh directory made current, the library set up again inside it so
// that its log directory is the test's own.
struct WorkDir {
    std::string previous;
    std::string path;
};

inline void WorkDirEnter(WorkDir *dir)
{
    char buffer[4096];
    dir->previous = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    dir->path = MakeTempDir("/tmp/varn-foundation-");
    if (chdir(dir->path.c_str()) != 0)
        std::abort();
    LibraryAttach();
}

inline void WorkDirLeave(WorkDir *dir)
{
    if (chdir(dir->previous.c_str()) != 0)
        std::abort();
    RemoveTree(dir->path);
}

// Every regular file under dir, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string &dir)
{
    std::vector<std::string> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), dir).string());
    std::sort(files.begin(), files.end());
    return files;
}
