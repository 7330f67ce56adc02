/*
 * Builds the rings of the delay effects as zeroed memory, so a fresh line plays back silence. The
 * capacity fixes how much is allocated, while the active length, capped at it, is the part the
 * owner cycles through. The write index starts at 0 from its member initialiser.
 */
#include "dsp/DelayLineStorage.h"

#include <algorithm>
#include <cassert>

namespace qel
{

SimpleDelayLine::SimpleDelayLine(std::uint64_t size, std::uint64_t active)
    : buffer(new float[size]()), capacity(size), activeLength(std::min(active, size))
{
    // The assert reports an oversized request in debug builds only. With asserts disabled the cap
    // above still holds: size 100 with active 120 gives an active length of 100.
    assert(active <= size);
}

FilteredDelayLine::FilteredDelayLine(std::uint64_t size, std::uint64_t active)
    : buffer(new float[size]()), capacity(size), activeLength(std::min(active, size))
{
    assert(active <= size);
}

// Each channel gets its own vector, but a single write index and active length serve them all, so
// the channels advance in step.
PingPongDelayLine::PingPongDelayLine(std::uint64_t size, std::uint64_t active, std::uint32_t channels)
    : buffers(channels, std::vector<float>(size, 0.0f)),
      capacity(size),
      activeLength(std::min(active, size)),
      channelCount(channels),
      filter(int(channels))
{
    assert(active <= size);
}

DrivenFilteredDelayLine::DrivenFilteredDelayLine(std::uint64_t size, std::uint64_t active)
    : buffer(new float[size]()), capacity(size), activeLength(std::min(active, size))
{
    assert(active <= size);
}

} // namespace qel
