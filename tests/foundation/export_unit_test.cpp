// The shared library exports its entry points by name and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

const std::set<std::string> kPublicNames = {
    "OpenUart",     "CloseUart",      "SetUartSignal", "BreakFunc",         "SaveLog",
    "RegisterCall", "BurnImg_Handle", "GetUid_Handle", "GetMemData_Handle", "FlashErase_Handle",
};

// Defined dynamic symbols of the library as (type letter, name).
std::set<std::pair<char, std::string>> DynamicSymbols()
{
    std::set<std::pair<char, std::string>> symbols;
    std::string command = std::string("nm -D --defined-only '") + VARNLINK_FILE + "'";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type = 0, name[900];
        if (std::sscanf(line, "%63s %c %899s", address, &type, name) == 3)
            symbols.insert({type, name});
    }
    pclose(pipe);
    return symbols;
}

TEST(ExportList, ExactlyTheTenEntryPointsAreExported)
{
    std::set<std::pair<char, std::string>> symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm gave nothing for " << VARNLINK_FILE;
    std::set<std::string> functions;
    for (const auto &symbol : symbols) {
        char type = symbol.first;
        // Functions (T, W, i) must be public; no data may be exported at all.
        if (type == 'T' || type == 'W' || type == 'i') {
            EXPECT_EQ(1u, kPublicNames.count(symbol.second)) << "exported function " << symbol.second;
            functions.insert(symbol.second);
        } else {
            EXPECT_TRUE(type != 'D' && type != 'B' && type != 'R' && type != 'V' && type != 'u')
                << "exported data " << type << " " << symbol.second;
        }
    }
    for (const std::string &name : kPublicNames)
        EXPECT_EQ(1u, functions.count(name)) << name << " is not exported";
}

}  // namespace
