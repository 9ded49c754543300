// VarnCmd's single-port commands, run as a program with the real
// libVarnLink.so against VarnSim over real pseudo-terminals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_dir_fixture.h"

namespace {

constexpr int kQuickMs = 10000;
// Burns get a longer bound than the other commands, which use kQuickMs.
constexpr int kBurnMs = 60000;
constexpr char kUid[] = "00112233445566778899aabbccddeeff";
// The usage text, kept once for the tests here and the Windows checks.
const std::string kUsage = ReadWholeFile(VARNCMD_USAGE_FILE);
// Opens the output of runs that were given arguments; a run without any prints only the first of
// these two lines.
constexpr char kStart[] = "HAHAHA\nT    SaveLog enter 1!\n";

// What the library prints around a command on an opened port P.
std::string OpenLines()
{
    // Port paths differ from run to run, so the expected texts use the P that Run puts in their
    // place.
    return "T    OpenUart enter P!\nT    uart P open success \nP T    P OpenUart success P!\n";
}

// The shape of a dump of count bytes as Shape leaves it. The line break follows each sixteenth
// byte only: 32 bytes end in a break, 8 bytes stay on an open line, and 0 bytes give an empty
// string.
std::string DumpPattern(int count)
{
    std::string pattern;
    for (int i = 0; i < count; i++)
        pattern += (i % 16 == 15) ? "xx \n" : "xx ";
    return pattern;
}

// Hex digits as x, so that dumps compare by their shape.
std::string Shape(std::string text)
{
    // Letters a to f in ordinary words change as well, so this is meant for a dump already cut out
    // by BlockAfter. Capital hex digits stay as they are and would show up as a difference.
    for (char &c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            c = 'x';
    return text;
}

// Text after the front end's block header, up to the next library line.
std::string BlockAfter(const std::string &output, const std::string &header)
{
    size_t start = output.find(header);
    // The missing header is named in the result, so that the failed comparison in the test tells
    // what was not found.
    if (start == std::string::npos)
        return "(no " + header + ")";
    start += header.size();
    // Without a closing line the block runs to the end of the output, so any surplus text makes
    // the comparison fail.
    const size_t end = output.find("P T    P CloseUart enter!", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Tests that need a port call StartSim first and then pass port_ to Run. Run replaces the port and
// directory paths by P and D, which lets the tests compare whole outputs with fixed text.
class VarnCmdTest : public WithOneVarnSim {
  protected:
    void StartSim(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--uid", kUid});
        WithOneVarnSim::StartSim(args);
    }

    VarnCmdResult Run(const std::vector<std::string> &args, int timeoutMs = kQuickMs)
    {
        VarnCmdResult result = RunVarnCmd(VARNCMD_PATH, args, dir_, timeoutMs);
        // Checked here so that each run through this method must leave standard error empty; as an
        // EXPECT it still lets the test look at the output.
        EXPECT_EQ(result.errors, "");
        result.output = Normalised(result.output, {{port_, "P"}, {dir_, "D"}});
        return result;
    }
};

TEST_F(VarnCmdTest, NoArgumentsPrintsGreetingAndUsage)
{
    const VarnCmdResult r = Run({});
    // An exit status keeps only the low eight bits, so a result of -1 is seen as 255; likewise -2
    // is 254, -3 is 253, -4 is 252 and -5 is 251.
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, std::string("HAHAHA\n") + kUsage);
}

TEST_F(VarnCmdTest, HelpLogsSaveLogThenPrintsUsage)
{
    const VarnCmdResult r = Run({"help"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, std::string(kStart) + kUsage);
}

TEST_F(VarnCmdTest, MissingArgumentsOpenNothing)
{
    // Each command lacks its last argument. The output then has no OpenUart line, which shows that
    // no port was tried even where one was named.
    const std::vector<std::vector<std::string>> cases = {
        {"GetUid"},
        {"BurnImg", "COM3"},
        {"GetMemData", "COM3", "0x10000000"},
        {"FlashErase", "COM3", "0x10060000"},
    };
    for (const auto &args : cases) {
        const VarnCmdResult r = Run(args);
        EXPECT_EQ(r.exitStatus, 255) << args[0];
        EXPECT_EQ(r.output, std::string(kStart) + kUsage) << args[0];
    }
}

TEST_F(VarnCmdTest, UnknownCommandOpensNothingAndSucceeds)
{
    // Command names are matched by case: "getuid" and "all" count as unknown just like "Foo".
    // Neither the usage nor an OpenUart line follows, and the run still succeeds.
    for (const char *command : {"Foo", "getuid", "all"}) {
        const VarnCmdResult r = Run({command, "COM3"});
        EXPECT_EQ(r.exitStatus, 0) << command;
        EXPECT_EQ(r.output, kStart) << command;
    }
}

TEST_F(VarnCmdTest, PortThatCannotBeOpenedGivesUsageAndNoClose)
{
    const VarnCmdResult r = Run({"GetUid", "/nonexistent/tty"});
    EXPECT_EQ(r.exitStatus, 255);
    // The usage comes right after the failed open, with no CloseUart line, since there is no open
    // port to close.
    EXPECT_EQ(r.output, std::string(kStart) +
                            "T    OpenUart enter /nonexistent/tty!\n"
                            "T    uart /nonexistent/tty open fail \n"
                            "T    OpenUart fail /nonexistent/tty!\n" +
                            kUsage);
}

TEST_F(VarnCmdTest, GetUidPrintsTheIdentifierBlock)
{
    StartSim({});
    const VarnCmdResult r = Run({"GetUid", port_});
    EXPECT_EQ(r.exitStatus, 0);
    // The whole output is compared, so this fixes the order as well: the library's tagged lines,
    // then the untagged block with the identifier, then the close.
    EXPECT_EQ(r.output, std::string(kStart) + OpenLines() +
                            "P T    P GetUid enter!\n"
                            "P T    P [R] 0x500CA094: 0x0000000b\n"
                            "P T    P GetUid success \n"
                            "GetUid success:\n" +
                            kUid +
                            "\n\n"
                            "P T    P CloseUart enter!\n");
}

TEST_F(VarnCmdTest, GetUidFailureExitsWithMinusThree)
{
    StartSim({"--uid-never-done"});
    const VarnCmdResult r = Run({"GetUid", port_});
    // 253 is the program's own -3 for this command; the -2 in the log line below is the library's
    // code. The port is closed after the failure too.
    EXPECT_EQ(r.exitStatus, 253);
    EXPECT_TRUE(Contains(r.output, "P T    P GetUid fail: -2 \nP T    P CloseUart enter!\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "GetUid success:")) << r.output;
    EXPECT_FALSE(Contains(r.output, kUsage));
}

TEST_F(VarnCmdTest, GetMemDataRoundsTheLengthAndDumpsSixteenALine)
{
    StartSim({});
    struct DumpCase {
        const char *address;
        const char *length;
        int bytes;
    };
    // Lengths that are no multiple of 4 go up to the next one, so 5 and 7 both read 8 bytes.
    // 0x10004 is 65540 bytes, which is 4096 full lines and an open one of 4 bytes.
    const DumpCase cases[] = {
        {"0x10000000", "0x20", 32},                                 // two full lines
        {"0x10000000", "5", 8},                                     // rounded up to whole words
        {"0x20000000", "0", 0},           {"0x20000000", "-7", 8},  // the '-' ends the scan: 7, rounded up
        {"0x20000000", "0x10004", 65540},                           // more than one frame carries
    };
    for (const DumpCase &c : cases) {
        const VarnCmdResult r = Run({"GetMemData", port_, c.address, c.length});
        EXPECT_EQ(r.exitStatus, 0) << c.length;
        EXPECT_EQ(Shape(BlockAfter(r.output, "GetMemData success:\n")), DumpPattern(c.bytes) + "\n\n") << c.length;
    }
}

// A negative rounded length has no buffer: it is passed on as none, and the
// library's read fails without writing anywhere.
TEST_F(VarnCmdTest, GetMemDataOfANegativeLengthFailsWithoutABuffer)
{
    StartSim({});
    const VarnCmdResult r = Run({"GetMemData", port_, "0x20000000", "0xFFFFFFF0"});
    EXPECT_EQ(r.exitStatus, 252);
    EXPECT_TRUE(Contains(r.output, "GetMemData: no buffer for a negative length of -12 bytes\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "P GetMemData fail: -4 \n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "GetMemData success:")) << r.output;
}

TEST_F(VarnCmdTest, GetMemDataInTheRefusedWindowSendsNothing)
{
    const std::string record = dir_ + "/record.txt";
    StartSim({"--record", record});
    const VarnCmdResult refused = Run({"GetMemData", port_, "0x60000000", "5"});
    // The same status as for the negative length, although the library's code is -2 here and -4
    // there: only the log line tells the two failures apart.
    EXPECT_EQ(refused.exitStatus, 252);
    EXPECT_TRUE(Contains(refused.output, "P T    P GetMemData enter!\n"
                                         "P T    P GetMemData fail: -2 \n"
                                         "P T    P CloseUart enter!\n"))
        << refused.output;
    EXPECT_FALSE(Contains(refused.output, "GetMemData success:"));
    // A read afterwards shows that the record works and holds only it.
    EXPECT_EQ(Run({"GetMemData", port_, "0x20000000", "8"}).exitStatus, 0);
    // Stopped before the record is read, so that nothing can be added to it meanwhile.
    StopVarnSim(&sim_);
    const std::string recorded = ReadWholeFile(record);
    // Two lines are expected for the second run, entering debug mode and the read. Had the refused
    // read sent anything, the count would be higher.
    EXPECT_EQ(CountOf(recorded, "\n"), 2u) << recorded;
    EXPECT_TRUE(Contains(recorded.substr(0, recorded.find('\n')), "enter-debug")) << recorded;
}

TEST_F(VarnCmdTest, FlashEraseIsRefusedWithMinusFive)
{
    StartSim({});
    const VarnCmdResult r = Run({"FlashErase", port_, "0x10060000", "0x80"});
    EXPECT_EQ(r.exitStatus, 251);
    // The refusal has no line break of its own, so the tag of the closing line follows directly on
    // the same console line.
    EXPECT_EQ(r.output, std::string(kStart) + OpenLines() +
                            "P T    P K7x no flash in chip!"
                            "P T    P CloseUart enter!\n");
}

// The console's tagged lines as the port's log file holds them.
std::string AsFileLines(const std::string &console)
{
    // Cuts at the tags and not at line breaks, because one tagged entry can span several lines,
    // such as a reply with "\r\n" in it, or have no break at all. Text before the first tag is
    // dropped. "P T    P A\nP T    P B\n" becomes "T    A\nT    B\n".
    std::string file;
    size_t at = 0;
    while ((at = console.find("P T    P ", at)) != std::string::npos) {
        // The length of the tag "P T    P ", which the file does not hold in full: there an entry
        // starts with "T    " only.
        at += 9;
        const size_t next = console.find("P T    P ", at);
        file += "T    " + console.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? console.size() : next;
    }
    return file;
}

// Returns the text of the single file in dir/log and puts its bare name in *name. With no file or
// several, the test is marked as failed, the result is empty and *name stays as it was.
std::string OnlyLogFile(const std::string &dir, std::string *name)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/log"))
        files.push_back(entry.path().string());
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1)
        return std::string();
    *name = std::filesystem::path(files[0]).filename().string();
    return ReadWholeFile(files[0]);
}

TEST_F(VarnCmdTest, BurnImgRunsToPassAndLogsThePortsLines)
{
    const std::string image = dir_ + "/image.bin";
    ASSERT_EQ(RunVarnCmd(MAKEIMAGE_PATH, {image}, dir_, kQuickMs).exitStatus, 0);
    // The simulator gets the very file that is burned below, so both sides work from the same
    // image.
    StartSim({"--expected-image", image, "--running-polls", "1"});
    const VarnCmdResult r = Run({"BurnImg", port_, image}, kBurnMs);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "P T    P R: algo_result:PASS\r\nOK\r\n\n"
                                   "P T    P GetResult success \n"
                                   "P T    P BurnImg success \n"
                                   "P T    P CloseUart enter!\n"))
        << r.output;
    EXPECT_FALSE(Contains(r.output, "xxxxx")) << r.output;
    // The front end prints nothing of its own for a burn.
    const size_t tagged = r.output.find("P T    P OpenUart success P!\n");
    // An ASSERT, because a missing OpenUart line leaves tagged at npos: the whole output is then
    // compared here and differs, and the test stops before the later substr(tagged), which would
    // throw.
    ASSERT_EQ(r.output.substr(0, tagged), std::string(kStart) + "T    OpenUart enter P!\nT    uart P open success \n");

    std::string fileName;
    const std::string file = OnlyLogFile(dir_, &fileName);
    // The slashes of the port path appear as underscores, so /dev/pts/7 gives a name starting with
    // _dev_pts_7. In the brackets come four digits and three groups of two.
    EXPECT_TRUE(std::regex_match(fileName, std::regex(R"(_dev_pts_[0-9]+\([0-9]{4}(_[0-9]{2}){3}\)\.txt)")))
        << fileName;
    // Every line from "OpenUart success" to "CloseUart enter!" and no other.
    EXPECT_EQ(Normalised(file, {{port_, "P"}}), AsFileLines(r.output.substr(tagged)));
}

TEST_F(VarnCmdTest, BurnImgWhosePollsFailExitsWithMinusTwo)
{
    const std::string image = dir_ + "/image.bin";
    ASSERT_EQ(RunVarnCmd(MAKEIMAGE_PATH, {image}, dir_, kQuickMs).exitStatus, 0);
    StartSim({"--poll-always-fail", "--poll-delay-ms", "0"});
    const VarnCmdResult r = Run({"BurnImg", port_, image}, kBurnMs);
    EXPECT_EQ(r.exitStatus, 254);
    // An exact count, so that one poll more or less than expected is noticed; the delay of 0 set
    // above keeps that many polls short.
    EXPECT_EQ(CountOf(r.output, "P T    P GetResult fail \n"), 502u);
    EXPECT_TRUE(Contains(r.output, "P T    P BurnImg fail \nP T    P CloseUart enter!\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, kUsage));
}

// VarnCmd copied into dir/bin, so that its RUNPATH ($ORIGIN, $ORIGIN/../lib)
// finds only what the test puts there.
std::string CopyOfVarnCmd(const std::string &dir)
{
    std::filesystem::create_directory(dir + "/bin");
    const std::string program = dir + "/bin/VarnCmd";
    // A failed copy is recorded but the path is still returned, so the caller's run then fails as
    // well.
    EXPECT_TRUE(CopyExecutable(VARNCMD_PATH, program));
    return program;
}

TEST_F(VarnCmdTest, LibraryWithoutRegisterCallIsRefused)
{
    const std::string program = CopyOfVarnCmd(dir_);
    // Placed under the library's file name beside the program, where $ORIGIN looks first. The
    // tests with a copied program call RunVarnCmd directly, as Run uses VARNCMD_PATH.
    ASSERT_TRUE(CopyExecutable(STAND_IN_PATH, dir_ + "/bin/libVarnLink.so"));
    const VarnCmdResult r = RunVarnCmd(program, {"GetUid", "COM3"}, dir_, kQuickMs);
    EXPECT_EQ(r.exitStatus, 255);
    // No HAHAHA line comes before this message: the library is checked before the greeting is
    // printed.
    EXPECT_EQ(r.output, "X pRegisterCall null\n");
    EXPECT_EQ(r.errors, "");
}

TEST_F(VarnCmdTest, MissingLibraryIsReportedByItsFileName)
{
    const std::string program = CopyOfVarnCmd(dir_);
    // Only the program was put under dir_, so neither RUNPATH entry leads to a library. Even
    // "help" needs it, and the message gives the bare file name without a path.
    const VarnCmdResult r = RunVarnCmd(program, {"help"}, dir_, kQuickMs);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, "X libVarnLink.so load fail\n");
    EXPECT_EQ(r.errors, "");
}

}  // namespace
