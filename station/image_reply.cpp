/*
 * Follows an image's replies line by line, makes the text printable and judges it. TakeReplyLine
 * must see the lines in order, because a line that is no message continues the reply still open.
 * Each new reply replaces the text, while answered stays set once any reply had content.
 */
#include "image_reply.h"

#include <cstdio>

#include "phases.h"

void TakeReplyLine(ImageReply *reply, const std::string &line)
{
    std::string message;
    if (!MessageOfLine(line, &message)) {
        if (reply->inReply)
            reply->text += "\n" + line;
        reply->answered = reply->answered || (reply->inReply && !line.empty());
        return;
    }
    // Any other message closes the reply, so plain lines after it are not added.
    reply->inReply = message.compare(0, 3, "R: ") == 0;
    if (!reply->inReply)
        return;
    reply->text = message.substr(3);
    reply->answered = reply->answered || !reply->text.empty();
}

std::string VisibleReply(const std::string &text)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        unsigned char byte = static_cast<unsigned char>(c);
        std::string piece(1, c);
        if (c == '\r' || c == '\n' || c == '\t') {
            piece = c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
        } else if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            piece = escape;
        }
        // Cut between pieces, never inside one, with room for the mark.
        bool last = i + 1 == text.size();
        // Every piece but the last leaves three characters free, so the mark fits within the limit
        // whenever the cut comes.
        if (shown.size() + piece.size() > kMaxReplyText - (last ? 0 : 3))
            return shown + "...";
        shown += piece;
    }
    return shown;
}

ImageVerdict VerdictOf(const ImageReply &reply)
{
    // Only the latest reply's text is searched, and a failure word outranks answered.
    if (reply.text.find("Fail") != std::string::npos || reply.text.find("FAIL") != std::string::npos)
        return ImageVerdict::ReportedFailure;
    return reply.answered ? ImageVerdict::AnsweredNoPass : ImageVerdict::NeverAnswered;
}

const char *VerdictText(ImageVerdict verdict)
{
    switch (verdict) {
    case ImageVerdict::NeverAnswered:
        return "the image never answered";
    case ImageVerdict::AnsweredNoPass:
        return "the image answered but never passed";
    case ImageVerdict::ReportedFailure:
        return "the image reported a failure";
    }
    return "";
}
