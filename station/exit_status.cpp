/*
 * Picks the exit status by rank: an interrupt, then a board that did not pass, then unwritten
 * records.
 */
#include "exit_status.h"

int ExitStatus(const std::vector<BoardResult> &results, bool allWritten, bool interrupted)
{
    if (interrupted)
        return kExitInterrupted;
    for (const BoardResult &result : results)
        if (result.outcome != Outcome::Pass)
            return kExitSomeFailed;
    return allWritten ? kExitAllPassed : kExitSomeFailed;
}
