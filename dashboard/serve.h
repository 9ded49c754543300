// "VarnLine serve": the line's web dashboard over the results store.
#pragma once

// The arguments after "serve" (argv[0] is "serve"). Serves until SIGINT or
// SIGTERM; 0 then, 2 on a usage error, 1 when it cannot start.
int RunServe(int argc, char **argv);
