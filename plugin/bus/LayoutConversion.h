#pragma once

#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/*  Mix matrices between the nine main layouts (Mono, Stereo, LRS, Quad, 5.0, 5.1, 6.1, 7.1 and
    10.2), used by the bus mixer for pairs its dedicated mono and stereo routines do not cover.

    A matrix is source-major: the entry for source channel s and destination channel d is at
    s * GetChannelCount(destination) + d. Every entry is 0, 1 or 1/sqrt(2). Destination channel d
    receives the sum over s of matrix[s][d] * gain * source channel s.

    The tables are compile-time constants: any thread, no allocation. */

/** The pair's matrix, or nullptr when either layout is not one of the nine. */
[[nodiscard]] const float* GetMixMatrix(ChannelSetType source, ChannelSetType destination) noexcept;

/** The pair's normalisation gain, applied to every matrix entry; 0 when either layout is not one
    of the nine. The source 5.0 takes the gains of the source 5.1. */
[[nodiscard]] float GetMixGain(ChannelSetType source, ChannelSetType destination) noexcept;

} // namespace qel
