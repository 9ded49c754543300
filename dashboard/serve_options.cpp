/*
 * Parses the serve command line into ServeOptions. ParseServeOptions walks the arguments once,
 * takes an option's value through TakeValue and leaves the address to ParseListenAddress, which in
 * turn uses ParsePort. The first error ends the walk with a message, and options set before it
 * keep their new values.
 */
#include "serve_options.h"

#include <cstdlib>

// The default address is spelled out in this text, so it has to follow kDefaultListenHost and
// kDefaultListenPort.
const char kServeUsageText[] =
    "usage: VarnLine serve [--db PATH|postgresql://USER@HOST[:PORT]/DB] [--listen ADDRESS:PORT]\n"
    "                      [--token-file FILE]\n"
    "  A read-only web dashboard over the store: live rounds, yield, failures,\n"
    "  the history of a UID or serial number. Listens on 127.0.0.1:8080 unless\n"
    "  --listen names another address (port 0: any free port, named in the\n"
    "  first line printed). With --token-file, every request needs the token\n"
    "  in the file (an Authorization: Bearer header or the page's sign-in\n"
    "  cookie).\n";

namespace {

bool ParsePort(const std::string &text, int *port)
{
    // At most five digits reach atoi, so the value fits an int before it is held against 65535.
    // "0" passes, "65536" does not.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int value = std::atoi(text.c_str());
    if (value > 65535)
        return false;
    *port = value;
    return true;
}

// The value after an option that takes one, or an error.
bool TakeValue(const std::vector<std::string> &arguments, size_t *i, std::string *value, std::string *error)
{
    // An empty value counts as missing. On success *i is moved onto the value, so the caller's
    // loop steps over it.
    if (*i + 1 >= arguments.size() || arguments[*i + 1].empty()) {
        *error = arguments[*i] + " needs a value";
        return false;
    }
    *value = arguments[++*i];
    return true;
}

}  // namespace

bool ParseListenAddress(const std::string &text, std::string *host, int *port)
{
    // The last colon parts address and port: "[::1]:8080" gives "::1" and 8080. Without brackets
    // "::1:8080" would leave "::1" as the address, and its colons get it refused.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        // Shorter than three characters means nothing between the brackets, as in "[]".
        if (address.size() < 3 || address.back() != ']')
            return false;
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    if (address.find_first_of(" \t/\\") != std::string::npos)
        return false;
    // The port is written just when it is valid and the host after it, so a refused text changes
    // neither.
    if (!ParsePort(text.substr(colon + 1), port))
        return false;
    *host = address;
    return true;
}

bool ParseServeOptions(const std::vector<std::string> &arguments, ServeOptions *options, std::string *error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        std::string value;
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after --help, so a bad argument later in the line is still an error.
            // An option given twice keeps its last value.
            options->help = true;
        } else if (argument == "--db") {
            if (!TakeValue(arguments, &i, &value, error))
                return false;
            if (value == "none") {
                *error = "serve needs a store: --db none has nothing to show";
                return false;
            }
            options->db = value;
        } else if (argument == "--listen") {
            if (!TakeValue(arguments, &i, &value, error))
                return false;
            if (!ParseListenAddress(value, &options->listenHost, &options->listenPort)) {
                *error = "--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8080";
                return false;
            }
        } else if (argument == "--token-file") {
            if (!TakeValue(arguments, &i, &options->tokenFile, error))
                return false;
        } else if (argument == "--token") {
            *error = "the token is read from a file (--token-file FILE), never from the command line";
            return false;
        } else {
            *error = "unknown argument: " + argument;
            return false;
        }
    }
    return true;
}
