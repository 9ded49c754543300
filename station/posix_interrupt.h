// Between the POSIX process and console files: the pipe the signal
// handlers write a byte to, so that a wait for the operator ends too.
#pragma once

// The read end; -1 before StationCatchInterrupt.
int PosixInterruptFd();
