// VarnLine: the production station. Burns or identifies many boards at
// once, one worker process per board.
#include <cstring>

#include "standard_streams.h"
#include "station_session.h"
#include "worker.h"

int main(int argc, char **argv)
{
    PlatformKeepStandardStreamsOpen();
    if (argc >= 2 && std::strcmp(argv[1], kWorkerFlag) == 0)
        return RunWorker(argc, argv);
    return RunStation(argc, argv);
}
