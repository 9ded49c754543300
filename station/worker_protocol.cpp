#include "worker_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPrefix[] = "@varnline ";

struct KindName {
    ReportKind kind;
    const char *name;
};

constexpr KindName kKindNames[] = {
    {ReportKind::Open, "open"}, {ReportKind::Uid, "uid"},     {ReportKind::Burn, "burn"},
    {ReportKind::Lost, "lost"}, {ReportKind::Setup, "setup"}, {ReportKind::Done, "done"},
};

}  // namespace

std::string FormatReport(const WorkerReport &report)
{
    for (const KindName &kind : kKindNames) {
        if (kind.kind == report.kind) {
            std::string line = std::string(kPrefix) + kind.name + " " + std::to_string(report.code);
            if (!report.text.empty())
                line += " " + report.text;
            return line + "\n";
        }
    }
    return "";
}

bool ParseReport(const std::string &line, WorkerReport *report)
{
    size_t prefixLength = sizeof kPrefix - 1;
    if (line.compare(0, prefixLength, kPrefix) != 0)
        return false;
    size_t nameEnd = line.find(' ', prefixLength);
    if (nameEnd == std::string::npos)
        return false;
    std::string name = line.substr(prefixLength, nameEnd - prefixLength);
    const char *codeText = line.c_str() + nameEnd + 1;
    char *codeEnd = nullptr;
    errno = 0;
    long code = std::strtol(codeText, &codeEnd, 10);
    if (codeEnd == codeText || errno != 0 || (*codeEnd != '\0' && *codeEnd != ' ' && *codeEnd != '\n') ||
        code < -1000000 || code > 1000000)
        return false;
    for (const KindName &kind : kKindNames) {
        if (name == kind.name) {
            report->kind = kind.kind;
            report->code = int(code);
            std::string text = *codeEnd == ' ' ? std::string(codeEnd + 1) : std::string();
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            report->text = text;
            return true;
        }
    }
    return false;
}
