/*
 * Turns the command line into a StationOptions and produces the help text, both from the single
 * table kOptions. ParseOptions builds getopt_long's tables from it, hands each option found to
 * Apply, and passes the remaining words to CheckWords, which sorts them into command, image and
 * ports and then checks options against each other. The Take functions turn a value's text into a
 * checked field and leave the field alone when they refuse. getopt_long keeps its place in global
 * variables, so parsing must not run on two threads at once.
 */
#include "station_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// One string joined by the compiler from its pieces; the conditions inside it choose the commands
// and the store paragraph for each platform. UsageText puts the option list directly after it, so
// it must end with a line break.
constexpr char kUsageHead[] = "Usage: VarnLine [options] burn IMAGE PORT...\n"
                              "       VarnLine [options] uid PORT...\n"
                              "       VarnLine list\n"
#ifndef _WIN32
                              "       VarnLine db init|sync [--db DB]\n"
                              "       VarnLine history UID|SERIAL [--db DB] [--json FILE]\n"
                              "       VarnLine rounds [--station S] [--since TIME] [--db DB] [--json FILE]\n"
                              "       VarnLine yield [--by station|hour|image|port] [--since TIME] [--db DB]\n"
                              "       VarnLine serve [--db DB] [--listen ADDRESS:PORT] [--token-file FILE]\n"
#endif
                              "Burns IMAGE into the board on every PORT at once, reading each board's UID\n"
                              "first (burn), or reads the UIDs only (uid); list shows this machine's serial\n"
                              "ports with their stable names.\n"
#ifndef _WIN32
                              "Every round and board record also goes to the results store (--db); db init\n"
                              "creates or migrates its schema, sync sends spooled records, history, rounds\n"
                              "and yield query it, and serve shows it as a web page.\n"
#else
                              "This Windows station writes JSON and CSV results only: it has no results\n"
                              "store, and no serial numbers, yet.\n"
#endif
                              "\n"
                              "Options:\n";

constexpr char kUsageTail[] = "\n"
                              "Exit status: 0 every board passed and every record was written; 1 a board\n"
                              "failed, stopped or timed out (in any round of --loop), or a record could not\n"
                              "be written; 2 a usage or set-up error before any burn (also at the start of\n"
                              "a later --loop round, which ends the loop); 130 ended by Ctrl-C, SIGTERM or\n"
                              "SIGHUP (the table and records are still written).\n";

// The column where help text starts. An option and its value name, with the two leading spaces,
// must stay shorter than this for the columns to line up.
constexpr size_t kHelpColumn = 24;

// The whole text must be one finite number in range: "1.5" is taken, "1.5s" leaves an unread tail,
// "1e400" sets errno, and "inf" or "nan" fails the finite test.
bool TakeTimeout(const char *value, StationOptions *options)
{
    char *end = nullptr;
    // The strto functions set errno on overflow but do not clear it on success, so an old error
    // would make a good value look bad.
    errno = 0;
    double seconds = std::strtod(value, &end);
    if (*value == '\0' || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < kShortestTimeoutSeconds ||
        seconds > 1e7)
        return false;
    options->timeoutSeconds = seconds;
    return true;
}

// Decimal only, unlike TakeNumber. A leading minus is refused by hand because strtoull accepts it
// and wraps the value round to a large positive one.
bool TakeMaxImage(const char *value, StationOptions *options)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long bytes = std::strtoull(value, &end, 10);
    if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || bytes < 8 || bytes > kLargestMaxImageBytes)
        return false;
    options->maxImageBytes = bytes;
    return true;
}

#ifndef _WIN32
// Shared by the whole-number options, with most as the highest value allowed. Base 0 lets offsets
// be written in hexadecimal, but also makes a leading zero octal: "0x100" is 256 and "010" is 8.
bool TakeNumber(const char *value, uint64_t most, uint64_t *number)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(value, &end, 0);
    // The test for empty text matters because strtoull reads it as 0 with no tail and no error, so
    // "--serial-at=" would otherwise mean offset 0.
    if (*value == '\0' || *value == '-' || *end != '\0' || errno != 0 || parsed > most)
        return false;
    *number = parsed;
    return true;
}

bool TakeKeepEvents(const char *value, StationOptions *options)
{
    uint64_t days = 0;
    // The upper bound keeps the conversion to int below from overflowing.
    if (!TakeNumber(value, 36500, &days) || days < 1)
        return false;
    options->keepEventsDays = int(days);
    return true;
}

bool TakeSerialAt(const char *value, StationOptions *options)
{
    uint64_t offset = 0;
    // The limit is the largest 32-bit value, so the cast below loses nothing.
    if (!TakeNumber(value, 0xFFFFFFFFull, &offset))
        return false;
    options->serialAt = uint32_t(offset);
    return true;
}

bool TakeSerialFormat(const char *value, StationOptions *options)
{
    return ParseSerialFormat(value, &options->serialFormat);
}

bool TakeSerialFirst(const char *value, StationOptions *options)
{
    uint64_t first = 0;
    // The limit is the largest signed 64-bit number, half the range of the field's parsed type;
    // zero is refused.
    if (!TakeNumber(value, 0x7FFFFFFFFFFFFFFFull, &first) || first < 1)
        return false;
    options->serialFirst = first;
    return true;
}

#endif

// Takes either letter case and stores lower case, the form Sha256Hex gives, so the two can be
// compared as plain text.
bool TakeSha256(const char *value, StationOptions *options)
{
    std::string hash = value;
    // Only A to F are changed. Any other stray character stays as it is and is caught by the check
    // below.
    for (char &c : hash)
        c = (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
    if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    options->expectSha256 = hash;
    return true;
}

// An option stores its value in one of these ways: parsed by take, as a
// text, as a flag set, or as the command it asks for.
struct OptionEntry {
    const char *name;
    char shortName;         // 0: none
    // Also decides the parsing: a non-null name makes getopt_long require a value, and the help
    // text shows it after the option.
    const char *valueName;  // nullptr: a flag
    // A line break inside it starts a new line in the help, which UsageText indents to the help
    // column.
    const char *help;
    // Needed in every row that has a take function, since ParseOptions puts it into the message
    // when take refuses; the other rows leave it null.
    const char *wants;  // what a bad value is told it should be
    // A row sets at most one of take, text and flag. With none of them set, the option stands for
    // its command, as help and version do.
    bool (*take)(const char *value, StationOptions *options);
    std::string StationOptions::*text;
    bool StationOptions::*flag;
    Command command;
};

// Every option once: the parser and the help text both come from here.
const OptionEntry kOptions[] = {
    {"json", 0, "FILE", "append one JSON object per board to FILE, as each\nfinishes; - for standard output", nullptr,
     nullptr, &StationOptions::jsonPath, nullptr, Command::None},
    {"csv", 0, "FILE", "append one CSV line per board to FILE; - for\nstandard output", nullptr, nullptr,
     &StationOptions::csvPath, nullptr, Command::None},
    {"timeout", 0, "SECONDS", "give up on a board after this long, at least\n0.001 (default: none)",
     "a number of seconds from 0.001 up", TakeTimeout, nullptr, nullptr, Command::None},
    {"max-image", 0, "BYTES", "refuse a larger image (default: 16777216, 16 MiB)",
     "a number of bytes from 8 to 1073741824", TakeMaxImage, nullptr, nullptr, Command::None},
    {"expect-sha256", 0, "HASH", "burn only the image with this SHA-256", "64 hex digits", TakeSha256, nullptr, nullptr,
     Command::None},
    {"loop", 0, nullptr, "after each round wait for Enter (again) or q (quit)", nullptr, nullptr, nullptr,
     &StationOptions::loop, Command::None},
    {"log-dir", 0, "DIR", "where each round's folder of board logs goes\n(default: varnline-logs)", nullptr, nullptr,
     &StationOptions::logDir, nullptr, Command::None},
    {"plain", 0, nullptr, "one line per phase change, even on a terminal", nullptr, nullptr, nullptr,
     &StationOptions::plain, Command::None},
#ifndef _WIN32
    {"db", 0, "DB",
     "the results store: an SQLite file, none, or\npostgresql://USER@HOST[:PORT]/DB (its password in\nPGPASSWORD or "
     "~/.pgpass) (default: varnline.db)",
     nullptr, nullptr, &StationOptions::db, nullptr, Command::None},
    {"station", 0, "NAME", "this station's name in the store (default: the\nhost name)", nullptr, nullptr,
     &StationOptions::station, nullptr, Command::None},
    {"operator", 0, "NAME", "the operator's name in the store", nullptr, nullptr, &StationOptions::operatorName,
     nullptr, Command::None},
    {"keep-events", 0, "DAYS", "prune phase events older than this (default: 30)", "a number of days from 1",
     TakeKeepEvents, nullptr, nullptr, Command::None},
    {"serial-at", 0, "OFFSET", "give each board a serial number from the store and\nwrite it into its image at OFFSET",
     "a byte offset", TakeSerialAt, nullptr, nullptr, Command::None},
    {"serial-format", 0, "FORM", "u32le, u64le or a fixed-width text such as\nSN%08u (default: u32le)",
     "u32le, u64le or text with one %0Nu", TakeSerialFormat, nullptr, nullptr, Command::None},
    {"serial-first", 0, "N", "the first serial number of a new sequence", "a number from 1", TakeSerialFirst, nullptr,
     nullptr, Command::None},
#endif
    {"help", 'h', nullptr, "show this text", nullptr, nullptr, nullptr, nullptr, Command::Help},
    {"version", 'V', nullptr, "show the version", nullptr, nullptr, nullptr, nullptr, Command::Version},
};

// Tries take, then text, then flag, and falls back to the command. Only a take function can
// refuse, so texts such as file names are stored here without a check. A repeated text option
// keeps its last value.
bool Apply(const OptionEntry &entry, const char *value, StationOptions *options)
{
    if (entry.take != nullptr)
        return entry.take(value, options);
    if (entry.text != nullptr)
        options->*entry.text = value;
    else if (entry.flag != nullptr)
        options->*entry.flag = true;
    else
        options->command = entry.command;
    return true;
}

constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];
// getopt_long's code for an option without a short name: its index plus this.
constexpr int kFirstLongCode = 256;

// Long-only codes start above every character code, so they cannot clash with a short name: index
// 0 gives 256, while help gives 'h'. The code depends on the row's position, so it has no meaning
// outside this table.
int CodeOf(int index)
{
    return kOptions[index].shortName != 0 ? kOptions[index].shortName : kFirstLongCode + index;
}

// The reverse of CodeOf. It gives -1 for codes that belong to no row, which is how ParseOptions
// and RefusalText recognise an unknown option.
int IndexOfCode(int code)
{
    for (int i = 0; i < kOptionCount; ++i)
        if (CodeOf(i) == code)
            return i;
    return -1;
}

// Expects options->ports to be empty at the start, since new ports are added to it and compared
// with what it holds. On false the options may be partly filled, with the command already set.
bool CheckWords(const std::vector<std::string> &words, StationOptions *options, std::string *error)
{
    if (words.empty()) {
        *error = "no command";
        return false;
    }
    const std::string &command = words[0];
    // Index of the first port among the words: 1 after "uid", 2 after "burn" and its image. For
    // "list" there is only one word, so the port loop does not run.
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
        // Each port is compared, as text, with those already taken, because two burns at once on
        // one port would disturb each other.
        for (const std::string &port : options->ports) {
            if (port == words[i]) {
                *error = "port " + words[i] + " given twice";
                return false;
            }
        }
        options->ports.push_back(words[i]);
    }
    // Checked after all options are read, so the result does not depend on their order. Mixed JSON
    // and CSV lines on one stream could not be read by either kind of reader.
    if (options->jsonPath == "-" && options->csvPath == "-") {
        *error = "--json - and --csv - cannot share standard output";
        return false;
    }
    if (options->serialAt && options->db == "none") {
        *error = "--serial-at needs the results store: serial numbers come from it (not --db none)";
        return false;
    }
    return true;
}

// What getopt_long refused ('?' or ':'), in one line.
std::string RefusalText(int code, const char *given)
{
    int index = IndexOfCode(optopt);
    if (code == ':' && index >= 0)
        return std::string("--") + kOptions[index].name + " wants a value";
    // A known option refused for a reason other than a missing value was a flag given one, as in
    // "--loop=1".
    if (index >= 0)
        return std::string("--") + kOptions[index].name + " takes no value";
    if (optopt != 0)
        return std::string("unknown option -") + char(optopt);
    return std::string("unknown option ") + given;
}

}  // namespace

// Stops at the first error, with *error set and the options read so far already stored. Words and
// options may be mixed, so "burn a.bin --loop P1" gives the words burn, a.bin and P1.
bool ParseOptions(const std::vector<std::string> &arguments, StationOptions *options, std::string *error)
{
    // getopt_long wants writable char pointers and may reorder them, so it works on copies. They
    // must outlive argv, which points into their text, and must not be changed while it is in use.
    std::vector<std::string> copies = arguments;
    // The first entry only fills the program name's place; getopt_long starts reading at the one
    // after it.
    std::vector<char *> argv = {const_cast<char *>("VarnLine")};
    for (std::string &argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<option> longOptions;
    // The leading colon makes a missing value come back as ':' instead of '?', which RefusalText
    // needs to tell the two apart.
    std::string shortOptions = ":";
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionEntry &entry = kOptions[i];
        // With a null flag pointer, getopt_long returns the last member, here the row's code,
        // instead of storing it somewhere.
        longOptions.push_back({entry.name, entry.valueName ? required_argument : no_argument, nullptr, CodeOf(i)});
        if (entry.shortName != 0)
            shortOptions += std::string(1, entry.shortName) + (entry.valueName ? ":" : "");
    }
    // getopt_long finds the end of the table by this row of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Leaves out the closing null pointer, which is in argv but is not an argument.
    int argc = int(argv.size()) - 1;
    // Stops getopt_long from printing its own messages; the caller gets the reason in *error
    // instead.
    opterr = 0;
    optind = 0;  // start afresh
    for (int code; (code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        int index = IndexOfCode(code);
        if (code == '?' || code == ':' || index < 0) {
            *error = RefusalText(code, argv[optind - 1]);
            return false;
        }
        const OptionEntry &entry = kOptions[index];
        // A flag has no optarg, so it is given an empty text. The message below may use optarg
        // directly, because only rows with a take function can fail and those all require a value.
        if (!Apply(entry, optarg ? optarg : "", options)) {
            *error = std::string("--") + entry.name + " wants " + entry.wants + ", not \"" + optarg + "\"";
            return false;
        }
        // Returns at once, so help and version work without a command, and whatever follows them
        // is not checked.
        if (options->command == Command::Help || options->command == Command::Version)
            return true;
    }
    // By now getopt_long has moved the options to the front, so what is left from optind on are
    // the words in their original order.
    std::vector<std::string> words(argv.begin() + optind, argv.begin() + argc);
    return CheckWords(words, options, error);
}

// Lays out each row of kOptions as a head and its help lines. "  --json FILE" is 13 characters
// long, so 11 spaces follow to reach column 24.
std::string UsageText()
{
    std::string text = kUsageHead;
    for (const OptionEntry &entry : kOptions) {
        std::string head = "  ";
        head += entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : "";
        head += std::string("--") + entry.name + (entry.valueName ? std::string(" ") + entry.valueName : "");
        const char *help = entry.help;
        bool first = true;
        while (*help != '\0') {
            const char *end = std::strchr(help, '\n');
            size_t length = end ? size_t(end - help) : std::strlen(help);
            // Only the first line carries the option's name. Later lines start empty and are
            // padded over the full column; a head that fills the column still gets one space.
            std::string lead = first ? head : "";
            lead += std::string(lead.size() < kHelpColumn ? kHelpColumn - lead.size() : 1, ' ');
            text += lead + std::string(help, length) + "\n";
            // Steps over the line break only if there was one; after the last line it must stop on
            // the closing zero, which ends the loop.
            help += length + (end ? 1 : 0);
            first = false;
        }
    }
    return text + kUsageTail;
}
