// The standard streams 0, 1 and 2, shared by VarnCmd and VarnLine.
#pragma once

// Gives each of the standard streams 0, 1 and 2 that the program was
// started without an open descriptor on the null device. Called first thing,
// before anything else can be handed one of those numbers: a serial port
// opened on descriptor 1 would otherwise receive every console line, and a
// pipe on descriptor 0 would be read as the operator's answers.
void RuntimeKeepStandardStreamsOpen();
