// What the Win32 platform layer keeps beyond platform.h, for its checks.
#pragma once

// The 1 ms timer resolution is held while any port is open.
struct Win32TimerPeriodCounts {
    int openPorts;
    int raises;    // timeBeginPeriod calls
    int restores;  // timeEndPeriod calls
};
Win32TimerPeriodCounts Win32TimerPeriod();
