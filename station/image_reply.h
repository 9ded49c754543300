// The image's own words: the text of the last "R:" line the library logs
// for a board's poll, with the lines of that reply up to the next
// time-stamped library line.
#pragma once

#include <string>

// The longest reply text a record keeps, once made visible.
constexpr size_t kMaxReplyText = 200;

struct ImageReply {
    std::string text;       // the last reply, as the image sent it
    bool inReply = false;   // lines without a time stamp still belong to it
    bool answered = false;  // some poll of this burn got text back
};

// Takes one library line, without its line feed.
void TakeReplyLine(ImageReply *reply, const std::string &line);

// The text with every control character shown as \r, \n, \t or \xHH, cut
// to kMaxReplyText with "..." at the end.
std::string VisibleReply(const std::string &text);

enum class ImageVerdict {
    NeverAnswered,
    AnsweredNoPass,
    ReportedFailure,  // its text holds "Fail" or "FAIL"
};

ImageVerdict VerdictOf(const ImageReply &reply);
// "the image reported a failure", ...
const char *VerdictText(ImageVerdict verdict);
