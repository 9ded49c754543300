// Waiting for the operator's Ctrl-C or the service manager's stop.
#pragma once

// Call before any thread starts, so every thread leaves the signals to the
// waiter.
void BlockStopSignals();
// Returns when SIGINT or SIGTERM arrives.
void WaitForStopSignal();
