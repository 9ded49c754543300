// VarnLine's commands that work on the results store alone: db init, sync,
// history, rounds, yield and serve. The Windows station has none of them.
#pragma once

// Whether word names one of them.
bool IsStoreSubcommand(const char *word);
// argv[0] is the command's name; returns its exit status.
int RunStoreSubcommand(int argc, char **argv);
