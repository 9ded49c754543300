/*
 * Renders board results as JSON lines, CSV lines, a table for the terminal and a summary. The two
 * record forms carry the same 21 fields in the same order, built by JsonLine, CsvHeader and
 * CsvLine, so a new field has to go into all three. The table goes its own way: TableRow gives the
 * raw fields, then ResultTable shortens paths, makes the text printable, measures the columns and
 * narrows them to the terminal. That order matters, since each step changes the widths the next
 * one works with.
 */
#include "results_format.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "csv_field.h"
#include "port_names.h"
#include "text_utf8.h"

namespace {

std::string Seconds(double seconds)
{
    char text[32];
    // One decimal for table, CSV and JSON alike: 12.34 becomes "12.3".
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

std::string Flag(bool set)
{
    return set ? "true" : "false";
}

// The board's own copy when it had one (its serial number written in).
std::string BoardImageSha256(const BoardResult &result, const RoundInfo &round)
{
    return result.imageSha256.empty() ? round.imageSha256 : result.imageSha256;
}

std::string CodeText(const BoardResult &result)
{
    // Empty without a code, so that a missing code is not taken for code 0. The table shows "-"
    // for it and JSON null.
    return result.hasCode ? std::to_string(result.code) : "";
}

std::vector<std::string> TableRow(const BoardResult &result, bool withReplies)
{
    // The order has to match the headings in ResultTable, which also finds the outcome at index 2
    // and the log path in the last place.
    std::vector<std::string> row = {result.port,
                                    result.uid.empty() ? "-" : result.uid,
                                    OutcomeName(result.outcome),
                                    StepName(result.step),
                                    result.hasCode ? CodeText(result) : "-",
                                    result.meaning + (result.unprogrammedUid ? " (unprogrammed UID)" : "")};
    if (withReplies)
        row.push_back(result.imageText.empty() ? "-" : result.imageText);
    row.push_back(Seconds(result.seconds));
    row.push_back(result.logPath);
    return row;
}

}  // namespace

// Every text of a record goes out as the store keeps it: valid UTF-8, any
// other byte as \xHH.
std::string JsonLine(const BoardResult &result, const RoundInfo &round)
{
    // ordered_json keeps the keys in the order they are added; the plain json type would sort them
    // by name.
    nlohmann::ordered_json line;
    line["port"] = TextAsUtf8(result.port);
    line["uid"] = TextAsUtf8(result.uid);
    line["result"] = OutcomeName(result.outcome);
    line["step"] = StepName(result.step);
    line["code"] = result.hasCode ? nlohmann::ordered_json(result.code) : nlohmann::ordered_json(nullptr);
    line["meaning"] = TextAsUtf8(result.meaning);
    // Goes through the rounded text and back to a number, so JSON shows 12.3 where the measured
    // value was 12.34.
    line["seconds"] = std::stod(Seconds(result.seconds));
    line["log"] = TextAsUtf8(result.logPath);
    line["command"] = round.command;
    line["image"] = TextAsUtf8(round.imageName);
    line["image_sha256"] = BoardImageSha256(result, round);
    line["start"] = result.startTime;
    line["round"] = result.round;
    line["stable_port"] = TextAsUtf8(result.stablePort);
    line["serial"] = result.serial;
    line["image_text"] = TextAsUtf8(result.imageText);
    line["duplicate_uid"] = result.duplicateUid;
    line["unprogrammed_uid"] = result.unprogrammedUid;
    line["image_bytes"] = round.imageBytes;
    line["start_utc"] = result.startUtc;
    line["end_utc"] = result.endUtc;
    // dump throws on invalid UTF-8 by default, which is why texts from outside pass through
    // TextAsUtf8 first. It escapes line breaks inside strings, so a record stays on one line.
    return line.dump() + "\n";
}

std::string CsvHeader()
{
    // The names stand in the order of the fields array in CsvLine; nothing checks that the two
    // agree.
    return "port,uid,result,step,code,meaning,seconds,log,command,image,image_sha256,start,"
           "round,stable_port,serial,image_text,duplicate_uid,unprogrammed_uid,image_bytes,start_utc,end_utc\n";
}

std::string CsvLine(const BoardResult &result, const RoundInfo &round)
{
    // The code and the seconds are numbers, as a spreadsheet should read them.
    const std::string fields[] = {CsvText(TextAsUtf8(result.port)),
                                  CsvText(TextAsUtf8(result.uid)),
                                  CsvText(OutcomeName(result.outcome)),
                                  CsvText(StepName(result.step)),
                                  CsvField(CodeText(result)),
                                  CsvText(TextAsUtf8(result.meaning)),
                                  CsvField(Seconds(result.seconds)),
                                  CsvText(TextAsUtf8(result.logPath)),
                                  CsvText(round.command),
                                  CsvText(TextAsUtf8(round.imageName)),
                                  CsvText(BoardImageSha256(result, round)),
                                  CsvText(result.startTime),
                                  std::to_string(result.round),
                                  CsvText(TextAsUtf8(result.stablePort)),
                                  CsvText(result.serial),
                                  CsvText(TextAsUtf8(result.imageText)),
                                  Flag(result.duplicateUid),
                                  Flag(result.unprogrammedUid),
                                  std::to_string(round.imageBytes),
                                  CsvText(result.startUtc),
                                  CsvText(result.endUtc)};
    std::string line;
    for (const std::string &field : fields)
        line += (line.empty() ? "" : ",") + field;
    return line + "\n";
}

std::string ResultTable(const std::vector<BoardResult> &results, const TableStyle &style)
{
    // The image's words only where an image ran.
    bool withReplies = false;
    // One board with a text is enough to give all rows the extra column.
    for (const BoardResult &result : results)
        withReplies = withReplies || !result.imageText.empty();
    std::vector<std::vector<std::string>> rows = {{"PORT", "UID", "RESULT", "STEP", "CODE", "MEANING"}};
    if (withReplies)
        rows[0].push_back("IMAGE SAID");
    // Added after the optional heading, so these two are last with eight columns and with nine.
    rows[0].insert(rows[0].end(), {"SECONDS", "LOG"});
    // With the slash included, run folder "logs/r1" turns "logs/r1/a.log" into "a.log" but leaves
    // "logs/r10/a.log" alone.
    std::string prefix = style.runDir.empty() ? "" : style.runDir + "/";
    for (const BoardResult &result : results) {
        rows.push_back(TableRow(result, withReplies));
        std::string &log = rows.back().back();
        if (!prefix.empty() && log.compare(0, prefix.size(), prefix) == 0)
            log = log.substr(prefix.size());
    }
    // Done before measuring, because making a field printable can change its width.
    for (auto &row : rows)
        for (std::string &field : row)
            field = Printable(field);
    size_t columns = rows[0].size();
    std::vector<size_t> widths(columns, 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < columns; ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    // Too wide: the widest of the text columns gives way, a column at a
    // time, so that the long ones come out alike.
    const size_t kNarrowest = 8;
    // Port, UID, meaning and log may shrink; result, step, code and seconds keep their full width.
    // Index 6 is the image's text only when withReplies is set, otherwise it is the seconds.
    std::vector<size_t> shrinkable = {0, 1, 5, columns - 1};
    if (withReplies)
        shrinkable.push_back(6);
    for (;;) {
        size_t total = 0;
        for (size_t width : widths)
            total += width + 2;
        // Each column is followed by two blanks except the last, hence the 2 taken off: widths 10
        // and 20 make 12 + 22 - 2 = 32.
        if (style.width == 0 || total - 2 <= style.width)
            break;
        size_t widest = shrinkable[0];
        // On a tie the column earlier in the list is taken. Widths 12 and 10 that must lose 3 go
        // to 11, 10 and then 9, beside the other's 10.
        for (size_t column : shrinkable)
            widest = widths[column] > widths[widest] ? column : widest;
        // When even the widest is down to 8 the loop gives up, and the table may stay wider than
        // the terminal.
        if (widths[widest] <= kNarrowest)
            break;
        --widths[widest];
    }
    std::string table;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < columns; ++i) {
            std::string field = ShortenedInTheMiddle(rows[r][i], widths[i]);
            // The subtraction is unsigned, so the shortened field must not be wider than its
            // column. The last column gets no padding, which keeps blanks off the line's end.
            std::string padding = i + 1 < columns ? std::string(widths[i] - DisplayWidth(field) + 2, ' ') : "";
            // Colour is added after the padding was measured on the plain field, so it does not
            // shift the columns. Row 0 is the heading and stays plain.
            line += (r > 0 && i == 2 && style.colour ? OutcomeInColour(field) : field) + padding;
        }
        table += line + "\n";
    }
    return table;
}

std::string ResultSummary(const std::vector<BoardResult> &results)
{
    // Indexed by the outcome's numeric value, so the three outcomes have to be 0 to 2; a fourth
    // needs a larger array.
    int counts[3] = {0, 0, 0};
    for (const BoardResult &result : results)
        ++counts[int(result.outcome)];
    return std::to_string(counts[int(Outcome::Pass)]) + " passed, " + std::to_string(counts[int(Outcome::Fail)]) +
           " failed, " + std::to_string(counts[int(Outcome::Stopped)]) + " stopped";
}
