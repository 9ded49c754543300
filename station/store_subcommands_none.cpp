// The Windows station has no results store yet, so none of its commands.
#include "store_subcommands.h"

bool IsStoreSubcommand(const char *)
{
    return false;
}

int RunStoreSubcommand(int, char **)
{
    return 2;
}
