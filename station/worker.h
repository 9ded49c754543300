// The worker: one process per board (VarnLineWorker), started by VarnLine.
// It loads the library, works on one port and reports its results to the
// parent (worker_protocol.h).
#pragma once

// argv as worker_protocol.h's WorkerArguments. The exit status says only
// whether the worker ran; results go out as reports.
int RunWorker(int argc, char **argv);
