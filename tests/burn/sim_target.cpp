#include "sim_target.h"

#include <cstdio>

#include "chip_sim_peer.h"
#include "test_support.h"

namespace {

int g_nextDevice = 0;

std::string Escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    return out;
}

uint32_t FirstWord(const std::vector<uint8_t> &data)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && i < data.size(); i++)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

}  // namespace

void OpenSimTargetWrapped(const ChipConfig &config, SimTarget *target, SimPeer (*wrap)(SimPeer inner, void *context),
                          void *context)
{
    target->chip = ChipCreate(config);
    target->path = "/sim/burn" + std::to_string(g_nextDevice++);
    SimPeer peer = ChipSimPeer(target->chip);
    if (wrap != nullptr)
        peer = wrap(peer, context);
    SimAddDevice(target->path.c_str(), peer);
    target->port = -1;
    OpenUart(target->path.c_str(), &target->port);
    ChipClearRecord(target->chip);
}

void OpenSimTarget(const ChipConfig &config, SimTarget *target)
{
    OpenSimTargetWrapped(config, target, nullptr, nullptr);
}

void CloseSimTarget(SimTarget *target)
{
    if (target->port != -1)
        CloseUart(target->port);
    target->port = -1;
    SimRemoveDevice(target->path.c_str());
    ChipDestroy(target->chip);
    target->chip = nullptr;
}

std::string DescribeEvent(const WireEvent &event)
{
    char line[64];
    switch (event.kind) {
    case WireKind::EnterDebug:
        return "E";
    case WireKind::Read:
        std::snprintf(line, sizeof line, "R %08x %u", unsigned(event.address), unsigned(event.wordCount));
        return line;
    case WireKind::Write:
        if (event.data.size() == 4)
            std::snprintf(line, sizeof line, "W %08x %08x", unsigned(event.address), unsigned(FirstWord(event.data)));
        else
            std::snprintf(line, sizeof line, "W %08x n=%u", unsigned(event.address), unsigned(event.data.size()));
        return line;
    case WireKind::Text:
        return "T " + Escaped(event.text);
    }
    return "?";
}

std::vector<std::string> DescribeWire(const std::vector<WireEvent> &events)
{
    std::vector<std::string> out;
    for (const WireEvent &e : events)
        out.push_back(DescribeEvent(e));
    return out;
}

bool SplitLogMessages(const std::string &output, std::vector<std::string> *messages)
{
    messages->clear();
    size_t at = 0;
    while (at < output.size()) {
        if (!IsLogLineHead(output, at))
            return false;
        size_t next = at + kLogLineHeadSize;
        // A message may hold line ends of its own (received text); it ends
        // where the next stamped line begins.
        while (next < output.size() && !(output[next - 1] == '\n' && IsLogLineHead(output, next)))
            next++;
        messages->push_back(output.substr(at + kLogLineHeadSize, next - at - kLogLineHeadSize));
        at = next;
    }
    return true;
}

int FindEvent(const std::vector<WireEvent> &events, const std::string &description, int start)
{
    for (size_t i = size_t(start); i < events.size(); i++)
        if (DescribeEvent(events[i]) == description)
            return int(i);
    return -1;
}

double GapMs(const WireEvent &from, const WireEvent &to)
{
    return (double(to.timeUs) - double(from.timeUs)) / 1000.0;
}
