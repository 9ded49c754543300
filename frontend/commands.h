// The command line of VarnCmd: one command on one port, or the All job.
#pragma once

#include <cstdint>

// Runs the command line with the library bound and returns the exit code.
// All never returns.
int32_t RunCommandLine(int argc, char **argv);
