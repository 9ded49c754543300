// The worker: one process per board, started by VarnLine itself. It loads
// the library, works on one port and reports its results to the parent.
#pragma once

// The first argument that makes VarnLine a worker.
constexpr char kWorkerFlag[] = "--worker";

// argv: VarnLine --worker burn|uid RUN_DIR PORT [IMAGE]. The exit status
// says only whether the worker ran; results go out as reports.
int RunWorker(int argc, char **argv);
