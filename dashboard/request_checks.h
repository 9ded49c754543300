// The checks on a request's parameters: anything else is a 400 with the
// reason, before the store is asked.
#pragma once

#include <string>

constexpr size_t kMaxParameterLength = 128;
constexpr size_t kMaxSearchKeyLength = 64;
constexpr int kDefaultRowLimit = 200;
constexpr int kMaxRowLimit = 5000;
constexpr int kMaxBoardIndex = 9999;

// A time the store understands, as ISO; empty text gives fallback.
bool SinceParameter(const std::string &text, const std::string &fallback, std::string *since, std::string *why);
// 1 to kMaxRowLimit; empty text gives kDefaultRowLimit.
bool LimitParameter(const std::string &text, int *limit, std::string *why);
bool BoardIndexParameter(const std::string &text, int *index, std::string *why);
// A UID or serial number, or the start of one: letters, digits, '-', '.'
// and ':' only, so that no text of a request reaches a LIKE as a pattern.
bool SearchKeyFits(const std::string &key, std::string *why);
// 8-4-4-4-12 hexadecimal digits.
bool UuidFits(const std::string &uuid, std::string *why);
