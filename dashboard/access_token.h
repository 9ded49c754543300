// The shared secret a line network's dashboard asks for: read from a file,
// carried by a request as a bearer token or as the sign-in cookie.
#pragma once

#include <string>

constexpr const char *kTokenCookieName = "varn_token";
// Shorter tokens are refused: they can be guessed.
constexpr size_t kMinimumTokenLength = 16;
constexpr size_t kMaximumTokenLength = 4096;

// The token is the file's first line without its line end and surrounding
// blanks. False, with the reason, when the file cannot be read or the token
// is too short, too long or holds a byte a header cannot carry.
bool ReadTokenFile(const std::string &path, std::string *token, std::string *error);

// True when the Authorization header is "Bearer TOKEN" or the Cookie header
// carries kTokenCookieName=TOKEN. Compares in time independent of where a
// wrong token differs.
bool RequestCarriesToken(const std::string &authorization, const std::string &cookie, const std::string &token);

// Equal strings, compared in time that depends only on their lengths.
bool SameSecret(const std::string &given, const std::string &token);
