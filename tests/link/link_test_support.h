// Helpers of the link tests: captured log lines, wire records, a
// chip model or a scripted peer on a simulated port, and a peer that
// acknowledges chosen writes only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "chip_sim_peer.h"
#include "link_protocol.h"
#include "platform_sim.h"
#include "serial_line.h"
#include "test_support.h"
#include "wire_frames.h"

// What the library printed while captured (CaptureBegin), as messages
// without their time stamps ("HH:MM:SS:mmm    ").
inline std::vector<std::string> LogCaptureEnd(StdoutCapture *capture)
{
    std::vector<std::string> messages;
    for (const std::string &line : SplitLines(CaptureEnd(capture)))
        messages.push_back(WithoutLogLineHead(line));
    return messages;
}

inline std::vector<std::string> FormatRecord(const std::vector<WireEvent> &events)
{
    std::vector<std::string> lines;
    for (const WireEvent &event : events)
        lines.push_back(ChipFormatEvent(event));
    return lines;
}

// As FormatRecord, with the data of writes left out.
inline std::vector<std::string> FormatRecordHeads(const std::vector<WireEvent> &events)
{
    std::vector<std::string> lines;
    for (const WireEvent &event : events) {
        std::string line = ChipFormatEvent(event);
        if (event.kind == WireKind::Write)
            line.erase(line.rfind(' '));
        lines.push_back(line);
    }
    return lines;
}

// A chip model, switched into debug mode, on a simulated port; its record
// and the stopwatch start after that.
struct SimChip {
    ChipModel *chip = nullptr;
    PortHandle port = -1;
    uint64_t startUs = 0;
};

inline bool SimChipStart(SimChip *sim, const ChipConfig &config, const char *path = "/sim/link-chip")
{
    SimRemoveAllDevices();
    sim->chip = ChipCreate(config);
    SimAddDevice(path, ChipSimPeer(sim->chip));
    sim->port = SerialOpen(path);
    if (sim->port == -1 || !EnterDebugMode(sim->port))
        return false;
    ChipClearRecord(sim->chip);
    sim->startUs = SimNowUs();
    return true;
}

inline void SimChipStop(SimChip *sim)
{
    if (sim->port != -1)
        SerialClose(sim->port);
    SimRemoveAllDevices();
    ChipDestroy(sim->chip);
    sim->chip = nullptr;
    sim->port = -1;
}

inline uint64_t ElapsedMs(uint64_t startUs)
{
    return (SimNowUs() - startUs) / 1000;
}
inline uint64_t ElapsedUs(uint64_t startUs)
{
    return SimNowUs() - startUs;
}

// A scripted peer on a simulated port: the test queues what arrives.
struct SimScripted {
    std::unique_ptr<SimScript> script = std::make_unique<SimScript>();
    PortHandle port = -1;
    uint64_t startUs = 0;
};

inline bool SimScriptedStart(SimScripted *sim, const char *path = "/sim/link-script")
{
    SimRemoveAllDevices();
    SimAddDevice(path, SimScriptPeer(sim->script.get()));
    sim->port = SerialOpen(path);
    sim->startUs = SimNowUs();
    return sim->port != -1;
}

inline void SimScriptedStop(SimScripted *sim)
{
    if (sim->port != -1)
        SerialClose(sim->port);
    SimRemoveAllDevices();
    sim->port = -1;
}

// Queues bytes arriving dueAfterUs after the stopwatch started.
inline void ScriptArrive(SimScripted *sim, uint64_t dueAfterUs, const Bytes &bytes)
{
    if (!SimScriptSend(sim->script.get(), sim->startUs + dueAfterUs, bytes.data(), bytes.size()))
        std::abort();
}

inline Bytes ScriptHostBytes(const SimScripted &sim)
{
    return Bytes(sim.script->received, sim.script->received + sim.script->receivedCount);
}

// Decodes the host's frames and acknowledges each write whose turn is
// listed as true; writes past the list are acknowledged.
struct AckPeerFrame {
    uint32_t wireAddress;
    uint32_t byteCount;
    Bytes data;
};

struct AckPeer {
    std::vector<bool> ackWrite;
    std::vector<AckPeerFrame> writes;
    int enterDebugCount = 0;
    Bytes pending;
    Bytes queued;
};

inline void AckPeerTakeFrames(AckPeer *peer)
{
    while (peer->pending.size() >= 6) {
        const size_t size = 6 + (peer->pending[2] | peer->pending[3] << 8);
        if (peer->pending.size() < size)
            return;
        const Bytes frame(peer->pending.begin(), peer->pending.begin() + static_cast<long>(size));
        peer->pending.erase(peer->pending.begin(), peer->pending.begin() + static_cast<long>(size));
        if (frame == kEnterDebugFrame) {
            ++peer->enterDebugCount;
            peer->queued.insert(peer->queued.end(), kEnterDebugAck.begin(), kEnterDebugAck.end());
            continue;
        }
        const uint32_t address = frame[8] | frame[9] << 8 | frame[10] << 16 | static_cast<uint32_t>(frame[11]) << 24;
        const size_t turn = peer->writes.size();
        peer->writes.push_back({address, static_cast<uint32_t>(size - 14), Bytes(frame.begin() + 14, frame.end())});
        if (turn >= peer->ackWrite.size() || peer->ackWrite[turn])
            peer->queued.insert(peer->queued.end(), kWriteAck.begin(), kWriteAck.end());
    }
}

inline void AckPeerReceive(void *context, const uint8_t *data, size_t count, uint64_t)
{
    AckPeer *peer = static_cast<AckPeer *>(context);
    peer->pending.insert(peer->pending.end(), data, data + count);
    AckPeerTakeFrames(peer);
}

inline size_t AckPeerTransmit(void *context, uint64_t, uint8_t *out, size_t capacity)
{
    AckPeer *peer = static_cast<AckPeer *>(context);
    const size_t count = peer->queued.size() < capacity ? peer->queued.size() : capacity;
    std::copy(peer->queued.begin(), peer->queued.begin() + static_cast<long>(count), out);
    peer->queued.erase(peer->queued.begin(), peer->queued.begin() + static_cast<long>(count));
    return count;
}

inline SimPeer AckPeerOf(AckPeer *peer)
{
    return SimPeer{peer, AckPeerReceive, AckPeerTransmit, nullptr};
}
