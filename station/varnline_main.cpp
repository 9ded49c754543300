// VarnLine: the production station. Burns or identifies many boards at
// once, one worker process per board.
#include "standard_streams.h"
#include "station_session.h"

int main(int argc, char **argv)
{
    RuntimeKeepStandardStreamsOpen();
    return RunStation(argc, argv);
}
