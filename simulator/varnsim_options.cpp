#include "varnsim_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: VarnSim [options]\n"
    "Serves emulated target chips, one per pseudo-terminal. Prints the path of each\n"
    "port's terminal on standard output, one line per port, then serves until\n"
    "SIGINT, SIGTERM or the end of --lifetime.\n"
    "\n"
    "Ports:\n"
    "  --ports N               number of targets (default 1, at most 32); port k\n"
    "                          gets the UID with k added to its last byte\n"
    "  --link PATH             make PATH a symbolic link to the next port's terminal\n"
    "                          (one per port, in order); removed at exit\n"
    "  --lifetime SECONDS      exit after this long (default: no limit)\n"
    "  --record FILE           write every decoded host message and text line to FILE:\n"
    "                          \"<port> <time us> <event>\" per line\n"
    "  --help                  show this text\n"
    "\n"
    "Target:\n"
    "  --baud N                wire pacing, 10 bits a byte (default 1000000; 0: none)\n"
    "  --ram-base N            start of RAM (default 0x20000000)\n"
    "  --ram-size N            size of RAM (default 0x80000)\n"
    "  --uid HEX32             the 16 UID bytes as 32 hex digits\n"
    "  --uid-setting N         initial value at 0x500CA094 (default 11)\n"
    "  --uid-done-after N      UID done flag set from the Nth read after the start\n"
    "                          (default 2)\n"
    "  --uid-never-done        the UID done flag is never set\n"
    "  --bmr N                 value of BMR at 0x5000B000 (default 1)\n"
    "  --running-polls N       polls answered RUNNING before PASS (default 2)\n"
    "  --poll-delay-ms N       time the image takes to answer a poll (default 5)\n"
    "  --poll-always-fail      every poll answered \"Fail\"\n"
    "  --expected-image FILE   at run, RAM must hold FILE byte for byte, else polls fail\n"
    "  --dhcsr-ready-after N   DHCSR shows S_REGRDY from the Nth read after a\n"
    "                          register transfer (default 1)\n"
    "\n"
    "Faults (N counts from 1; replies are all framed answers, messages all host\n"
    "messages and text lines):\n"
    "  --ignore-enter-debug    never answer the enter-debug message\n"
    "  --dhcsr-never-ready     DHCSR never shows S_REGRDY\n"
    "  --stray-before-reply N  send stray bytes before the Nth reply\n"
    "  --stray-text TEXT       the stray bytes, \\r \\n \\xHH escapes allowed\n"
    "                          (default \"boot\\r\\n\")\n"
    "  --split-reply N         send the Nth reply in parts with gaps between them\n"
    "  --split-parts N         number of parts (default 3)\n"
    "  --split-gap-us N        gap between parts (default 15000)\n"
    "  --bad-trailer-reply N   end the Nth reply in a wrong byte\n"
    "  --bad-trailer-byte N    that byte (default 0x00)\n"
    "  --drop-write-ack N      do not acknowledge the Nth memory write\n"
    "  --reply-delay-us N      hold every reply back this long\n"
    "  --dead-after N          close the line after answering the Nth message\n";

bool ParseNumber(const char *text, unsigned long limit, unsigned long *value) {
    if (*text == '\0' || *text == '-') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseUid(const char *text, uint8_t *uid) {
    if (std::strlen(text) != 32) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        uid[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// Backslash escapes \r, \n, \\ and \xHH stand for the bytes they name.
std::vector<uint8_t> UnescapedBytes(const char *text) {
    std::vector<uint8_t> bytes;
    for (const char *p = text; *p; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            bytes.push_back(uint8_t(*p));
            continue;
        }
        ++p;
        if (*p == 'r') {
            bytes.push_back('\r');
        } else if (*p == 'n') {
            bytes.push_back('\n');
        } else if (*p == 'x' && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            bytes.push_back(uint8_t(HexDigit(p[1]) << 4 | HexDigit(p[2])));
            p += 2;
        } else {
            bytes.push_back(uint8_t(*p));
        }
    }
    return bytes;
}

// Options without a value.
bool ApplyFlag(const std::string &name, SimOptions *options) {
    ChipConfig &chip = options->chip;
    if (name == "--help") options->help = true;
    else if (name == "--uid-never-done") chip.uidDoneAfterReads = 0;
    else if (name == "--poll-always-fail") chip.pollAlwaysFail = true;
    else if (name == "--ignore-enter-debug") chip.ignoreEnterDebug = true;
    else if (name == "--dhcsr-never-ready") chip.dhcsrNeverReady = true;
    else return false;
    return true;
}

struct NumberOption {
    const char *name;
    unsigned long limit;
};

constexpr NumberOption kNumberOptions[] = {
    {"--ports", kMaxPorts},          {"--baud", 100000000},        {"--ram-base", 0xFFFFFFFF},
    {"--ram-size", 0xFFFFFFFF},      {"--uid-setting", 0xFFFFFFFF}, {"--uid-done-after", 1000000},
    {"--bmr", 0xFFFFFFFF},           {"--running-polls", 1000000}, {"--poll-delay-ms", 3600000},
    {"--dhcsr-ready-after", 1000000}, {"--stray-before-reply", 1000000000},
    {"--split-reply", 1000000000},   {"--split-parts", 65536},     {"--split-gap-us", 3600000000},
    {"--bad-trailer-reply", 1000000000}, {"--bad-trailer-byte", 255},
    {"--drop-write-ack", 1000000000}, {"--reply-delay-us", 3600000000},
    {"--dead-after", 1000000000},
};

void StoreNumber(const std::string &name, unsigned long v, SimOptions *options) {
    ChipConfig &chip = options->chip;
    if (name == "--ports") options->ports = int(v);
    else if (name == "--baud") chip.baud = uint32_t(v);
    else if (name == "--ram-base") chip.ramBase = uint32_t(v);
    else if (name == "--ram-size") chip.ramSize = uint32_t(v);
    else if (name == "--uid-setting") chip.uidSetting = uint32_t(v);
    else if (name == "--uid-done-after") chip.uidDoneAfterReads = int(v);
    else if (name == "--bmr") chip.bmrValue = uint32_t(v);
    else if (name == "--running-polls") chip.runningPolls = int(v);
    else if (name == "--poll-delay-ms") chip.pollReplyDelayMs = uint32_t(v);
    else if (name == "--dhcsr-ready-after") chip.dhcsrReadyAfterReads = int(v);
    else if (name == "--stray-before-reply") chip.strayBeforeReply = int(v);
    else if (name == "--split-reply") chip.splitReply = int(v);
    else if (name == "--split-parts") chip.splitParts = int(v);
    else if (name == "--split-gap-us") chip.splitGapUs = uint32_t(v);
    else if (name == "--bad-trailer-reply") chip.badTrailerReply = int(v);
    else if (name == "--bad-trailer-byte") chip.badTrailerByte = uint8_t(v);
    else if (name == "--drop-write-ack") chip.dropWriteAck = int(v);
    else if (name == "--reply-delay-us") chip.replyDelayUs = uint32_t(v);
    else if (name == "--dead-after") chip.deadAfterMessages = int(v);
}

const NumberOption *FindNumberOption(const std::string &name) {
    for (const NumberOption &option : kNumberOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

constexpr const char *kTextOptions[] = {"--link", "--lifetime", "--record", "--expected-image",
                                        "--stray-text", "--uid"};

bool IsValueOption(const std::string &name) {
    for (const char *option : kTextOptions) {
        if (name == option) {
            return true;
        }
    }
    return FindNumberOption(name) != nullptr;
}

// Options with a value; false with *error set when it is wrong.
bool ApplyValue(const std::string &name, const char *value, SimOptions *options,
                std::string *error) {
    ChipConfig &chip = options->chip;
    bool ok = true;
    if (const NumberOption *option = FindNumberOption(name)) {
        unsigned long v = 0;
        ok = ParseNumber(value, option->limit, &v);
        if (ok) {
            StoreNumber(name, v, options);
        }
    } else if (name == "--link") {
        options->links.push_back(value);
    } else if (name == "--lifetime") {
        char *end = nullptr;
        options->lifetimeSeconds = std::strtod(value, &end);
        ok = *value != '\0' && *end == '\0' && options->lifetimeSeconds >= 0;
    } else if (name == "--record") {
        options->recordPath = value;
    } else if (name == "--expected-image") {
        chip.expectedImage = value;
    } else if (name == "--stray-text") {
        chip.strayBytes = UnescapedBytes(value);
    } else if (name == "--uid") {
        ok = ParseUid(value, chip.uid);
    } else {
        *error = "unknown option " + name;
        return false;
    }
    if (!ok) {
        *error = "bad value for " + name + ": " + value;
    }
    return ok;
}

}  // namespace

bool ParseSimOptions(int argc, char **argv, SimOptions *options, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (ApplyFlag(name, options)) {
            continue;
        }
        if (!IsValueOption(name)) {
            *error = "unknown option " + name;
            return false;
        }
        if (i + 1 >= argc) {
            *error = "missing value for " + name;
            return false;
        }
        if (!ApplyValue(name, argv[++i], options, error)) {
            return false;
        }
    }
    if (options->ports < 1) {
        *error = "--ports must be at least 1";
        return false;
    }
    if (int(options->links.size()) > options->ports) {
        *error = "more --link options than ports";
        return false;
    }
    return true;
}

const char *SimUsage() { return kUsage; }
