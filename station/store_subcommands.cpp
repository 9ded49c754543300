/*
 * Tells which first words of a command line belong to the results store, and passes serve to
 * RunServe and the others to RunStoreCommand.
 */
#include "store_subcommands.h"

#include <cstring>
#include <initializer_list>

#include "serve.h"
#include "store_commands.h"

bool IsStoreSubcommand(const char *word)
{
    for (const char *name : {"db", "sync", "history", "rounds", "yield", "serve"})
        if (std::strcmp(word, name) == 0)
            return true;
    return false;
}

int RunStoreSubcommand(int argc, char **argv)
{
    if (std::strcmp(argv[0], "serve") == 0)
        return RunServe(argc, argv);
    return RunStoreCommand(argc, argv);
}
