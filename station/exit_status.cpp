#include "exit_status.h"

int ExitStatus(const std::vector<BoardResult> &results, bool interrupted)
{
    if (interrupted)
        return kExitInterrupted;
    int failed = 0;
    for (const BoardResult &result : results)
        if (result.outcome != Outcome::Pass)
            ++failed;
    return failed > kMaxFailedStatus ? kMaxFailedStatus : failed;
}
