// A chip model behind a simulated serial device, opened through OpenUart,
// with the helpers the burn, UID and memory tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VarnLink.h"
#include "chip_model.h"
#include "platform_sim.h"

struct SimTarget {
    ChipModel *chip = nullptr;
    std::string path;
    PortHandle port = -1;
};

// Creates the model, registers its device under a fresh path and opens it.
// wrap, when given, stands between the platform and the model's peer.
void OpenSimTarget(const ChipConfig &config, SimTarget *target);
void OpenSimTargetWrapped(const ChipConfig &config, SimTarget *target, SimPeer (*wrap)(SimPeer inner, void *context),
                          void *context);
void CloseSimTarget(SimTarget *target);

// One line per wire message: "E" enter debug, "R addr words", "W addr value"
// for one word, "W addr n=bytes" for a block, "T text" with \r and \n escaped.
std::string DescribeEvent(const WireEvent &event);
std::vector<std::string> DescribeWire(const std::vector<WireEvent> &events);

// Splits captured console output into its messages, each without the time
// stamp in front; returns false when something other than a stamped line
// appears.
bool SplitLogMessages(const std::string &output, std::vector<std::string> *messages);

// Index of the first event at or after start matching the description; -1 if none.
int FindEvent(const std::vector<WireEvent> &events, const std::string &description, int start = 0);
// Milliseconds between two events.
double GapMs(const WireEvent &from, const WireEvent &to);
