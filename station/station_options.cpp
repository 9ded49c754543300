#include "station_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char kUsageText[] = "Usage: VarnLine [options] burn IMAGE PORT...\n"
                          "       VarnLine [options] uid PORT...\n"
                          "       VarnLine list\n"
                          "Burns IMAGE into the board on every PORT at once, reading each board's UID\n"
                          "first (burn), or reads the UIDs only (uid); list shows this machine's serial\n"
                          "ports with their stable names.\n"
                          "\n"
                          "Options:\n"
                          "  --json FILE         append one JSON object per board to FILE\n"
                          "  --csv FILE          append one CSV line per board to FILE\n"
                          "  --timeout SECONDS   give up on a board after this long, at least 0.001\n"
                          "                      (default: none)\n"
                          "  --max-image BYTES   refuse a larger image (default: 16777216, 16 MiB)\n"
                          "  --loop              after each round wait for Enter (again) or q (quit)\n"
                          "  --log-dir DIR       where each round's folder of board logs goes\n"
                          "                      (default: varnline-logs)\n"
                          "  --plain             one line per phase change, even on a terminal\n"
                          "  --help              show this text\n"
                          "  --version           show the version\n"
                          "\n"
                          "Exit status: 0 every board passed; 1 to 100 the number of boards that did\n"
                          "not, or 1 when a record could not be written; 2 usage error; 130 stopped\n"
                          "with Ctrl-C, a termination request or the loss of the terminal.\n";

namespace {

// Options that take a value, and where the value goes.
bool TakeValue(const std::string &name, const std::string &value, StationOptions *options, std::string *error)
{
    if (name == "--json") {
        options->jsonPath = value;
    } else if (name == "--csv") {
        options->csvPath = value;
    } else if (name == "--log-dir") {
        options->logDir = value;
    } else if (name == "--max-image") {
        char *end = nullptr;
        errno = 0;
        unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || bytes < 8 ||
            bytes > kLargestMaxImageBytes) {
            *error = "--max-image wants a number of bytes from 8 to " + std::to_string(kLargestMaxImageBytes) +
                     ", not \"" + value + "\"";
            return false;
        }
        options->maxImageBytes = bytes;
    } else {
        char *end = nullptr;
        errno = 0;
        double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
            seconds < kShortestTimeoutSeconds || seconds > 1e7) {
            *error = "--timeout wants a number of seconds from 0.001 up, not \"" + value + "\"";
            return false;
        }
        options->timeoutSeconds = seconds;
    }
    return true;
}

bool IsValueOption(const std::string &name)
{
    return name == "--json" || name == "--csv" || name == "--log-dir" || name == "--timeout" || name == "--max-image";
}

bool CheckWords(const std::vector<std::string> &words, StationOptions *options, std::string *error)
{
    if (words.empty()) {
        *error = "no command";
        return false;
    }
    const std::string &command = words[0];
    size_t first = 1;
    if (command == "burn") {
        options->command = Command::Burn;
        if (words.size() < 3) {
            *error = "burn wants an image and at least one port";
            return false;
        }
        options->image = words[1];
        first = 2;
    } else if (command == "uid") {
        options->command = Command::Uid;
        if (words.size() < 2) {
            *error = "uid wants at least one port";
            return false;
        }
    } else if (command == "list") {
        options->command = Command::List;
        if (words.size() > 1) {
            *error = "list takes no ports";
            return false;
        }
    } else {
        *error = "unknown command \"" + command + "\"";
        return false;
    }
    for (size_t i = first; i < words.size(); ++i) {
        for (const std::string &port : options->ports) {
            if (port == words[i]) {
                *error = "port " + words[i] + " given twice";
                return false;
            }
        }
        options->ports.push_back(words[i]);
    }
    return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string> &arguments, StationOptions *options, std::string *error)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            words.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            options->command = Command::Help;
            return true;
        } else if (argument == "--version") {
            options->command = Command::Version;
            return true;
        } else if (argument == "--loop") {
            options->loop = true;
        } else if (argument == "--plain") {
            options->plain = true;
        } else if (IsValueOption(argument)) {
            if (i + 1 >= arguments.size()) {
                *error = argument + " wants a value";
                return false;
            }
            if (!TakeValue(argument, arguments[++i], options, error))
                return false;
        } else {
            *error = "unknown option " + argument;
            return false;
        }
    }
    return CheckWords(words, options, error);
}
