// VarnCmd: drives the VarnLink library from the command line.
#include "commands.h"
#include "exit_codes.h"
#include "library_binding.h"

int main(int argc, char **argv)
{
    if (!BindLibrary())
        return kExitNoLibrary;
    return RunCommandLine(argc, argv);
}
