// How close the library's 10 ms polls come to their grid over a real
// pseudo-terminal against VarnSim: the period of one acknowledged 4096-byte
// memory write, a whole image download against its floor (every block
// ends at the first 10 ms poll after its wire time), and the burn's result
// polls of an image that answers Fail every time (each a 10 ms receive step
// and a 10 ms pause). Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "image_download.h"
#include "link_protocol.h"
#include "serial_line.h"
#include "varnsim_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRamStart = 0x20000000;
constexpr uint32_t kBlockBytes = 4096;
constexpr int kSingleBlocks = 32;
constexpr uint32_t kImageBlocks = 64;
constexpr double kPollStepMs = 10.0;
// A write's 14-byte head, its data and the 8-byte acknowledgement at
// 10 bits a byte and 1000000 baud.
constexpr double kBlockWireMs = (14 + kBlockBytes + 8) * 10 / 1000.0;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first poll step at or after the wire time.
double BlockFloorMs()
{
    int steps = static_cast<int>(kBlockWireMs / kPollStepMs);
    if (steps * kPollStepMs < kBlockWireMs)
        steps++;
    return steps * kPollStepMs;
}

// An image of kImageBlocks whole blocks loaded at kRamStart.
bool WriteImage(const std::string &path)
{
    std::vector<uint8_t> bytes(kImageBlocks * kBlockBytes);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    const uint32_t words[2] = {kRamStart + 0x30000, kRamStart + 0x141};
    for (int w = 0; w < 2; w++)
        for (int b = 0; b < 4; b++)
            bytes[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

void MeasureBlocks(PortHandle port)
{
    std::vector<uint8_t> block(kBlockBytes, 0x5A);
    int failed = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSingleBlocks; i++)
        failed += WriteMem(port, block.data(), kRamStart + i * kBlockBytes, kBlockBytes) ? 0 : 1;
    const double periodMs = MsSince(start) / kSingleBlocks;
    std::printf("4096-byte write block: %.3f ms a block (floor %.1f ms, wire %.2f ms), ratio %.4f, %d failed\n",
                periodMs, BlockFloorMs(), kBlockWireMs, periodMs / BlockFloorMs(), failed);
}

void MeasureDownload(PortHandle port, const std::string &imagePath)
{
    ImageEntry entry = {0, 0, 0};
    const Clock::time_point start = Clock::now();
    const bool loaded = DownloadImage(imagePath.c_str(), port, &entry);
    const double totalMs = MsSince(start);
    const double floorMs = kImageBlocks * BlockFloorMs();
    std::printf("download of %u blocks: %.1f ms (floor %.1f ms), %.3f ms a block, ratio %.4f%s\n", kImageBlocks,
                totalMs, floorMs, totalMs / kImageBlocks, totalMs / floorMs, loaded ? "" : ", FAILED");
}

// One whole burn on a VarnSim of its own started with options, its log
// lines kept off standard output; its time in ms, or a negative value.
double TimedBurn(const std::vector<std::string> &options, const std::string &imagePath, int32_t *code)
{
    VarnSimProcess sim{-1, {}};
    if (!StartVarnSim(options, 1, &sim))
        return -1;
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    double ms = -1;
    PortHandle port = -1;
    if (OpenUart(sim.ports[0].c_str(), &port) == 0) {
        const Clock::time_point start = Clock::now();
        *code = BurnImg_Handle(port, imagePath.c_str());
        ms = MsSince(start);
        CloseUart(port);
    }
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);
    StopVarnSim(&sim);
    return ms;
}

// The 501 polls after the first one, from a burn that passes at its first
// poll and one whose every poll is answered Fail; the floor of each is 20 ms.
void MeasureResultPolls(const std::string &imagePath)
{
    int32_t passCode = 1;
    int32_t failCode = 1;
    const double passMs =
        TimedBurn({"--running-polls", "0", "--poll-delay-ms", "0", "--lifetime", "120"}, imagePath, &passCode);
    const double failMs =
        TimedBurn({"--poll-always-fail", "--poll-delay-ms", "0", "--lifetime", "120"}, imagePath, &failCode);
    if (passMs < 0 || failMs < 0 || passCode != 0 || failCode != -5) {
        std::printf("result polls: not measured (burns gave %d and %d)\n", passCode, failCode);
        return;
    }
    const double pollMs = (failMs - passMs) / 501;
    std::printf("result polls answered Fail: %.3f ms a poll (floor 20 ms), %.3f ms over; burn %.1f ms against "
                "%.1f ms at its floor, ratio %.4f\n",
                pollMs, pollMs - 20, failMs, passMs + 501 * 20, failMs / (passMs + 501 * 20));
}

}  // namespace

int main()
{
    VarnSimProcess sim{-1, {}};
    if (!StartVarnSim({"--lifetime", "120"}, 1, &sim)) {
        std::fprintf(stderr, "VarnSim did not start\n");
        return 1;
    }
    const std::string imagePath = "/tmp/poll_grid_bench_" + std::to_string(getpid()) + ".bin";
    const PortHandle port = SerialOpen(sim.ports[0].c_str());
    int status = 1;
    if (port != -1 && WriteImage(imagePath)) {
        SerialConfigure(port);
        SerialPurgeAll(port);
        if (EnterDebugMode(port)) {
            MeasureBlocks(port);
            MeasureDownload(port, imagePath);
            status = 0;
        } else {
            std::fprintf(stderr, "the target did not enter debug mode\n");
        }
    }
    SerialClose(port);
    if (status == 0)
        MeasureResultPolls(imagePath);
    unlink(imagePath.c_str());
    StopVarnSim(&sim);
    return status;
}
