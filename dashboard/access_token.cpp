/*
 * Reads the access token from a file and checks requests against it. The file's first line is
 * trimmed, measured and checked byte by byte, and the caller's token is written only when all of
 * that succeeds. A request is tried by its Authorization header first and by its cookie second,
 * both through the same comparison.
 */
#include "access_token.h"

#include <fstream>

namespace {

std::string Trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A token travels in a header and a cookie: visible ASCII only, and none
// of the bytes that end a cookie value.
bool TokenBytesFit(const std::string &token)
{
    for (unsigned char c : token)
        if (c <= 0x20 || c >= 0x7f || c == ';' || c == ',' || c == '"' || c == '\\')
            return false;
    return true;
}

// The value of one cookie in a Cookie header ("a=1; b=2"), empty if absent.
std::string CookieValue(const std::string &header, const std::string &name)
{
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = Trimmed(header.substr(at, end - at));
        size_t equals = pair.find('=');
        // The first cookie of that name wins, and its value runs to the end of the pair: b=x=y
        // gives x=y.
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return "";
}

}  // namespace

bool ReadTokenFile(const std::string &path, std::string *token, std::string *error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the token file " + path;
        return false;
    }
    std::string line;
    // An empty file leaves line empty, which the length check below refuses.
    std::getline(file, line);
    line = Trimmed(line);
    if (line.size() < kMinimumTokenLength) {
        *error = "the token in " + path + " is shorter than " + std::to_string(kMinimumTokenLength) + " characters";
        return false;
    }
    if (line.size() > kMaximumTokenLength || !TokenBytesFit(line)) {
        *error = "the token in " + path + " must be printable ASCII without blanks, quotes, ';' or ','";
        return false;
    }
    *token = line;
    return true;
}

bool SameSecret(const std::string &given, const std::string &token)
{
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    // The loop runs over the whole token even after a mismatch, with 0 for bytes that given lacks;
    // stopping early would show in the time taken.
    for (size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

bool RequestCarriesToken(const std::string &authorization, const std::string &cookie, const std::string &token)
{
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0 &&
        SameSecret(Trimmed(authorization.substr(bearer.size())), token))
        return true;
    // token must not be empty: an absent cookie reads as an empty string and would equal it.
    return SameSecret(CookieValue(cookie, kTokenCookieName), token);
}
