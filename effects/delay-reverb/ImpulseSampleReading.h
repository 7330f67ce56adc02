#pragma once

#include "effects/delay-reverb/SampledReverbRenderer.h"
#include "vfs/Path.h"

namespace qel
{

/** Reads the impulse sample at path through the sample registry (memory mode, released before
    returning): every channel as floats (16-bit data scaled by 2^-15) at the sample's rate, and
    the stereo-pair flag of a sample made of a left and a right stereo file (four channels, true
    stereo). No channels when the sample cannot be read. Loader thread: allocates, reads files. */
[[nodiscard]] RawImpulse ReadImpulseSample(const Path& path);

} // namespace qel
