// One Windows command line from separate arguments, quoted so that the
// C run-time of the started program splits it back into the same ones.
#pragma once

#include <string>
#include <vector>

std::string QuotedCommandLine(const std::vector<std::string> &arguments);
