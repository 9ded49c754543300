// The chip's unique ID, target memory dumps and the flash-erase refusal.
#pragma once

#include <cstdint>

// Value for the UID read setting: saved + 3 (wrapping), kept within 14..15.
uint32_t UidReadSetting(uint32_t saved);
