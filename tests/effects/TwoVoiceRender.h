#pragma once

// Two voices of one per-voice effect rendered side by side, block by block, each with its own
// input: for effects whose voice copies must not share DSP state.

#include "EffectTestKit.h"

#include "engine/element/BasicProcessingElement.h"

#include <gtest/gtest.h>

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

/** Expects a voice of an effect from make() to sound as it does alone while a second voice starts
    with it or secondAfter frames later: the later voice neither clears nor feeds the one already
    playing, and nothing is allocated. The first voice plays note 60 with the first input, the
    second note 67 with the second. */
template <typename Make>
void ExpectVoicesKeepTheirOwnState(Make make, float rate, const std::vector<float>& first,
                                   const std::vector<float>& second, std::size_t secondAfter)
{
    EffectRig firstRig(make(), rate);
    firstRig.StartVoice(60);
    const auto firstAlone = firstRig.RenderMono(first);
    EffectRig secondRig(make(), rate);
    secondRig.StartVoice(67);
    const auto secondAlone = secondRig.RenderMono(second);
    for (const std::size_t after : {std::size_t{0}, secondAfter})
    {
        const auto both = RenderTwoVoices(make(), rate, first, second, after);
        EXPECT_EQ(both.allocations, 0u);
        EXPECT_EQ(both.first, firstAlone) << "second voice after " << after;
        if (after == 0)
        {
            EXPECT_EQ(both.second, secondAlone);
        }
    }
}

} // namespace qel::effect_test
