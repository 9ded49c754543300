// Runs the VarnSim program as a child process, for the tests and the
// benchmarks over real pseudo-terminals.
#pragma once

#include <string>
#include <vector>

struct VarnSimProcess {
    int pid;
    std::vector<std::string> ports;  // slave path of each port, in order
};

// Starts VarnSim with args and waits (bounded) for its portCount port lines.
// On failure nothing is left running and out->pid is -1.
bool StartVarnSim(const std::vector<std::string> &args, int portCount, VarnSimProcess *out);
// SIGTERM, a bounded wait, then SIGKILL if it is still there.
void StopVarnSim(VarnSimProcess *p);
// Path of the VarnSim program this build made.
const char *VarnSimPath();
