// "VarnLine serve" on its own, until VarnLine's command line calls it.
#include "serve.h"

int main(int argc, char **argv)
{
    return RunServe(argc, argv);
}
