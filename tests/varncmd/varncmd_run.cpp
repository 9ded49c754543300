#include "varncmd_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int kPollMs = 20;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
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
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const int out = open(run->stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(run->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    run->pid = (out < 0 || err < 0) ? -1 : fork();
    if (run->pid == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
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
    const long long deadline = NowMs() + timeoutMs;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(run.pid, &status, WNOHANG)) == 0 && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (done == 0)
        KillVarnCmd(&run);
    else if (done == run.pid && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    result.output = ReadWholeFile(run.stdoutPath);
    result.errors = ReadWholeFile(run.stderrPath);
    return result;
}

bool WaitForOutput(const VarnCmdRun &run, bool (*done)(const std::string &output), int timeoutMs, std::string *output)
{
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        *output = ReadWholeFile(run.stdoutPath);
        if (done(*output))
            return true;
        if (NowMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool StillRunning(const VarnCmdRun &run)
{
    int status = 0;
    return run.pid > 0 && waitpid(run.pid, &status, WNOHANG) == 0;
}

void KillVarnCmd(VarnCmdRun *run)
{
    if (run->pid <= 0)
        return;
    kill(run->pid, SIGKILL);
    int status = 0;
    waitpid(run->pid, &status, 0);
    run->pid = -1;
}

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        count++;
    return count;
}

std::string Normalised(std::string text, const std::vector<std::pair<std::string, std::string>> &names)
{
    std::string stamped;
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
    for (const auto &name : byLength)
        ReplaceAll(&stamped, name.first, name.second);
    return stamped;
}
