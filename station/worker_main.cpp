// VarnLineWorker: VarnLine's worker for one board. Kept apart from the
// station so that it links nothing but what a board's work needs.
#include "standard_streams.h"
#include "worker.h"

int main(int argc, char **argv)
{
    RuntimeKeepStandardStreamsOpen();
    return RunWorker(argc, argv);
}
