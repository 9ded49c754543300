// VarnCmd: drives the VarnLink library from the command line.
#include "commands.h"
#include "exit_codes.h"
#include "frontend_platform.h"
#include "library_binding.h"

int main(int argc, char **argv)
{
    RuntimeKeepStandardStreamsOpen();
    if (!BindLibrary())
        return kExitNoLibrary;
    return RunCommandLine(argc, argv);
}
