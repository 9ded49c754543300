// VarnLine's pure modules: the library's lines as phases, the results
// formats, codes in words, the exit status, the command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board_outcome.h"
#include "board_state.h"
#include "command_line_quote.h"
#include "exit_status.h"
#include "image_reply.h"
#include "live_view.h"
#include "phases.h"
#include "port_names.h"
#include "result_codes.h"
#include "results_format.h"
#include "serial_format.h"
#include "sha256.h"
#include "station_options.h"
#include "test_support.h"
#include "worker_protocol.h"

namespace {

// Puts a fixed time stamp before a message, in the form the line readers take as the start of a
// library message: hour, minute and second in two digits, milliseconds in three, colons between
// them and four spaces after.
std::string Stamped(const std::string &message)
{
    return "15:40:22:570    " + message;
}

// The lines of one whole burn as the library prints them, and the phase
// each leaves the board in.
TEST(StationPhases, BurnLinesMoveThroughEveryPhase)
{
    // The last field is what ApplyLibraryLine should return: true when the line moves the board to
    // another phase, false when the phase stays.
    struct Step {
        const char *message;
        Phase phase;
        bool changes;
    };
    // The order of the rows matters, because one BoardProgress goes through them all and the same
    // text can have different effects. The first read of 0xf000edf0 leaves the board in Reset,
    // while the second, with identical text, moves it to Download. The failed WriteMem line does
    // not end the download; the first line with PC and MSP does.
    const Step steps[] = {
        {"OpenUart enter /dev/ttyUSB0!", Phase::Opening, true},
        {"uart /dev/ttyUSB0 open success ", Phase::Opening, false},
        {"GetUid enter!", Phase::Uid, true},
        {"GetUid success ", Phase::Uid, false},
        {"BurnImg enter!", Phase::DebugMode, true},
        {"[R] 0xf000ee08: 0x00000000", Phase::Reset, true},
        {"[R] 0xf000edf0: 0x00030003", Phase::Reset, false},
        {"[R] 0xf000edf0: 0x00030003", Phase::Download, true},
        {" (WriteMem 0x20051000 0x800 err) ", Phase::Download, false},
        {"[R] PC: 0x000007d4  MSP: 0x20001000", Phase::Starting, true},
        {"[R] PC: 0x20050040  MSP: 0x20030000", Phase::Starting, false},
        {"[R] BMR: 0x00000001", Phase::Running, true},
        {"R: algo_result:RUNNING\r", Phase::Running, false},
        {"GetResult fail ", Phase::Polling, true},
        {"GetResult fail ", Phase::Polling, false},
        {"GetResult success ", Phase::Polling, false},
        {"BurnImg success ", Phase::Polling, false},
        {"CloseUart enter!", Phase::Closing, true},
    };
    BoardProgress progress;
    int64_t now = 1000;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.message);
        EXPECT_EQ(ApplyLibraryLine(&progress, Stamped(step.message), ++now), step.changes);
        EXPECT_EQ(progress.phase, step.phase);
    }
    // Both "GetResult fail" lines and the "GetResult success" line count as polls, 2 + 1 = 3.
    EXPECT_EQ(progress.polls, 3);
}

TEST(StationPhases, LinesWithoutATimeStampAreNoMessages)
{
    // The near misses differ from the form in Stamped by one detail: a one-digit hour, three
    // spaces instead of four, or a dot before the milliseconds. Starting in Running makes a wrong
    // match visible, since an accepted "GetResult fail " would move the phase to Polling and raise
    // the poll count.
    BoardProgress progress;
    progress.phase = Phase::Running;
    // The rest of a multi-line reply, and texts that only look alike.
    for (const char *line : {"OK", "", "GetResult fail ", "1:40:22:570    GetResult fail ", "15:40:22:570   GetResult",
                             "15:40:22.570    GetResult fail "})
        EXPECT_FALSE(ApplyLibraryLine(&progress, line, 5)) << line;
    EXPECT_EQ(progress.phase, Phase::Running);
    EXPECT_EQ(progress.polls, 0);
}

TEST(StationPhases, TextsAndTheDownloadEstimate)
{
    BoardProgress progress;
    progress.phase = Phase::Polling;
    progress.polls = 17;
    EXPECT_EQ(PhaseText(progress), "polling 17 of 502");
    // The library's complaint is kept as a flag, from which DecideOutcome later words the reason
    // for a failed open.
    ApplyLibraryLine(&progress, Stamped("input para error, name too long!"), 1);
    EXPECT_TRUE(progress.nameTooLong);

    // 6144 bytes: two blocks, 6192 bytes on the wire at 10 us a byte.
    EXPECT_EQ(DownloadEstimateMs(6144), 62);
    // At 10 us a byte the 65536 bytes of data alone take 655.36 ms; the rest of the 660 is what
    // the blocks add on the wire.
    EXPECT_EQ(DownloadEstimateMs(65536), 660);
    progress = BoardProgress{};
    progress.phase = Phase::Download;
    // The expected figures fit a settle pause of 2000 ms after this start. At 12330, 330 ms of the
    // estimated 660 have then gone, which is 50%.
    progress.phaseStartMs = 10000;
    EXPECT_EQ(DownloadPercentEstimate(progress, 65536, 11000), 0);  // still in the settle pause
    EXPECT_EQ(DownloadPercentEstimate(progress, 65536, 12330), 50);
    // Far past the estimate the figure stops at 99, because the clock alone cannot show that the
    // download is over.
    EXPECT_EQ(DownloadPercentEstimate(progress, 65536, 20000), 99);
    progress.phase = Phase::Running;
    // Outside the Download phase there is no estimate, even at the time that gave 50 before.
    EXPECT_EQ(DownloadPercentEstimate(progress, 65536, 12330), 0);
}

// A code has a meaning only together with its step: -2 is "no debug mode" for a burn but "UID read
// failed" for a UID read, where -1 stands for the missing debug mode. A code without words of its
// own, here -3 for a burn, is shown as the number.
TEST(StationResults, CodeMeaningsPerStep)
{
    EXPECT_EQ(CodeMeaning(Step::Burn, -5), "no PASS after 502 polls");
    EXPECT_EQ(CodeMeaning(Step::Burn, -2), "no debug mode");
    EXPECT_EQ(CodeMeaning(Step::Burn, -6), "stopped");
    EXPECT_EQ(CodeMeaning(Step::Uid, -1), "no debug mode");
    EXPECT_EQ(CodeMeaning(Step::Uid, -2), "UID read failed");
    EXPECT_EQ(CodeMeaning(Step::Burn, -3), "code -3");
}

// A failed burn that the tests below copy and change. The port holds quotes and a comma, so CSV
// has to quote it and JSON has to escape it, and 18.94 seconds shows the rounding to one decimal,
// 18.9.
BoardResult Sample()
{
    BoardResult result;
    result.port = "/dev/serial/by-id/usb-FTDI_\"x\",y";
    result.uid = "4b375801202612220011223344556677";
    result.outcome = Outcome::Fail;
    result.step = Step::Burn;
    result.hasCode = true;
    result.code = -5;
    result.meaning = "no PASS after 502 polls";
    result.seconds = 18.94;
    result.logPath = "logs/01.log";
    result.startTime = "2026-12-23T15:40:22.568+01:00";
    return result;
}

TEST(StationResults, JsonLineHoldsEveryField)
{
    RoundInfo round{"burn", "image.bin", std::string(64, 'a'), 6144};
    std::string line = JsonLine(Sample(), round);
    ASSERT_EQ(line.back(), '\n');
    // The first line feed is also the last character, so a record stays one line and the results
    // file can be read line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["port"], Sample().port);
    EXPECT_EQ(parsed["result"], "FAIL");
    EXPECT_EQ(parsed["step"], "burn");
    EXPECT_EQ(parsed["code"], -5);
    EXPECT_EQ(parsed["seconds"], 18.9);
    EXPECT_EQ(parsed["image_sha256"], round.imageSha256);
    EXPECT_EQ(parsed["start"], "2026-12-23T15:40:22.568+01:00");

    BoardResult odd = Sample();
    odd.port = "/dev/tty\xff\x01";  // not UTF-8, and a control byte
    // The code field still holds -5 from Sample; with hasCode false it must come out as null and
    // not as that number.
    odd.hasCode = false;
    parsed = nlohmann::json::parse(JsonLine(odd, round));
    EXPECT_TRUE(parsed["code"].is_null());
    // As the store keeps it: the exact bytes come back from the escapes.
    EXPECT_EQ(parsed["port"], "/dev/tty\\xFF\x01");
    // The explicit length keeps the zero byte, at which a plain literal would end. It is written
    // as the four characters \x00.
    odd.port = std::string("a\0b", 3);
    // The bytes c3 a9 form a valid UTF-8 character and stay as they are, while the lone c3 at the
    // end begins a sequence that is not completed and becomes the text \xC3.
    odd.imageText = "caf\xc3\xa9 \xc3";
    // A hash in the result takes precedence over the one in the round. Sample sets none, which is
    // why the first record above carried the round's.
    odd.imageSha256 = std::string(64, 'b');  // the board's own copy
    parsed = nlohmann::json::parse(JsonLine(odd, round));
    EXPECT_EQ(parsed["port"], "a\\x00b");
    EXPECT_EQ(parsed["image_text"], "caf\xc3\xa9 \\xC3");
    EXPECT_EQ(parsed["image_sha256"], odd.imageSha256);
    // A search limited to position 0 matches only at the start, so this checks the row's first
    // field.
    EXPECT_EQ(CsvLine(odd, round).rfind("a\\x00b,", 0), 0u);
}

TEST(StationResults, CsvQuotesWhatNeedsIt)
{
    // A UID round has no image, so the image and image_sha256 columns are empty and image_bytes is
    // 0.
    RoundInfo round{"uid", "", "", 0};
    EXPECT_EQ(CsvHeader(),
              "port,uid,result,step,code,meaning,seconds,log,command,image,image_sha256,start,round,"
              "stable_port,serial,image_text,duplicate_uid,unprogrammed_uid,image_bytes,start_utc,end_utc\n");
    BoardResult sample = Sample();
    sample.round = 3;
    sample.imageText = "algo_result:FAIL\\r\\nFail";
    sample.unprogrammedUid = true;
    // Only the port needs quotes, and its inner quotes are doubled. Empty fields keep their
    // commas: after round 3 come an empty stable_port and an empty serial, then image_text, whose
    // backslashes call for no quoting.
    EXPECT_EQ(CsvLine(sample, round),
              "\"/dev/serial/by-id/usb-FTDI_\"\"x\"\",y\",4b375801202612220011223344556677,FAIL,burn,-5,"
              "no PASS after 502 polls,18.9,logs/01.log,uid,,,2026-12-23T15:40:22.568+01:00,3,,,"
              "algo_result:FAIL\\r\\nFail,false,true,0,,\n");
}

TEST(StationResults, TableFitsTheTerminal)
{
    EXPECT_EQ(ShortenedInTheMiddle("abcdefghij", 10), "abcdefghij");
    // Three characters on either side and the ellipsis make the 7 allowed.
    EXPECT_EQ(ShortenedInTheMiddle("abcdefghij", 7), "abc\u2026hij");
    EXPECT_EQ(ShortenedInTheMiddle("ab\u2026cdefgh", 5), "ab\u2026gh");  // whole characters either side
    // The ellipsis is three bytes in UTF-8 but one column, so these five bytes have width 3.
    // Padding by bytes would break the alignment.
    EXPECT_EQ(DisplayWidth("a\u2026b"), 3u);

    std::vector<BoardResult> eight(8, Sample());
    for (size_t i = 0; i < eight.size(); ++i) {
        // Such a port name has 62 characters and the UID 32, together 94, so a table of 79 columns
        // has to shorten something.
        eight[i].port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B" + std::to_string(i) + "-if00-port0";
        eight[i].logPath = "logs/2026-12-24_10-00-00/0" + std::to_string(i + 1) + "_dev_serial_by-id_usb-FTDI.log";
        eight[i].imageText = "algo_result:FAIL\\r\\nFail";
    }
    TableStyle style;
    style.width = 79;
    style.runDir = "logs/2026-12-24_10-00-00";
    style.colour = true;
    std::vector<std::string> lines = SplitLines(ResultTable(eight, style));
    ASSERT_EQ(lines.size(), 9u);
    // A coloured row holds 9 bytes that take no column on the screen, 5 for the red code and 4 for
    // the reset, and they are taken off before the comparison.
    for (const std::string &line : lines)
        EXPECT_LE(DisplayWidth(line) - (Contains(line, "\x1b[") ? 9 : 0), 80u) << line;  // 79 and the line feed
    EXPECT_TRUE(Contains(lines[1], "\x1b[31mFAIL\x1b[0m")) << lines[1];
    // The rows leave out the folder given as runDir, which all eight log paths share.
    EXPECT_FALSE(Contains(lines[1], "logs/2026")) << lines[1];
    EXPECT_TRUE(Contains(lines[1], "\u2026")) << lines[1];
    // Without a terminal: every field whole, no colour.
    std::string whole = ResultTable(eight);
    EXPECT_TRUE(Contains(whole, eight[7].port + "  ")) << whole;
    EXPECT_TRUE(Contains(whole, eight[7].logPath + "\n")) << whole;
    EXPECT_FALSE(Contains(whole, "\x1b["));
}

// Text from a board or an operator that a spreadsheet would run as a
// formula gets a leading quote in the CSV only; numbers stay numbers.
TEST(StationResults, CsvTextNeverStartsAFormula)
{
    // The image name begins with "=" and also holds quotes, so each row needs both treatments: the
    // leading single quote, then a quoted field with its inner quotes doubled.
    RoundInfo round{"burn", "=HYPERLINK(\"x\")", "", 8};
    for (const char *text : {"=1+1", "+1", "-1", "@SUM(A1)", "\tx", "\rx"}) {
        BoardResult result = Sample();
        result.port = "COM3";
        result.meaning = text;
        std::string line = CsvLine(result, round);
        SCOPED_TRACE(text);
        // The code is a number and keeps its bare minus sign, although the text "-1" in the
        // meaning column gets the leading quote.
        EXPECT_TRUE(Contains(line, ",-5,")) << line;
        // Some of the texts may need CSV quotes as well, such as the one with a carriage return,
        // so the single quote may follow either the comma or an opening double quote.
        EXPECT_TRUE(Contains(line, ",'" + std::string(text)) || Contains(line, ",\"'" + std::string(text))) << line;
        EXPECT_TRUE(Contains(line, ",\"'=HYPERLINK(\"\"x\"\")\",")) << line;
        EXPECT_EQ(nlohmann::json::parse(JsonLine(result, round))["meaning"], text);
    }
}

TEST(StationResults, TableAlignsAndSummarises)
{
    BoardResult pass = Sample();
    pass.port = "COM3";
    pass.outcome = Outcome::Pass;
    pass.code = 0;
    pass.meaning = "PASS\nX";  // no line break of its own in the table
    BoardResult stopped = Sample();
    stopped.outcome = Outcome::Stopped;
    stopped.hasCode = false;
    stopped.uid.clear();
    std::string table = ResultTable({pass, stopped});
    std::vector<std::string> lines;
    // Only text closed by a line feed is collected, so finding three lines also shows that the
    // last row ends with one.
    for (size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(table.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u);
    // A column begins at the same offset in the header and in the rows. The next check uses the
    // row with the empty UID, which must still fill its column or "stopped" would slide to the
    // left.
    EXPECT_EQ(lines[0].find("UID"), lines[1].find("4b37"));
    EXPECT_EQ(lines[0].find("RESULT"), lines[2].find("stopped"));
    EXPECT_NE(lines[1].find("PASS?X"), std::string::npos);
    EXPECT_NE(lines[2].find("  -  "), std::string::npos);
    EXPECT_EQ(ResultSummary({pass, stopped, Sample()}), "1 passed, 1 failed, 1 stopped");
}

TEST(StationResults, ExitStatus)
{
    BoardResult pass = Sample();
    pass.outcome = Outcome::Pass;
    BoardResult stopped = Sample();
    stopped.outcome = Outcome::Stopped;
    struct Case {
        std::vector<BoardResult> results;
        bool allWritten, interrupted;
        int status;
    };
    // The status tells whether something went wrong, not how often: 150 failures still give 1.
    // Results that could not be written give 1 even if the boards passed, and a round without
    // boards gives 0. An interruption outranks both kinds of failure and gives 130, which is 128
    // plus the 2 of SIGINT.
    const Case cases[] = {
        {{pass, pass}, true, false, 0},
        {{}, true, false, 0},
        {{pass, Sample(), Sample()}, true, false, 1},
        {std::vector<BoardResult>(150, Sample()), true, false, 1},
        {{pass, stopped}, true, false, 1},
        {{pass}, false, false, 1},
        {{pass}, true, true, 130},
        {{Sample()}, false, true, 130},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExitStatus(c.results, c.allWritten, c.interrupted), c.status) << c.results.size();
}

TEST(StationResults, Sha256KnownValues)
{
    auto hash = [](const std::string &text) {
        return Sha256Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    };
    EXPECT_EQ(hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padding block.
    EXPECT_EQ(hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a whole block of its
    // own after the data.
    EXPECT_EQ(hash(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(StationOptions, CommandsAndOptions)
{
    StationOptions options;
    std::string error;
    // Options may stand between the operands, of which the first after the command is the image
    // and the others are ports. After "--" a word is an operand even with leading dashes, so
    // "--odd-port" becomes a port.
    ASSERT_TRUE(ParseOptions(
        {"burn", "--timeout", "2.5", "image.bin", "--json", "r.json", "COM3", "--loop", "--", "--odd-port"}, &options,
        &error))
        << error;
    EXPECT_EQ(options.command, Command::Burn);
    EXPECT_EQ(options.image, "image.bin");
    EXPECT_EQ(options.ports, (std::vector<std::string>{"COM3", "--odd-port"}));
    EXPECT_EQ(options.timeoutSeconds, 2.5);
    EXPECT_EQ(options.jsonPath, "r.json");
    EXPECT_TRUE(options.loop);
    EXPECT_EQ(options.maxImageBytes, 16u << 20);
    EXPECT_EQ(options.db, "varnline.db");
    EXPECT_FALSE(options.serialAt);
    StationOptions serials;
    // The last --db wins, and a value may follow its option as the next word or after an equals
    // sign. An offset may be hexadecimal: 0x100 is 256.
    ASSERT_TRUE(ParseOptions({"--db", "none", "--db=line.db", "--station", "st3", "--operator", "ann", "--keep-events",
                              "7", "--serial-at", "0x100", "--serial-format", "SN%08u", "--serial-first", "1000",
                              "burn", "image.bin", "COM3"},
                             &serials, &error))
        << error;
    EXPECT_EQ(serials.db, "line.db");
    EXPECT_EQ(serials.station, "st3");
    EXPECT_EQ(serials.operatorName, "ann");
    EXPECT_EQ(serials.keepEventsDays, 7);
    EXPECT_EQ(serials.serialAt, 0x100u);
    // Two letters and eight digits make 10 bytes.
    EXPECT_EQ(SerialWidth(serials.serialFormat), 10u);
    EXPECT_EQ(serials.serialFirst, 1000u);
    StationOptions small;
    // Both values are at the low end of what is accepted; 0.0004 seconds and 7 bytes are refused
    // below.
    ASSERT_TRUE(ParseOptions({"--timeout", "0.001", "--max-image", "8", "uid", "COM3"}, &small, &error)) << error;
    EXPECT_EQ(small.maxImageBytes, 8u);

    // Some rows are well-formed numbers that are still out of range: 1e99 and nan as time-outs, or
    // 4294967296, which is 2^32 and one more than 32 bits hold. Others are bad only in
    // combination, such as --serial-at with --db none, which leaves no store to allocate numbers
    // from, or the same port given twice.
    const std::vector<std::string> bad[] = {
        {},
        {"flash"},
        {"burn", "x.bin"},
        {"uid"},
        {"list", "COM3"},
        {"--timeout", "0", "uid", "COM3"},
        {"--timeout", "-1", "uid", "COM3"},
        {"--timeout", "1e99", "uid", "COM3"},
        {"--timeout", "nan", "uid", "COM3"},
        {"--timeout", "0.0004", "uid", "COM3"},
        {"--max-image", "7", "uid", "COM3"},
        {"--max-image", "-1", "uid", "COM3"},
        {"--max-image", "2000000000", "uid", "COM3"},
        {"--max-image", "1M", "uid", "COM3"},
        {"--csv"},
        {"uid", "COM3", "COM3"},
        {"-x", "uid", "COM3"},
        {"--keep-events", "0", "uid", "COM3"},
        {"--serial-at", "-1", "burn", "x.bin", "COM3"},
        {"--serial-at", "4294967296", "burn", "x.bin", "COM3"},
        {"--serial-at", "8", "--db", "none", "burn", "x.bin", "COM3"},
        {"--serial-format", "u16le", "burn", "x.bin", "COM3"},
        {"--serial-first", "0", "burn", "x.bin", "COM3"},
    };
    for (const std::vector<std::string> &arguments : bad) {
        StationOptions rejected;
        EXPECT_FALSE(ParseOptions(arguments, &rejected, &error)) << testing::PrintToString(arguments);
        EXPECT_FALSE(error.empty());
    }
}

// Each form's bytes, and a number too wide for its form refused, never cut.
TEST(StationSerials, FormatsAndTheirWidths)
{
    struct Case {
        std::string format;
        uint64_t serial;
        std::string bytes;  // empty: refused
    };
    // The limits come in pairs: 0xFFFFFFFF fills four bytes and the next number is refused, and
    // 99999999 fills eight digits while 100000000 has nine. The little-endian forms put the lowest
    // byte first, so 0x01020304 becomes 04 03 02 01. The largest 64-bit number has 20 digits,
    // which just fits "%020u".
    const Case cases[] = {
        {"u32le", 0x01020304, std::string("\x04\x03\x02\x01", 4)},
        {"u32le", 0xFFFFFFFFull, "\xff\xff\xff\xff"},
        {"u32le", 0x100000000ull, ""},
        {"u64le", 0x0102030405060708ull, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {"SN%08u", 42, "SN00000042"},
        {"SN%08u", 99999999, "SN99999999"},
        {"SN%08u", 100000000, ""},
        {"%03u-A", 7, "007-A"},
        {"%020u", 18446744073709551615ull, "18446744073709551615"},
    };
    for (const Case &c : cases) {
        SerialFormat format;
        ASSERT_TRUE(ParseSerialFormat(c.format, &format)) << c.format;
        std::vector<uint8_t> bytes;
        std::string error;
        bool fits = FormatSerial(format, c.serial, &bytes, &error);
        EXPECT_EQ(fits, !c.bytes.empty()) << c.format << " " << c.serial;
        if (fits) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
            // SerialWidth has to agree with the bytes really produced, because it gives the space
            // a number takes without formatting one.
            EXPECT_EQ(bytes.size(), SerialWidth(format));
        } else {
            EXPECT_NE(error.find("does not fit"), std::string::npos);
        }
    }
    // A format needs exactly one number, zero-padded and with a width from 1 to 20. Refused are a
    // text without a number, "%8u" without the zero, widths 0 and 21, a signed number, two
    // numbers, a literal percent sign and an unfinished "%08".
    SerialFormat format;
    for (const char *bad : {"", "u16le", "SN", "SN%8u", "SN%0u", "SN%021u", "SN%08d", "%08u%08u", "100%%%08u", "%08"})
        EXPECT_FALSE(ParseSerialFormat(bad, &format)) << bad;
}

TEST(StationNames, LogFileNamesAndScreenNames)
{
    // The board's number is padded to two digits and the slashes become underscores. A missing UID
    // is written as "no-uid", and a name made of nothing but a slash becomes "port", so no part of
    // the file name is empty.
    EXPECT_EQ(LogFileName(2, "/dev/ttyUSB1", "4b37"), "02_dev_ttyUSB1_4b37.log");
    EXPECT_EQ(LogFileName(12, "COM3", ""), "12_COM3_no-uid.log");
    EXPECT_EQ(LogFileName(1, "/", ""), "01_port_no-uid.log");
    // A 200-byte name keeps its end, where a by-id name has the serial number.
    std::string longName = "/dev/serial/by-id/usb-" + std::string(170, 'v') + "_A50285BI-if00-port0";
    std::string name = LogFileName(1, longName, "u");
    // The limit covers the whole file name, with the board's number and the UID, so the middle of
    // a long port name has to give way.
    EXPECT_LT(name.size(), 200u);
    EXPECT_NE(name.find("_A50285BI-if00-port0_u.log"), std::string::npos);

    EXPECT_EQ(ShortPortName("/dev/ttyUSB0", 20), "/dev/ttyUSB0");
    // Three dots and the last nine characters make the 12 allowed; the end is kept because it
    // tells similar ports apart.
    EXPECT_EQ(ShortPortName("/dev/serial/by-id/usb-FTDI-port0", 12), "...TDI-port0");
    // The escape character and the line feed each become a question mark. What is left of the
    // sequence, "[2K", is plain text that a terminal just shows.
    EXPECT_EQ(Printable("a\x1b[2Kb\n"), "a?[2Kb?");
}

TEST(StationView, LiveAndPlainLines)
{
    BoardView view;
    view.number = 3;
    view.port = "/dev/ttyUSB2";
    view.state = "download";
    view.percent = 50;
    view.seconds = 4.25;
    std::string live = LiveLine(view, 14, 200);
    // At 50 percent, 10 of the bar's 20 places are filled. The wording marks the figure as an
    // estimate.
    EXPECT_EQ(live, "[03] /dev/ttyUSB2      4.2 s  download [##########..........] ~50% (est.)");
    // The line is cut to the terminal's width, since a wrapped line would take two rows and the
    // cursor would then move up too few.
    EXPECT_EQ(LiveLine(view, 14, 30).size(), 30u);
    // Each line is erased before it is written, so a shorter text leaves no remains of a longer
    // one. With no lines drawn before, the cursor does not move up.
    EXPECT_EQ(RedrawText({"a", "b"}, 0), "\r\x1b[2Ka\n\r\x1b[2Kb\n");
    // Two lines were drawn before, so the cursor first goes up two rows; the carriage return and
    // that sequence are the 5 characters compared.
    EXPECT_EQ(RedrawText({"a"}, 2).substr(0, 5), "\r\x1b[2A");

    // Both the port and the state may carry control characters, here a cursor movement and a
    // carriage return, and both must come out as question marks.
    view.port = "/dev/tty\x1b[1A";
    view.state = "polling\r";
    EXPECT_EQ(PlainLine(view), "[03] /dev/tty?[1A  4.2 s  polling?\n");
}

TEST(StationWorkerProtocol, ReportsRoundTrip)
{
    // The second report to open ends in a backslash, an x and two digits as plain characters. They
    // must come back as those four characters and not as a line feed, so the backslash itself has
    // to be escaped too.
    const WorkerReport reports[] = {
        {ReportKind::Open, -1, "missing: /dev/ttyUSB9 does not exist"},
        // A port name that would forge reports of its own, and bytes of every kind.
        {ReportKind::Open, -1, "missing: /tmp/x\n@varnline uid 0 4b37\r\n@varnline burn 0\\x0a"},
        {ReportKind::Setup, 1, std::string("\0\x01\x7f\xff\\ end", 9)},
        {ReportKind::Uid, 0, "4b375801202612220011223344556677"},
        {ReportKind::Burn, -6, ""},
        {ReportKind::Lost, 0, ""},
        {ReportKind::Done, 0, ""},
    };
    for (const WorkerReport &report : reports) {
        WorkerReport parsed;
        std::string line = FormatReport(report);
        // The first line break of either kind is the last character, so a report cannot be taken
        // for two, whatever its text holds.
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1) << line;
        ASSERT_TRUE(ParseReport(line, &parsed));
        EXPECT_EQ(parsed.kind, report.kind);
        EXPECT_EQ(parsed.code, report.code);
        EXPECT_EQ(parsed.text, report.text);
    }
    // Other output can share the stream with the reports, so a line that is not exactly a report
    // is refused and not half read. That covers a missing code, an unknown kind, a code too large
    // for an int, an escape cut short, an escape FormatReport does not write, and a raw tab that
    // should have been escaped.
    WorkerReport parsed;
    for (const char *line : {"", "@varnline", "@varnline burn", "@varnline burn x", "@varnline bake 0\n",
                             "==123== ERROR: AddressSanitizer", "@varnline burn 99999999999999\n",
                             "@varnline open -1 a\\x0\n", "@varnline open -1 a\\n\n", "@varnline open -1 a\tb\n"})
        EXPECT_FALSE(ParseReport(line, &parsed)) << line;
}

TEST(StationWorkerProtocol, ParentMessagesAndArgumentsRoundTrip)
{
    // A go-ahead may come with or without the path of an image. The path can hold spaces, quotes,
    // backslashes and line feeds, and still has to travel as one line.
    const ParentMessage messages[] = {
        {ParentMessageKind::Stop, ""},
        {ParentMessageKind::GoAhead, ""},
        {ParentMessageKind::GoAhead, "/logs/images/ab.bin"},
        {ParentMessageKind::GoAhead, "/run dir/it's \\ \n\xff.bin"},
    };
    for (const ParentMessage &message : messages) {
        ParentMessage parsed;
        std::string line = FormatParentMessage(message);
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        ASSERT_TRUE(ParseParentMessage(line, &parsed)) << line;
        EXPECT_EQ(parsed.kind, message.kind);
        EXPECT_EQ(parsed.image, message.image);
    }
    ParentMessage parsed;
    // The ending line feed is part of a message, so a line cut off on its way is not obeyed.
    // "go-ahead" followed by a space but no path is refused as well, and so are extra words after
    // "stop".
    for (const char *line :
         {"", "go", "go-ahead ", "go-ahead \n", "go-ahead a\\b\n", "go-ahead a\\x4\n", "go-ahead a\tb\n", "stop now\n"})
        EXPECT_FALSE(ParseParentMessage(line, &parsed)) << line;

    // A burn carries four values and a UID read three, with the image left empty.
    const WorkerArguments arguments[] = {
        {true, "/run dir/2026", "/dev/tty\nUSB0", "/logs/images/ab.bin"},
        {false, "C:\\run", "COM3", ""},
    };
    for (const WorkerArguments &given : arguments) {
        WorkerArguments parsed;
        ASSERT_TRUE(ParseWorkerArguments(FormatWorkerArguments(given), &parsed));
        EXPECT_EQ(parsed.burn, given.burn);
        EXPECT_EQ(parsed.runDir, given.runDir);
        EXPECT_EQ(parsed.port, given.port);
        EXPECT_EQ(parsed.image, given.image);
    }
    // The number of words must fit the command: a burn without its image is refused, and so is a
    // UID read with one word too many.
    WorkerArguments none;
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{}, {"burn", "d", "p"}, {"uid", "d", "p", "x"}, {"flash", "d", "p"}})
        EXPECT_FALSE(ParseWorkerArguments(words, &none)) << testing::PrintToString(words);
}

// The image's last reply runs from its "R:" line to the next stamped line.
TEST(StationImageReply, TheLastReplyAndTheVerdict)
{
    struct Case {
        std::vector<std::string> lines;
        std::string visible;
        ImageVerdict verdict;
    };
    // Text and verdict follow different rules. The text is that of the last reply alone, so in the
    // second case the empty "R: " replaces the RUNNING before it. The verdict looks at all
    // replies, so that board still counts as having answered; only the third case, with nothing
    // but empty replies, is NeverAnswered. In the fourth, "not a reply" comes after a stamped line
    // and is left out.
    const Case cases[] = {
        {{Stamped("R: algo_result:FAIL\r"), "Fail", Stamped("get result error!")},
         "algo_result:FAIL\\r\\nFail",
         ImageVerdict::ReportedFailure},
        {{Stamped("R: algo_result:RUNNING\r"), "OK", Stamped("R: "), Stamped("GetResult fail ")},
         "",
         ImageVerdict::AnsweredNoPass},
        {{Stamped("R: "), Stamped("GetResult fail "), Stamped("R: ")}, "", ImageVerdict::NeverAnswered},
        {{Stamped("R: x\x01\\"), Stamped("GetResult fail "), "not a reply"},
         "x\\x01\\x5c",
         ImageVerdict::AnsweredNoPass},
        // A reply that looks like a library line after a line feed ends it,
        // and holds no sway over the verdict.
        {{Stamped("R: algo_result:RUNNING\r"), "15:40:22:570    R: FAIL"}, "FAIL", ImageVerdict::ReportedFailure},
    };
    for (const Case &c : cases) {
        // Each case starts with an empty reply, because TakeReplyLine builds on what the earlier
        // lines left in it.
        ImageReply reply;
        for (const std::string &line : c.lines)
            TakeReplyLine(&reply, line);
        EXPECT_EQ(VisibleReply(reply.text), c.visible) << c.lines[0];
        EXPECT_EQ(VerdictOf(reply), c.verdict) << c.lines[0];
    }
    EXPECT_EQ(VisibleReply(std::string(500, 'a')).size(), kMaxReplyText);
    // Each line feed becomes two characters, so a cut at a fixed length could leave a lone
    // backslash. The size may therefore stay below the limit, and the text before the dots ends in
    // a whole escape.
    std::string cut = VisibleReply(std::string(500, '\n'));  // cut between escapes, never in one
    EXPECT_LE(cut.size(), kMaxReplyText);
    EXPECT_EQ(cut.substr(cut.size() - 5), "\\n...");
}

// How a board's facts become its outcome: a table of the ways it ends.
TEST(StationOutcome, DecisionsFromTheFacts)
{
    // The facts of a burn in which all three steps were reported with code 0. Unchanged they give
    // a PASS, and each case below alters only what it is about.
    BoardFacts burnt;
    burnt.burnRound = true;
    burnt.openReported = burnt.uidReported = burnt.burnReported = true;
    burnt.phaseAtEnd = "polling 7 of 502";
    // The changes work on a copy, so no case affects the next.
    auto with = [&](void (*change)(BoardFacts *)) {
        BoardFacts facts = burnt;
        change(&facts);
        return facts;
    };
    // The code is kept as text so that "-" can stand for a decision without a code, which differs
    // from code 0.
    struct Case {
        BoardFacts facts;
        Outcome outcome;
        Step step;
        std::string code, meaning;
    };
    // Most rows leave the later steps reported as good, which shows what outranks what. A failed
    // open or UID read decides although a burn was reported, and a line gone dead drops the
    // reported code. A duplicate UID fails even a burn that returned 0. With no burn reported, the
    // duplicate and the refusal are put down to the uid step. An interruption gives Stopped, while
    // a time-out is a failure.
    const Case cases[] = {
        {burnt, Outcome::Pass, Step::Burn, "0", "PASS"},
        {with([](BoardFacts *f) { f->burnCode = -5, f->polled = true, f->verdict = ImageVerdict::ReportedFailure; }),
         Outcome::Fail, Step::Burn, "-5", "no PASS after 502 polls: the image reported a failure"},
        {with([](BoardFacts *f) { f->burnCode = -5, f->polled = true, f->verdict = ImageVerdict::AnsweredNoPass; }),
         Outcome::Fail, Step::Burn, "-5", "no PASS after 502 polls: the image answered but never passed"},
        {with([](BoardFacts *f) { f->burnCode = -5, f->polled = true; }), Outcome::Fail, Step::Burn, "-5",
         "no PASS after 502 polls: the image never answered"},
        {with([](BoardFacts *f) { f->burnCode = -6, f->polled = true, f->ending = Ending::Interrupted; }),
         Outcome::Stopped, Step::Burn, "-6", "stopped during polling 7 of 502; the image never answered"},
        {with([](BoardFacts *f) {
             // Without a burn report there is no code to show, so the time and the phase reached
             // are what explain the failure.
             f->burnReported = false, f->ending = Ending::TimedOut, f->timeoutSeconds = 9.5, f->phaseAtEnd = "reset";
         }),
         Outcome::Fail, Step::Burn, "-", "timed out after 9.5 s during reset"},
        {with([](BoardFacts *f) { f->duplicateOf = "/dev/ttyUSB3"; }), Outcome::Fail, Step::Burn, "0",
         "duplicate UID (also on /dev/ttyUSB3)"},
        {with([](BoardFacts *f) { f->burnReported = false, f->duplicateOf = "COM4"; }), Outcome::Fail, Step::Uid, "0",
         "duplicate UID (also on COM4)"},
        {with([](BoardFacts *f) { f->burnReported = false, f->refusal = "no serial number: x"; }), Outcome::Fail,
         Step::Uid, "0", "no serial number: x"},
        {with([](BoardFacts *f) { f->lost = true, f->phaseAtEnd = "download"; }), Outcome::Fail, Step::Burn, "-",
         "the line went dead during download (adapter pulled or target off)"},
        {with([](BoardFacts *f) { f->burnReported = false, f->howEnded = "killed by SIGSEGV"; }), Outcome::Fail,
         Step::Burn, "-", "the worker ended without a result (killed by SIGSEGV)"},
        {with([](BoardFacts *f) { f->openCode = -1, f->openReason = "missing: /dev/x does not exist"; }), Outcome::Fail,
         Step::Open, "-1", "missing: /dev/x does not exist"},
        {with([](BoardFacts *f) { f->openCode = -1, f->nameTooLong = true; }), Outcome::Fail, Step::Open, "-1",
         "the library refuses a port name this long"},
        {with([](BoardFacts *f) { f->uidCode = -2; }), Outcome::Fail, Step::Uid, "-2", "UID read failed"},
        {with([](BoardFacts *f) { f->burnRound = false; }), Outcome::Pass, Step::Uid, "0", "UID read"},
        {with([](BoardFacts *f) { f->openReported = false, f->setupError = "x could not be loaded"; }), Outcome::Fail,
         Step::Open, "-", "worker: x could not be loaded"},
    };
    for (const Case &c : cases) {
        Decision decision = DecideOutcome(c.facts);
        SCOPED_TRACE(c.meaning);
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.step, c.step);
        EXPECT_EQ(decision.hasCode ? std::to_string(decision.code) : "-", c.code);
        EXPECT_EQ(decision.meaning, c.meaning);
    }
}

TEST(StationBoardState, TransitionsOnEvents)
{
    struct Case {
        BoardState from;
        BoardEvent event;
        BoardState to;
    };
    // A board that has started its worker reaches Finished only through Draining: first the pipes
    // close, then the exit counts. Finishing on the exit alone could lose output still waiting in
    // the pipes. Only a failed start goes to Finished directly. A stop can be gentle, through
    // Stopping until the grace is over, or go straight to Ending, and events that come too late
    // leave the state as it is.
    const Case cases[] = {
        {BoardState::Working, BoardEvent::StartFailed, BoardState::Finished},
        {BoardState::Working, BoardEvent::StopPolling, BoardState::Stopping},
        {BoardState::Working, BoardEvent::StopAtOnce, BoardState::Ending},
        {BoardState::Working, BoardEvent::PipesClosed, BoardState::Draining},
        {BoardState::Working, BoardEvent::WorkerExited, BoardState::Working},  // seen only once drained
        {BoardState::Stopping, BoardEvent::GraceOver, BoardState::Ending},
        {BoardState::Stopping, BoardEvent::PipesClosed, BoardState::Draining},
        {BoardState::Ending, BoardEvent::PipesClosed, BoardState::Draining},
        {BoardState::Draining, BoardEvent::StopAtOnce, BoardState::Draining},  // it ends by itself
        {BoardState::Draining, BoardEvent::WorkerExited, BoardState::Finished},
        {BoardState::Finished, BoardEvent::StopPolling, BoardState::Finished},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NextState(c.from, c.event), c.to) << BoardStateName(c.from) << " on event " << int(c.event);
}

// What the C run-time of the started program reads back.
TEST(StationCommandLine, WindowsQuoting)
{
    EXPECT_EQ(QuotedCommandLine({"VarnLine.exe", "--worker", "COM3"}), "VarnLine.exe --worker COM3");
    // The empty argument needs its pair of quotes, or it would vanish and the ones after it would
    // move up.
    EXPECT_EQ(QuotedCommandLine({"C:\\Program Files\\VarnLine.exe", ""}), "\"C:\\Program Files\\VarnLine.exe\" \"\"");
    EXPECT_EQ(QuotedCommandLine({"a\"b"}), "\"a\\\"b\"");
    // The backslash at the end is doubled, because a single one would escape the closing quote.
    EXPECT_EQ(QuotedCommandLine({"dir with space\\"}), "\"dir with space\\\\\"");
    // Backslashes in front of a quote are doubled and the quote gets one more: two become 2 x 2 +
    // 1 = 5.
    EXPECT_EQ(QuotedCommandLine({"x\\\\\"y z"}), "\"x\\\\\\\\\\\"y z\"");
    // Backslashes with no quote after them stay single, and without spaces or quotes the argument
    // goes bare.
    EXPECT_EQ(QuotedCommandLine({"C:\\run\\a"}), "C:\\run\\a");
}

}  // namespace
