// One pseudo-terminal that carries a target's serial line (or a serial
// device, see serial_device.h), and the real clock VarnSim paces it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PtyLine {
    int master = -1;
    int slave = -1;  // kept open so the master never sees a hang-up; -1 for a device
    std::string slavePath;
    std::string link;             // symbolic link made to slavePath, or empty
    std::vector<uint8_t> unsent;  // due but not yet taken by the terminal
    bool gone = false;            // a read found the line hung up or failed
};

// Opens a raw pseudo-terminal with a non-blocking master.
bool PtyOpen(PtyLine *line, std::string *error);
// Makes path a symbolic link to the slave; an old link there is replaced.
bool PtyLink(PtyLine *line, const std::string &path, std::string *error);
void PtyClose(PtyLine *line);

// Bytes the terminal holds that the host has not read yet; for a device, the
// bytes not yet sent on the wire.
size_t PtyUnread(const PtyLine *line);
// Reads what the host wrote, without blocking; returns the count. Sets gone
// when the line hung up or failed.
size_t PtyReadHost(PtyLine *line, uint8_t *buffer, size_t capacity);
// Writes data (after anything still unsent) in one call where the terminal
// takes it; keeps the rest, up to a bound, for the next call.
void PtySend(PtyLine *line, const uint8_t *data, size_t count);

uint64_t MonotonicUs();
// Sleeps until the monotonic clock reads deadlineUs.
void SleepUntilUs(uint64_t deadlineUs);
// Timer slack of this thread down to the least, for byte-accurate pacing.
void TightenTimerSlack();
