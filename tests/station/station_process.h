// Runs the VarnLine program for end-to-end tests and collects what it
// prints.
#pragma once

#include <string>
#include <vector>

struct StationProcess {
    int pid = -1;
    int outFd = -1;
    std::string out;  // standard output so far
    std::string errPath;
};

// Starts VarnLine with arguments in directory dir; input is what its
// standard input gives before it ends. With noInput it starts without a
// standard input at all (descriptor 0 closed).
bool StartStation(const std::vector<std::string> &arguments, const std::string &dir, const std::string &input,
                  StationProcess *station, bool noInput = false);
// Reads standard output until it holds needle or timeoutMs passes.
bool WaitForOutput(StationProcess *station, const std::string &needle, int timeoutMs);
// Reads the rest of standard output and waits for the exit status; on
// time-out the program is killed and -1 returned.
int FinishStation(StationProcess *station, int timeoutMs);
// Start, then finish within timeoutMs.
int RunStation(const std::vector<std::string> &arguments, const std::string &dir, std::string *out,
               int timeoutMs = 60000, const std::string &input = "");

const char *StationPath();
long long NowMs();
