// VarnCmd: drives the VarnLink library from the command line.
#include "commands.h"
#include "frontend_platform.h"
#include "library_binding.h"

int main(int argc, char **argv)
{
    PlatformKeepStandardStreamsOpen();
    if (!BindLibrary())
        return -1;
    return RunCommandLine(argc, argv);
}
