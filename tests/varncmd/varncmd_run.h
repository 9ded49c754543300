// Runs VarnCmd as a child process in a directory of the test's own, with its
// standard output and error in files there.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

// A fresh directory under the test temp dir; removed with RemoveTree.
std::string MakeTestDir(const std::string &label);
bool CopyExecutable(const std::string &from, const std::string &to);

struct VarnCmdRun {
    int pid;
    std::string stdoutPath;
    std::string stderrPath;
};

// Starts program with args in dir. False if it could not be started.
bool StartVarnCmd(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                  VarnCmdRun *run);

struct VarnCmdResult {
    int exitStatus;  // -1: killed or still running at the deadline
    std::string output;
    std::string errors;
};

// Runs program to its end, killing it at the deadline.
VarnCmdResult RunVarnCmd(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                         int timeoutMs);

// Polls the output until done(output) holds or the deadline passes; returns
// the last output read.
bool WaitForOutput(const VarnCmdRun &run, bool (*done)(const std::string &output), int timeoutMs, std::string *output);
bool StillRunning(const VarnCmdRun &run);
// SIGKILL and reap.
void KillVarnCmd(VarnCmdRun *run);

size_t CountOf(const std::string &text, const std::string &part);
// Time stamps as "T", every occurrence of each name as the name's label.
std::string Normalised(std::string text, const std::vector<std::pair<std::string, std::string>> &names);
