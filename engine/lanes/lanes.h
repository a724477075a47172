#pragma once

// What the block loops share: the four lanes of every target and their
// traits (lane_traits.h), the channel pair of the recursions
// (channel_pair.h), and the wider lanes of the processors that have them,
// chosen at load (lane_set.h; x86_lanes.h: AVX and AVX-512F; neon_lanes.h:
// NEON).
#include "channel_pair.h"
#include "lane_set.h"
#include "lane_traits.h"
#include "neon_lanes.h"
#include "x86_lanes.h"
