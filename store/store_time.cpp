/*
 * Makes and reads the store's time texts, UTC with milliseconds and a fixed width, and makes new
 * round UUIDs. The current time and the start of today are both built on the one formatter, so
 * their texts compare directly with each other and with parsed ones.
 */
#include "store.h"
#include "store_read.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

// For example, 1500 gives 1970-01-01T00:00:01.500Z.
std::string StoreTimeFromUnixMilliseconds(int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds % 1000));
    return text;
}

std::string StoreTimeNow()
{
    using namespace std::chrono;
    return StoreTimeFromUnixMilliseconds(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The day is the UTC day, not the local one: the first 10 characters of the time now are its date.
std::string StoreTodayStart()
{
    return StoreTimeNow().substr(0, 10) + "T00:00:00.000Z";
}

// Leaves iso untouched when it returns false. "2024-05-17 08" becomes "2024-05-17T08:00:00.000Z".
bool StoreTimeParse(const std::string &text, std::string *iso)
{
    // The stored form sorts as text, so a time given in part is completed
    // with the start of that day, hour or minute.
    static const std::string pattern = "0000-00-00T00:00:00.000Z";
    std::string out = "0000-01-01T00:00:00.000Z";
    std::string given = text;
    // The Z goes first so that the lengths below need to count only the form without it.
    if (!given.empty() && given.back() == 'Z')
        given.pop_back();
    if (given.size() > 10 && given[10] == ' ')
        given[10] = 'T';
    // Date alone, then with hours, minutes, seconds and milliseconds. The shortest is a full date,
    // so only the time of day is ever filled in.
    const size_t lengths[] = {10, 13, 16, 19, 23};
    bool known = false;
    for (size_t length : lengths)
        known = known || given.size() == length;
    if (!known)
        return false;
    for (size_t i = 0; i < given.size(); ++i) {
        const bool digit = given[i] >= '0' && given[i] <= '9';
        // A digit must stand where the pattern has 0, and every other character must equal the
        // pattern's.
        if ((pattern[i] == '0') != digit || (!digit && given[i] != pattern[i]))
            return false;
        out[i] = given[i];
    }
    *iso = out;
    return true;
}

std::string StoreNewUuid()
{
    std::random_device device;
    unsigned char bytes[16];
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>(device());
    // The high half of byte 6 becomes 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10: 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminator. The digits are lower case, as IsUuid in the
    // writer demands.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}
