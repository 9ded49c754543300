/*
 * Turns the command line into SimOptions by way of one table, kOptions, whose entries hold an
 * option's name, limit, help text and store function. ParseSimOptions derives getopt_long's option
 * lists from the table, maps a returned code back to its entry with SpecForCode, and has Apply
 * check and store the value. Values are stored in the order given, so the last writer of a field
 * wins, while --device and --link add to lists. CheckTogether runs last because it compares
 * options with one another. The first error ends the parse with one line of text, and what was
 * stored before it stays in the options.
 */
#include "varnsim_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

namespace {

constexpr char kIntro[] = "Usage: VarnSim [options]\n"
                          "Serves emulated target chips, one per pseudo-terminal or serial device. Prints\n"
                          "the path of each port's line on standard output, one line per port, then\n"
                          "serves until SIGINT, SIGTERM or the end of --lifetime.\n";

// Longer than any useful run, and small enough for the microsecond clock.
constexpr double kMaxLifetimeSeconds = 1e9;

// number stays 0 unless the entry is a kNumber; text is an empty string for a flag, not null.
struct Value {
    const char *text;      // as given
    unsigned long number;  // parsed, for number options
};

// Keeps a value in the options; false when the value is not usable.
using Store = bool (*)(SimOptions *, Value);

enum class Kind {
    kSection,
    kFlag,
    kNumber,
    kText
};

// A section entry has just a kind and a name; its help and store are null, so code walking the
// table must test the kind before using them.
struct OptionSpec {
    Kind kind;
    const char *name;       // without the leading "--"; a section's heading
    char shortName;         // 0: none
    const char *valueName;  // shown in the usage
    unsigned long limit;    // largest value of a number option
    const char *help;       // '\n' goes on at the help column
    Store store;
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminating '\0' ends up here too, which keeps UnescapedBytes from looking past the end
    // of the text.
    return -1;
}

bool ParseUid(const char *text, uint8_t *uid)
{
    // Checked first, so the index 2 * i + 1, at most 31, stays inside the text.
    if (std::strlen(text) != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit is the high half: "4b" gives 4 << 4 | 11 = 0x4B. A bad digit further on
        // leaves the bytes before it already replaced, but the false return ends the parse.
        uid[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Backslash escapes \r, \n, \\ and \xHH stand for the bytes they name.
std::vector<uint8_t> UnescapedBytes(const char *text)
{
    std::vector<uint8_t> bytes;
    for (const char *p = text; *p; ++p) {
        // A backslash at the very end has nothing to escape and is kept as a plain byte.
        if (*p != '\\' || p[1] == '\0') {
            bytes.push_back(static_cast<uint8_t>(*p));
            continue;
        }
        ++p;
        if (*p == 'r') {
            bytes.push_back('\r');
        } else if (*p == 'n') {
            bytes.push_back('\n');
        } else if (*p == 'x' && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            // Takes exactly two digits: \x0D gives 0 << 4 | 13 = 13, and in \x0D5 the 5 is a byte
            // of its own.
            bytes.push_back(static_cast<uint8_t>(HexDigit(p[1]) << 4 | HexDigit(p[2])));
            p += 2;
        } else {
            // Other escaped characters stand for themselves: a doubled backslash gives one
            // backslash, \q gives q, and \x4 without a second digit gives the two bytes x and 4.
            bytes.push_back(static_cast<uint8_t>(*p));
        }
    }
    return bytes;
}

// The cast does no range check. The limit in the option's table entry, tested by ParseNumber
// beforehand, has to keep the value within the field.
template <typename Field>
bool StoreNumber(Field *field, Value v)
{
    *field = static_cast<Field>(v.number);
    return true;
}

// Returns true so that a flag's store function can be a single return statement.
bool StoreTrue(bool *flag)
{
    *flag = true;
    return true;
}

bool StoreLifetime(SimOptions *o, Value v)
{
    char *end = nullptr;
    double seconds = std::strtod(v.text, &end);
    // Refuses an empty text and trailing characters such as "5s". The range test is written as a
    // negated "inside" so that NaN, which fails both comparisons, is refused as well.
    if (*v.text == '\0' || *end != '\0' || !(seconds >= 0 && seconds <= kMaxLifetimeSeconds))
        return false;
    o->lifetimeSeconds = seconds;
    return true;
}

// Every option once: the parser and the usage text both come from here.
constexpr OptionSpec kOptions[] = {
    {Kind::kSection, "Ports:", 0, nullptr, 0, nullptr, nullptr},
    {Kind::kNumber, "ports", 0, "N", kMaxPorts,
     "number of targets (default 1, at most 32); port k\n"
     "gets the UID with k added to its last byte",
     [](SimOptions *o, Value v) {
         // portsGiven lets CheckTogether tell an explicit --ports 1 from the default of 1.
         o->ports = static_cast<int>(v.number);
         o->portsGiven = true;
         return true;
     }},
    {Kind::kText, "device", 0, "PATH", 0,
     "serve a target on the serial device PATH (raw\n"
     "1000000 baud 8N1, no flow control, held exclusively)\n"
     "instead of a pseudo-terminal; once per target, in\n"
     "place of --ports. DTR and RTS are left as they are\n"
     "(nothing is done with them); --baud pacing still\n"
     "applies",
     [](SimOptions *o, Value v) {
         // An empty path is refused; it has been added by then, but the false return ends the
         // parse.
         o->devices.push_back(v.text);
         return *v.text != '\0';
     }},
    {Kind::kText, "link", 0, "PATH", 0,
     "make PATH a symbolic link to the next port's terminal\n"
     "(one per port, in order); removed at exit",
     [](SimOptions *o, Value v) {
         // The position in the list picks the port: the first --link goes to port 0, the second to
         // port 1.
         o->links.push_back(v.text);
         return *v.text != '\0';
     }},
    {Kind::kText, "lifetime", 0, "SECONDS", 0, "exit after this long (default: no limit)", StoreLifetime},
    {Kind::kText, "record", 0, "FILE", 0,
     "write every decoded host message and text line to FILE:\n"
     "\"<port> <time us> <event>\" per line",
     [](SimOptions *o, Value v) {
         // An empty FILE is accepted and leaves recordPath empty, which main takes as no
         // recording.
         o->recordPath = v.text;
         return true;
     }},
    {Kind::kFlag, "help", 'h', nullptr, 0, "show this text",
     [](SimOptions *o, Value) {
         return StoreTrue(&o->help);
     }},
    {Kind::kFlag, "version", 0, nullptr, 0, "show the version",
     [](SimOptions *o, Value) {
         return StoreTrue(&o->version);
     }},

    {Kind::kSection, "Target:", 0, nullptr, 0, nullptr, nullptr},
    {Kind::kNumber, "baud", 0, "N", 100000000, "wire pacing, 10 bits a byte (default 1000000; 0: none)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.baud, v);
     }},
    {Kind::kNumber, "ram-base", 0, "N", 0xFFFFFFFF, "start of RAM (default 0x20000000)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.ramBase, v);
     }},
    {Kind::kNumber, "ram-size", 0, "N", 0xFFFFFFFF, "size of RAM (default 0x80000)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.ramSize, v);
     }},
    {Kind::kText, "uid", 0, "HEX32", 0,
     "the 16 UID bytes as 32 hex digits (default\n4b375801202612220011, the process id in 4 bytes, 6677)",
     [](SimOptions *o, Value v) {
         // Tells main to leave the UID alone instead of writing the process id into it.
         o->uidGiven = true;
         return ParseUid(v.text, o->chip.uid);
     }},
    {Kind::kNumber, "uid-setting", 0, "N", 0xFFFFFFFF, "initial value at 0x500CA094 (default 11)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.uidSetting, v);
     }},
    {Kind::kNumber, "uid-done-after", 0, "N", 1000000,
     "UID done flag set from the Nth read after the start\n"
     "(default 2)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.uidDoneAfterReads, v);
     }},
    {Kind::kFlag, "uid-never-done", 0, nullptr, 0, "the UID done flag is never set",
     [](SimOptions *o, Value) {
         // 0 stands for never. --uid-done-after writes the same field, so the later of the two
         // options counts, and --uid-done-after 0 has this same effect.
         o->chip.uidDoneAfterReads = 0;
         return true;
     }},
    {Kind::kNumber, "bmr", 0, "N", 0xFFFFFFFF, "value of BMR at 0x5000B000 (default 1)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.bmrValue, v);
     }},
    {Kind::kNumber, "running-polls", 0, "N", 1000000, "polls answered RUNNING before PASS (default 2)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.runningPolls, v);
     }},
    {Kind::kNumber, "poll-delay-ms", 0, "N", 3600000, "time the image takes to answer a poll (default 5)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.pollReplyDelayMs, v);
     }},
    {Kind::kFlag, "poll-always-fail", 0, nullptr, 0, "every poll answered \"Fail\"",
     [](SimOptions *o, Value) {
         return StoreTrue(&o->chip.pollAlwaysFail);
     }},
    {Kind::kText, "pass-text", 0, "TEXT", 0,
     "the passing poll's answer, \\r \\n \\xHH escapes allowed\n"
     "(default \"algo_result:PASS\\r\\nOK\\r\\n\"; the library passes\n"
     "a text that holds algo_result:PASS)",
     [](SimOptions *o, Value v) {
         // Assigned as a range of bytes, so a \x00 in the text does not cut the answer short.
         std::vector<uint8_t> bytes = UnescapedBytes(v.text);
         o->chip.passText.assign(bytes.begin(), bytes.end());
         return true;
     }},
    {Kind::kText, "expected-image", 0, "FILE", 0, "at run, RAM must hold FILE byte for byte, else polls fail",
     [](SimOptions *o, Value v) {
         // Keeps the path alone; the file is not opened while the options are parsed.
         o->chip.expectedImage = v.text;
         return true;
     }},
    {Kind::kNumber, "dhcsr-ready-after", 0, "N", 1000000,
     "DHCSR shows S_REGRDY from the Nth read after a\n"
     "register transfer (default 1)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.dhcsrReadyAfterReads, v);
     }},

    {Kind::kSection,
     "Faults (N counts from 1; replies are all framed answers, messages all host\n"
     "messages and text lines):",
     0, nullptr, 0, nullptr, nullptr},
    {Kind::kFlag, "ignore-enter-debug", 0, nullptr, 0, "never answer the enter-debug message",
     [](SimOptions *o, Value) {
         return StoreTrue(&o->chip.ignoreEnterDebug);
     }},
    {Kind::kFlag, "dhcsr-never-ready", 0, nullptr, 0, "DHCSR never shows S_REGRDY",
     [](SimOptions *o, Value) {
         return StoreTrue(&o->chip.dhcsrNeverReady);
     }},
    {Kind::kNumber, "stray-before-reply", 0, "N", 1000000000, "send stray bytes before the Nth reply",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.strayBeforeReply, v);
     }},
    {Kind::kText, "stray-text", 0, "TEXT", 0,
     "the stray bytes, \\r \\n \\xHH escapes allowed\n"
     "(default \"boot\\r\\n\")",
     [](SimOptions *o, Value v) {
         // Sets just what is sent; --stray-before-reply decides at which reply.
         o->chip.strayBytes = UnescapedBytes(v.text);
         return true;
     }},
    {Kind::kNumber, "split-reply", 0, "N", 1000000000, "send the Nth reply in parts with gaps between them",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.splitReply, v);
     }},
    {Kind::kNumber, "split-parts", 0, "N", 65536, "number of parts (default 3)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.splitParts, v);
     }},
    {Kind::kNumber, "split-gap-us", 0, "N", 3600000000, "gap between parts (default 15000)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.splitGapUs, v);
     }},
    {Kind::kNumber, "bad-trailer-reply", 0, "N", 1000000000, "end the Nth reply in a wrong byte",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.badTrailerReply, v);
     }},
    {Kind::kNumber, "bad-trailer-byte", 0, "N", 255, "that byte (default 0x00)",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.badTrailerByte, v);
     }},
    {Kind::kNumber, "drop-write-ack", 0, "N", 1000000000, "do not acknowledge the Nth memory write",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.dropWriteAck, v);
     }},
    {Kind::kNumber, "reply-delay-us", 0, "N", 3600000000, "hold every reply back this long",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.replyDelayUs, v);
     }},
    {Kind::kNumber, "dead-after", 0, "N", 1000000000, "close the line after answering the Nth message",
     [](SimOptions *o, Value v) {
         return StoreNumber(&o->chip.deadAfterMessages, v);
     }},
};

constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];
// getopt_long's code for an option without a short name: its index plus this.
constexpr int kFirstLongCode = 256;
// Width of the option column in the usage text. The line breaks inside the help strings are placed
// by hand for this column.
constexpr size_t kHelpColumn = 26;

bool ParseNumber(const char *text, unsigned long limit, unsigned long *value)
{
    // A leading '-' is refused here because strtoul accepts it and wraps the value: "-1" would
    // become the largest unsigned long.
    if (*text == '\0' || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the prefix into account: "0x80000" is hexadecimal, and "010" is octal and gives
    // 8.
    unsigned long parsed = std::strtoul(text, &end, 0);
    // errno catches a number too large for unsigned long, *end catches trailing characters such as
    // "10k", and *value is left untouched on failure.
    if (errno != 0 || *end != '\0' || parsed > limit)
        return false;
    *value = parsed;
    return true;
}

// Codes from 256 up cannot collide with a short option's character. --ports at index 1 gets 257,
// while --help gets 'h', so -h and --help arrive as the same code.
int CodeOf(int index)
{
    return kOptions[index].shortName != 0 ? kOptions[index].shortName : kFirstLongCode + index;
}

// Returns null for a code with no entry, among them '?', ':' and 0. ParseSimOptions and
// RefusalText rely on that to recognise a refusal.
const OptionSpec *SpecForCode(int code)
{
    for (int i = 0; i < kOptionCount; ++i)
        if (kOptions[i].kind != Kind::kSection && CodeOf(i) == code)
            return &kOptions[i];
    return nullptr;
}

// The entries point at the names in kOptions, which live as long as the program; the vector itself
// must outlive the getopt_long calls that use it.
std::vector<option> LongOptions()
{
    std::vector<option> options;
    for (int i = 0; i < kOptionCount; ++i) {
        if (kOptions[i].kind != Kind::kSection) {
            int argument = kOptions[i].kind == Kind::kFlag ? no_argument : required_argument;
            options.push_back({kOptions[i].name, argument, nullptr, CodeOf(i)});
        }
    }
    // getopt_long finds the end of the list by this all-zero entry.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// '+': stop at the first word that is not an option; ':': report a missing value apart.
std::string ShortOptions()
{
    // With the present table the result is "+:h".
    std::string shortOptions = "+:";
    for (const OptionSpec &entry : kOptions) {
        if (entry.kind != Kind::kSection && entry.shortName != 0) {
            shortOptions += entry.shortName;
            if (entry.kind != Kind::kFlag)
                shortOptions += ':';
        }
    }
    return shortOptions;
}

// True when given ("--name" or "--name=value") starts more than one option's name.
bool IsAbbreviation(const std::string &given)
{
    // A refused word without the two dashes is not a long option, so it cannot be an abbreviation.
    if (given.compare(0, 2, "--") != 0)
        return false;
    // Cuts off a value: in "--uid=5" the '=' is at 5, so 3 characters, "uid", remain. Without '='
    // the count is huge and substr stops at the end of the word.
    std::string prefix = given.substr(2, given.find('=') - 2);
    int matches = 0;
    // getopt_long accepts a prefix that fits one option. "--uid-s" fits --uid-setting alone, but
    // "--uid-" fits three names and is refused as ambiguous.
    for (const OptionSpec &entry : kOptions)
        matches += entry.kind != Kind::kSection && std::strncmp(entry.name, prefix.c_str(), prefix.size()) == 0;
    return matches > 1;
}

// What getopt_long refused ('?' or ':'), in one line.
std::string RefusalText(int code, char **argv)
{
    // For a long option with a missing or unwanted value, optopt holds that option's code; for an
    // unknown short option, its character; for an unknown or ambiguous long name, 0. The tests
    // below follow these cases in order.
    const OptionSpec *entry = SpecForCode(optopt);
    if (code == ':' && entry)
        return std::string("missing value for --") + entry->name;
    if (entry)
        return std::string("--") + entry->name + " takes no value";
    if (optopt != 0)
        return std::string("unknown option -") + static_cast<char>(optopt);
    // By now getopt_long has stepped past the refused word, so it is the one before optind.
    std::string given = argv[optind - 1];
    return (IsAbbreviation(given) ? "ambiguous option " : "unknown option ") + given;
}

bool Apply(const OptionSpec &entry, const char *text, SimOptions *options, std::string *error)
{
    // optarg is null for a flag; the empty string keeps the error text and the store functions
    // free of null.
    Value value = {text ? text : "", 0};
    // The limit is checked before the store function runs, so that function sees a number within
    // range.
    bool ok = entry.kind != Kind::kNumber || ParseNumber(value.text, entry.limit, &value.number);
    if (ok && entry.store(options, value))
        return true;
    *error = std::string("bad value for --") + entry.name + ": \"" + value.text + "\"";
    return false;
}

bool CheckTogether(SimOptions *options, std::string *error)
{
    if (!options->devices.empty()) {
        if (options->portsGiven) {
            *error = "--device and --ports do not go together: one target per --device";
            return false;
        }
        if (options->devices.size() > kMaxPorts) {
            *error = "more than 32 --device options";
            return false;
        }
        // From here on ports is the number of targets in both modes, and main can loop over it
        // without asking which one is in use.
        options->ports = static_cast<int>(options->devices.size());
    }
    // ParseNumber has an upper limit but no lower one, so --ports 0 gets this far.
    if (options->ports < 1) {
        *error = "--ports must be at least 1";
        return false;
    }
    // Fewer links than ports is fine: the remaining ports simply get none. Compared after ports
    // has been settled for --device.
    if (static_cast<int>(options->links.size()) > options->ports) {
        *error = "more --link options than ports";
        return false;
    }
    return true;
}

}  // namespace

bool ParseSimOptions(int argc, char **argv, SimOptions *options, std::string *error)
{
    std::vector<option> longOptions = LongOptions();
    std::string shortOptions = ShortOptions();
    // Silences getopt_long's own messages; RefusalText words the error instead.
    opterr = 0;
    optind = 0;  // glibc: start afresh
    int code;
    while ((code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        const OptionSpec *entry = SpecForCode(code);
        // On a refusal entry can be null, so this test has to come before Apply dereferences it.
        if (code == '?' || code == ':' || !entry) {
            *error = RefusalText(code, argv);
            return false;
        }
        if (!Apply(*entry, optarg, options, error))
            return false;
    }
    // The '+' in the short options stops getopt_long at the first word that is not an option,
    // which leaves optind pointing at it.
    if (optind < argc) {
        *error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    return CheckTogether(options, error);
}

void PutProcessIdInUid(uint32_t processId, uint8_t *uid)
{
    // Shifts by 24, 16, 8 and 0: process id 0x00012345 puts 00 01 23 45 into bytes 10 to 13.
    for (int i = 0; i < 4; i++)
        uid[10 + i] = static_cast<uint8_t>(processId >> (24 - 8 * i));
}

std::string SimUsage()
{
    std::string usage = kIntro;
    for (const OptionSpec &entry : kOptions) {
        // Must skip the rest of the loop: a section has no help text to walk through.
        if (entry.kind == Kind::kSection) {
            usage += std::string("\n") + entry.name + "\n";
            continue;
        }
        std::string left = entry.shortName ? std::string("  -") + entry.shortName + ", --" : std::string("  --");
        left += entry.name;
        if (entry.valueName)
            left += std::string(" ") + entry.valueName;
        // "  --ports N" is 11 characters and is padded to 26. A left part of 26 or more would run
        // into the help, so the help then starts on a line of its own.
        if (left.size() < kHelpColumn)
            left.resize(kHelpColumn, ' ');
        else
            left += "\n" + std::string(kHelpColumn, ' ');
        usage += left;
        // Copied character by character so that a line break in the help is followed by the indent
        // of the help column.
        for (const char *c = entry.help; *c; ++c) {
            usage += *c;
            if (*c == '\n')
                usage += std::string(kHelpColumn, ' ');
        }
        usage += "\n";
    }
    return usage;
}
