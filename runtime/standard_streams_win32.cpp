// Win32 side of the standard streams.
#include "standard_streams.h"

// Windows hands out handles, not the lowest free number: a serial port can
// never take over a missing standard stream, so there is nothing to do.
void RuntimeKeepStandardStreamsOpen() {}
