// VarnCmd's command line run in-process, with the library's simulated
// platform bound in place of the shared library: a chip model behind a
// simulated device, on this thread's virtual clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"

struct SimCommandRun {
    int32_t code;
    std::string output;  // stdout while the command ran
    uint64_t elapsedUs;  // on this thread's virtual clock
};

// Points VarnCmd's bound entry points at the statically linked library.
void BindSimulatedLibrary();

// A device path served by a fresh chip model with config; every "PORT" in
// args is replaced by it. The model is destroyed afterwards.
SimCommandRun RunCommandOnSimChip(const ChipConfig &config, std::vector<std::string> args);
