// Set-up when the library is loaded into a process.
#include "load_time_setup.h"

#include "log_sink.h"
#include "platform.h"
#include "port_table.h"

namespace {

// Constructed when the library is loaded (dlopen, LoadLibrary, or program
// start when linked in), before any entry point can be called.
struct LoadTimeSetUp {
    LoadTimeSetUp()
    {
        PlatformInit();
        LibraryAttach();
    }
};

const LoadTimeSetUp gLoadTimeSetUp;

}  // namespace

void LibraryAttach()
{
    PortTableReset();
    LogDirInit();
}
