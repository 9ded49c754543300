// Set-up when the library is loaded into a process.
#include "library_load.h"

#include "log_sink.h"
#include "port_registry.h"

void LibraryAttach()
{
    PortTableReset();
    LogDirInit();
}
