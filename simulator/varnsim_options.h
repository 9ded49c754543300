// VarnSim's command line: how many targets, where to serve them, how long to
// serve, and every knob of the chip model.
#pragma once

#include <string>
#include <vector>

#include "chip_model.h"

constexpr int kMaxPorts = 32;

struct SimOptions {
    int ports = 1;
    bool portsGiven = false;
    std::vector<std::string> devices;  // serial devices served instead of pseudo-terminals
    std::vector<std::string> links;    // one per port, in order
    double lifetimeSeconds = 0;        // 0: until a signal
    std::string recordPath;
    ChipConfig chip;
    bool uidGiven = false;  // --uid; otherwise the process id goes into the default
    bool help = false;
    bool version = false;
};

// False with a one-line message in *error when the command line is not usable.
bool ParseSimOptions(int argc, char **argv, SimOptions *options, std::string *error);
// The default UID of a process: the model's, with bytes 10 to 13 the process
// id (most significant first), so that VarnSim processes started separately
// do not hand out the same UIDs. The port number is added to byte 15.
void PutProcessIdInUid(uint32_t processId, uint8_t *uid);
// The --help text, made from the same table the parser reads.
std::string SimUsage();
