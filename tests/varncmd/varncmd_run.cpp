/*
 * Runs a program as a child process whose standard output and error go to two files in a given
 * directory, and gives tests the means to wait on it and compare its text. RunVarnCmd does a whole
 * run: start, bounded wait, then read both files. A test that must act while the child lives calls
 * StartVarnCmd, polls with WaitForOutput or StillRunning, and ends with KillVarnCmd. VarnCmdRun
 * carries the pid and the file paths between these calls.
 */
#include "varncmd_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int kPollMs = 20;

void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty.
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

}  // namespace

std::string MakeTestDir(const std::string &label)
{
    return MakeTempDir(testing::TempDir() + "varncmd_" + label + "_");
}

bool CopyExecutable(const std::string &from, const std::string &to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

bool StartVarnCmd(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                  VarnCmdRun *run)
{
    run->stdoutPath = dir + "/stdout.txt";
    run->stderrPath = dir + "/stderr.txt";
    // Truncation keeps an earlier run's output in the same directory from being taken for this
    // one's.
    const int out = open(run->stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(run->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildCommand command;
    command.program = program;
    command.args = args;
    command.dir = dir;
    command.stdoutFd = out;
    command.stderrFd = err;
    // If either file fails to open, nothing is started, yet the one that did open is still closed
    // below.
    run->pid = (out < 0 || err < 0) ? -1 : StartChild(command);
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    return run->pid > 0;
}

VarnCmdResult RunVarnCmd(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                         int timeoutMs)
{
    VarnCmdResult result{-1, std::string(), std::string()};
    VarnCmdRun run;
    if (!StartVarnCmd(program, args, dir, &run))
        return result;
    int status = 0;
    // A timeout or death by signal leaves exitStatus at -1; the output written until then is still
    // returned.
    if (!WaitChild(run.pid, timeoutMs, &status))
        KillVarnCmd(&run);
    else if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    result.output = ReadWholeFile(run.stdoutPath);
    result.errors = ReadWholeFile(run.stderrPath);
    return result;
}

bool WaitForOutput(const VarnCmdRun &run, bool (*done)(const std::string &output), int timeoutMs, std::string *output)
{
    const long long deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        *output = ReadWholeFile(run.stdoutPath);
        // Tested before the deadline, so even a timeout of 0 gets one read.
        if (done(*output))
            return true;
        if (MonotonicMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool StillRunning(const VarnCmdRun &run)
{
    int status = 0;
    return run.pid > 0 && !WaitChild(run.pid, 0, &status);
}

void KillVarnCmd(VarnCmdRun *run)
{
    KillChild(run->pid);
    // Makes a later StillRunning return false without waiting on a reaped pid.
    run->pid = -1;
}

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t count = 0;
    // Counts without overlap: "aa" occurs twice in "aaaa". part must not be empty.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        count++;
    return count;
}

std::string Normalised(std::string text, const std::vector<std::pair<std::string, std::string>> &names)
{
    std::string stamped;
    // Stamps go first, while their text is still untouched by the name replacements.
    for (size_t i = 0; i < text.size();) {
        if (ParseLogStamp(text, i)) {
            stamped += 'T';
            i += kLogStampSize;
        } else {
            stamped += text[i++];
        }
    }
    // Longer names first, so that /dev/pts/3 does not eat into /dev/pts/31.
    std::vector<std::pair<std::string, std::string>> byLength = names;
    std::sort(byLength.begin(), byLength.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    // Later passes also search labels already put in, so a label should not contain a shorter
    // name.
    for (const auto &name : byLength)
        ReplaceAll(&stamped, name.first, name.second);
    return stamped;
}
