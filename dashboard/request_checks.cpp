/*
 * Checks the text of request parameters and converts it where a number or time is wanted. A check
 * returns false with a message for the client in *why, and leaves *why alone when the text passes.
 * Empty text means the default for since and limit, but is refused for a board index, a search key
 * or a UUID.
 */
#include "request_checks.h"

#include <cctype>
#include <cstdlib>

#include "store.h"

namespace {

// Digits alone pass, so signs and spaces are refused, and six of them at most keep atoi within
// int. *value is written before the range test: "5001" against a high of 5000 returns false with
// 5001 stored.
bool SmallNumber(const std::string &text, int low, int high, int *value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::atoi(text.c_str());
    return *value >= low && *value <= high;
}

}  // namespace

bool SinceParameter(const std::string &text, const std::string &fallback, std::string *since, std::string *why)
{
    if (text.empty()) {
        *since = fallback;
        return true;
    }
    if (text.size() <= kMaxParameterLength && StoreTimeParse(text, since))
        return true;
    *why = "since: a time such as 2026-12-24 or 2026-12-24T15:04 (UTC)";
    return false;
}

bool LimitParameter(const std::string &text, int *limit, std::string *why)
{
    if (text.empty()) {
        *limit = kDefaultRowLimit;
        return true;
    }
    if (SmallNumber(text, 1, kMaxRowLimit, limit))
        return true;
    *why = "limit: a number from 1 to " + std::to_string(kMaxRowLimit);
    return false;
}

bool BoardIndexParameter(const std::string &text, int *index, std::string *why)
{
    if (SmallNumber(text, 0, kMaxBoardIndex, index))
        return true;
    *why = "board: a board's number in its round, 0 to " + std::to_string(kMaxBoardIndex);
    return false;
}

bool SearchKeyFits(const std::string &key, std::string *why)
{
    bool fits = !key.empty() && key.size() <= kMaxSearchKeyLength;
    // The unsigned char matters, since isalnum is undefined for negative values other than EOF.
    for (unsigned char c : key)
        fits = fits && (std::isalnum(c) || c == '-' || c == '.' || c == ':');
    if (!fits)
        *why = "q: a UID or serial number, or its start: letters, digits, '-', '.' or ':', at most " +
               std::to_string(kMaxSearchKeyLength);
    return fits;
}

bool UuidFits(const std::string &uuid, std::string *why)
{
    bool fits = uuid.size() == 36;
    // The length test comes first, so a wrong length skips the loop. Dashes belong at 8, 13, 18
    // and 23; elsewhere either case of hexadecimal digit passes.
    for (size_t i = 0; fits && i < uuid.size(); ++i)
        fits = (i == 8 || i == 13 || i == 18 || i == 23) ? uuid[i] == '-' : std::isxdigit((unsigned char)uuid[i]) != 0;
    if (!fits)
        *why = "a round is named by its UUID, e.g. 123e4567-e89b-12d3-a456-426614174000";
    return fits;
}
