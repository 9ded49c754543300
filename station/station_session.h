// The program from its command line to its exit status: rounds, the
// table, the results files, --loop.
#pragma once

int RunStation(int argc, char **argv);
