// Set-up when the library is loaded into a process: the one place that
// runs it is load_time_setup.cpp.
#pragma once

// Frees every port slot and fixes the log directory under the current
// directory. Tests call it again to start afresh in a directory of their own.
void LibraryAttach();
