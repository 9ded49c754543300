// Command dispatch, argument counts, exit codes and the usage text.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "console_output.h"
#include "exit_codes.h"
#include "library_binding.h"
#include "number_parse.h"
#include "parallel_job.h"

namespace {

// A buffer is never handed over empty, so that a zero-length read gets a
// real address.
constexpr int32_t kMinimumBufferSize = 4;

constexpr char kUsageText[] = "you should use cmd list below:\n"
                              "eg1: BurnImg secureFW_enc.bin\n"
                              "eg2: GetUid\n"
                              "eg3: GetMemData 0x10000000 0x20\n"
                              "eg4: FlashErase 0x10060000 0x80\n";

int32_t RunBurnImg(PortHandle handle, char **argv)
{
    return gVarnLink.BurnImg_Handle(handle, argv[3]) != VARN_OK ? kExitBurnFailed : kExitSuccess;
}

int32_t RunGetUid(PortHandle handle, char **)
{
    uint8_t uid[kUidSize] = {};
    if (gVarnLink.GetUid_Handle(handle, uid) != VARN_OK)
        return kExitUidFailed;
    PrintText(UidBlockText(uid));
    return kExitSuccess;
}

// Rounds up to whole words in 32-bit signed arithmetic; the result may be
// negative (a length from 0x7FFFFFFD up wraps).
int32_t RoundedLength(int32_t length)
{
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(length) + 3u);
    return sum / 4 * 4;
}

// The buffer for a read of length bytes; null, with a line saying so, when
// it cannot be had, as for a negative length.
std::unique_ptr<uint8_t[]> MemoryBuffer(int32_t length)
{
    if (length < 0) {
        std::printf("GetMemData: no buffer for a negative length of %ld bytes\n", static_cast<long>(length));
        std::fflush(stdout);
        return nullptr;
    }
    const int32_t size = length > kMinimumBufferSize ? length : kMinimumBufferSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        // No std::string here: memory is short.
        std::printf("GetMemData: no memory for a buffer of %ld bytes\n", static_cast<long>(size));
        std::fflush(stdout);
    }
    return buffer;
}

// A buffer that cannot be had is passed on as none: the library's read then
// fails, and the command with it.
int32_t RunGetMemData(PortHandle handle, char **argv)
{
    const int32_t length = RoundedLength(ParseNumber(argv[4]));
    const uint32_t address = static_cast<uint32_t>(ParseNumber(argv[3]));
    std::unique_ptr<uint8_t[]> buffer = MemoryBuffer(length);
    if (gVarnLink.GetMemData_Handle(handle, address, static_cast<uint32_t>(length), buffer.get()) != VARN_OK)
        return kExitMemoryFailed;
    PrintMemoryBlock(buffer.get(), length);
    return kExitSuccess;
}

int32_t RunFlashErase(PortHandle handle, char **argv)
{
    const uint32_t address = static_cast<uint32_t>(ParseNumber(argv[3]));
    const uint32_t length = static_cast<uint32_t>(ParseNumber(argv[4]));
    if (gVarnLink.FlashErase_Handle(handle, address, length) != VARN_OK)
        return kExitFlashEraseFailed;
    PrintText("FlashErase success:\n");
    return kExitSuccess;
}

struct PortCommand {
    const char *name;
    int minimumArgc;  // the program's own name counts as argument 0
    int32_t (*run)(PortHandle handle, char **argv);
};

constexpr PortCommand kPortCommands[] = {
    {"BurnImg", 4, RunBurnImg},
    {"GetUid", 3, RunGetUid},
    {"GetMemData", 5, RunGetMemData},
    {"FlashErase", 5, RunFlashErase},
};

const PortCommand *FindPortCommand(const char *name)
{
    for (const PortCommand &command : kPortCommands)
        if (std::strcmp(command.name, name) == 0)
            return &command;
    return nullptr;
}

// Opens the port into *handle and runs the command on it.
int32_t Dispatch(int argc, char **argv, PortHandle *handle)
{
    const PortCommand *command = FindPortCommand(argv[1]);
    if (command == nullptr)
        return std::strcmp(argv[1], "help") == 0 ? kExitUsageOrOpen : kExitSuccess;
    if (argc < command->minimumArgc)
        return kExitUsageOrOpen;
    if (gVarnLink.OpenUart(argv[2], handle) != VARN_OK)
        return kExitUsageOrOpen;
    return command->run(*handle, argv);
}

}  // namespace

int32_t RunCommandLine(int argc, char **argv)
{
    gVarnLink.RegisterCall(PrintCallback);
    PortHandle handle = -1;
    int32_t code = kExitUsageOrOpen;
    if (argc >= 2) {
        gVarnLink.SaveLog(1);
        if (std::strcmp(argv[1], "All") == 0)
            RunAllJob(argc - 2, argv + 2);
        code = Dispatch(argc, argv, &handle);
    }
    if (handle != -1)
        gVarnLink.CloseUart(handle);
    ReleaseLibrary();
    if (code == kExitUsageOrOpen)
        PrintText(kUsageText);
    return code;
}
