#pragma once

// The tail check of the resonant filters: an impulse at 48 kHz, a ring that lasts beyond 100 ms
// and is gone by the tail's end, then idling.

#include "EffectTestKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qel::effect_test
{

/** Expects filter's tail to pass 100 ms, the ring to be heard after 100 ms and below 2e-6 in the
    tail's last 512 frames, and the filter to idle after 1024 frames of silence. */
template <typename Filter>
void ExpectTheTailLetsTheResonanceRing(const std::shared_ptr<Filter>& filter)
{
    EffectRig rig(filter, 48000.0f);
    const std::uint32_t tail = filter->GetTailSamples();
    EXPECT_GT(tail, 4800u) << "more than the 100 ms the ring outlasts";
    ChannelSignals io(2, std::vector<float>(1 + tail, 0.0f));
    io[0][0] = io[1][0] = 1.0f;
    rig.Render(io);
    const std::span<const float> response(io[0]);
    EXPECT_GT(Peak(response.subspan(4800, 512)), 1.0e-4f) << "still ringing after 100 ms";
    EXPECT_LT(Peak(response.last(512)), 2.0e-6f);
    rig.RenderSilence(1024);
    EXPECT_TRUE(filter->IsIdle());
}

} // namespace qel::effect_test
