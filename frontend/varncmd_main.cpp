// VarnCmd: drives the VarnLink library from the command line.
#include "commands.h"
#include "library_binding.h"

int main(int argc, char **argv)
{
    if (!BindLibrary())
        return -1;
    return RunCommandLine(argc, argv);
}
