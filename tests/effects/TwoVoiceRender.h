#pragma once

// Two voices of one per-voice effect rendered side by side, block by block, each with its own
// input: for effects whose voice copies must not share DSP state.

#include "engine/element/BasicProcessingElement.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace qel::effect_test
{

struct TwoVoiceOutput
{
    std::vector<float> first;  // channel 0 of the first voice
    std::vector<float> second; // channel 0 of the second voice
    std::size_t allocations = 0; // operator new calls while starting the voices and rendering
};

/** Prepares the effect at the rate (stereo), makes it per voice, starts two voices and renders
    them in turn in blocks of blockSize, the first voice's input on both its channels, the
    second's on both of its. The second voice starts after startSecondAfter frames. */
[[nodiscard]] TwoVoiceOutput RenderTwoVoices(const std::shared_ptr<BasicProcessingElement>& effect, float rate,
                                             const std::vector<float>& first, const std::vector<float>& second,
                                             std::size_t startSecondAfter = 0, std::uint32_t blockSize = 64);

} // namespace qel::effect_test
