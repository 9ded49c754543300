// Plugs a chip model into the simulated platform as the peer of a device;
// for tests, which link the model and the simulated platform both.
#pragma once

#include "chip_model.h"
#include "platform_sim.h"

inline void ChipSimReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    ChipReceive(static_cast<ChipModel *>(context), data, count, sendTimeUs);
}

inline size_t ChipSimTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    return ChipTransmit(static_cast<ChipModel *>(context), nowUs, out, capacity);
}

inline SimPeer ChipSimPeer(ChipModel *chip)
{
    SimPeer peer;
    peer.context = chip;
    peer.receive = ChipSimReceive;
    peer.transmit = ChipSimTransmit;
    peer.signals = nullptr;
    return peer;
}
