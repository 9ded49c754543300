// A real serial device as a target's line, in place of a pseudo-terminal.
#pragma once

#include <string>

#include "pty_line.h"

// Opens path raw at 1000000 baud 8N1, no flow control, non-blocking, and
// holds it exclusively: refused when another program holds it. DTR and RTS
// are left as the driver sets them. On success line->master is the device,
// line->slave is -1 and line->slavePath is path.
bool DeviceOpen(PtyLine *line, const std::string &path, std::string *error);
