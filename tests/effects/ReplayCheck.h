#pragma once

// The replay check of the effects with randomness of their own (jitter, dither): the generators
// are seeded afresh at Prepare.

#include "EffectTestKit.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::effect_test
{

/** Expects an effect from make(), set up by setUp, to render input alike when prepared again and
    as a second instance does. */
template <typename Make, typename SetUp>
void ExpectRandomRendersReplay(Make make, SetUp setUp, float rate, const std::vector<float>& input)
{
    std::vector<std::vector<float>> renders;
    auto reused = make();
    for (int run = 0; run < 3; ++run)
    {
        auto effect = run < 2 ? reused : make();
        setUp(*effect);
        EffectRig rig(effect, rate);
        renders.push_back(rig.RenderMono(input));
    }
    EXPECT_EQ(renders[1], renders[0]);
    EXPECT_EQ(renders[2], renders[0]);
}

} // namespace qel::effect_test
