// A target whose every answer comes from the fuzz input. The input is a run
// of records, each [gap][length][length bytes]; each time the host hands
// bytes over, the next record is queued to arrive gap x 100 us after they
// crossed the 1 Mbaud line. When the records run out the target is silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform_sim.h"

struct ReplayChunk {
    uint64_t dueUs;
    std::vector<uint8_t> bytes;
};

struct ReplayPeer {
    const uint8_t *input;
    size_t size;
    size_t next;
    std::deque<ReplayChunk> queue;
};

constexpr uint64_t kReplayGapStepUs = 100;
constexpr uint64_t kWireUsPerByte = 10;

inline void ReplayReceive(void *context, const uint8_t *, size_t count, uint64_t sendTimeUs)
{
    ReplayPeer *peer = static_cast<ReplayPeer *>(context);
    if (peer->next + 2 > peer->size)
        return;
    const uint8_t gap = peer->input[peer->next];
    size_t length = peer->input[peer->next + 1];
    peer->next += 2;
    if (length > peer->size - peer->next)
        length = peer->size - peer->next;
    const uint64_t dueUs = sendTimeUs + count * kWireUsPerByte + gap * kReplayGapStepUs;
    peer->queue.push_back(
        ReplayChunk{dueUs, std::vector<uint8_t>(peer->input + peer->next, peer->input + peer->next + length)});
    peer->next += length;
}

inline size_t ReplayTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    ReplayPeer *peer = static_cast<ReplayPeer *>(context);
    size_t given = 0;
    while (!peer->queue.empty() && peer->queue.front().dueUs <= nowUs && given < capacity) {
        std::vector<uint8_t> &bytes = peer->queue.front().bytes;
        if (bytes.empty()) {
            peer->queue.pop_front();
            continue;
        }
        const size_t take = bytes.size() < capacity - given ? bytes.size() : capacity - given;
        std::memcpy(out + given, bytes.data(), take);
        given += take;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        if (bytes.empty())
            peer->queue.pop_front();
    }
    return given;
}

inline SimPeer ReplayPeerOf(ReplayPeer *peer, const uint8_t *input, size_t size)
{
    peer->input = input;
    peer->size = size;
    peer->next = 0;
    peer->queue.clear();
    return SimPeer{peer, ReplayReceive, ReplayTransmit, nullptr};
}
