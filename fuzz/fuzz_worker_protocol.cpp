// The station's worker protocol on arbitrary bytes: a report whose text is
// any bytes at all is one line and comes back as it went, so that no port
// name or reply can forge another; any line either parses or is refused,
// and a parent's message that parses comes back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "worker_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const WorkerReport sent{ReportKind::Open, -1, bytes};
    const std::string line = FormatReport(sent);
    if (line.find_first_of("\r\n") != line.size() - 1)
        std::abort();
    WorkerReport back;
    if (!ParseReport(line, &back) || back.kind != sent.kind || back.code != sent.code || back.text != sent.text)
        std::abort();

    WorkerReport any;
    ParseReport(bytes, &any);
    ParentMessage message;
    if (ParseParentMessage(bytes, &message)) {
        ParentMessage again;
        if (!ParseParentMessage(FormatParentMessage(message), &again) || again.kind != message.kind ||
            again.image != message.image)
            std::abort();
    }
    return 0;
}
