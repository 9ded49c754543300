// VarnLine's store commands: db init, sync, history, rounds and yield.
// argv[0] is the command's name ("db", "sync", "history", "rounds",
// "yield"). Returns the exit status: 0 done, 1 no match or the database
// failed, 2 a usage error.
#pragma once

int RunStoreCommand(int argc, char **argv);
