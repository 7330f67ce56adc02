// The gain element: linear volume over every channel, its control curve, silence and unity rules,
// and the effect types reaching the factory.

#include "BusRenderFixture.h"

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/Gain.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace qel::gain_tests
{

// Drives the gain element through a bus with a known ramp and recovers the applied gain by
// comparing buffers with that ramp. Steady volumes are checked on the second block after a change,
// and the transition itself on the first. The remaining tests work without a bus: they check the
// parameter's control curve in both directions, its generic id, and creation of effect types by
// name.
constexpr std::uint32_t kFrames = 256;

/** Channel c, frame i: a ramp, (i + 1) x (c + 1) / 1000. */
float Ramp(std::uint32_t c, std::uint32_t i)
{
    // Adding 1 to both indices keeps every sample above zero, so the glide test can divide by it.
    // Channel 1, frame 9 is 10 x 2 / 1000 = 0.02.
    return static_cast<float>((i + 1) * (c + 1)) / 1000.0f;
}

struct GainFixture : effect_test::BusRenderFixture<Gain, 6, kFrames, &Ramp>
{
    using BusRenderFixture::BusRenderFixture;

    std::shared_ptr<Gain>& gain = effect;
};

TEST(Gain, ConstantVolumeScalesEveryChannel)
{
    struct Case
    {
        ChannelSetType layout;
        float volume;
    };
    // These volumes are zero or powers of two, so scaling a sample adds no rounding and the
    // comparison below can be exact.
    const Case cases[] = {
        { ChannelSetType::Stereo, 1.0f }, { ChannelSetType::Stereo, 0.0f }, { ChannelSetType::Stereo, 2.0f },
        { ChannelSetType::Mono, 0.5f },   { ChannelSetType::Surround51, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " volume " << c.volume);
        GainFixture f(c.layout);
        f.gain->SetFloatParameter(Gain::VolumeId(), c.volume);
        f.Render(); // the first block may glide to the new value
        EXPECT_EQ(f.Render(), 0u) << "allocations";
        for (std::uint32_t ch = 0; ch < f.channels; ++ch)
            for (std::uint32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(f.buffers[ch][i], f.Input(ch, i) * c.volume) << ch << " " << i;
    }
}

TEST(Gain, SilentBusIsLeftAlone)
{
    GainFixture f(ChannelSetType::Stereo);
    // A volume other than 1 rules out the unity case as the reason the bus stays silent.
    f.gain->SetFloatParameter(Gain::VolumeId(), 2.0f);
    f.Render();
    f.Render(true);
    EXPECT_TRUE(f.bus->IsSilent());
}

// Whether the element model glides to the new value or jumps, both channels get the same gains,
// never rising and never passing the target.
TEST(Gain, ChangedVolumeReachesEveryChannelAlike)
{
    GainFixture f(ChannelSetType::Stereo);
    // A block at the default volume comes first, so the change starts from a gain of 1.
    f.Render();
    f.gain->SetFloatParameter(Gain::VolumeId(), 0.5f);
    f.Render();
    float last = 1.0f;
    bool moved = false;
    for (std::uint32_t i = 0; i < kFrames; ++i)
    {
        // Each channel is divided by its own ramp, which removes the different input levels and
        // leaves gains that can be compared directly.
        const float g0 = f.buffers[0][i] / f.Input(0, i);
        const float g1 = f.buffers[1][i] / f.Input(1, i);
        ASSERT_NEAR(g0, g1, 1e-6f) << i;
        ASSERT_LE(g0, last + 1e-6f) << i;
        ASSERT_GE(g0, 0.5f - 1e-6f) << i;
        moved = moved || g0 < 0.999f;
        last = g0;
    }
    EXPECT_TRUE(moved);
    // The bounds in the loop would also accept a slow glide; this requires the gain to be within
    // 0.01 of the target by the end of the 256 frames.
    EXPECT_NEAR(f.buffers[0][kFrames - 1] / f.Input(0, kFrames - 1), 0.5f, 0.01f);
}

TEST(Gain, ControlCurveIdsAndTail)
{
    const auto& description = *ParameterRegistry::GetInstance().FindFloat(Gain::VolumeId());
    // Position 0.8 is unity, full travel is about 3.98 (+12 dB), and 0 is true silence rather than
    // a small gain.
    const std::pair<float, float> points[] = { { 0.8f, 1.0f }, { 1.0f, 3.9810717f }, { 0.5f, 0.0544791f }, { 0.0f, 0.0f } };
    for (const auto& [position, value] : points)
    {
        float v = position;
        description.MapValue(nullptr, v);
        EXPECT_NEAR(v, value, 1e-5f) << position;
        // Unmapping starts from the value just computed, not from the table, so this checks that
        // the two directions undo each other, including at 0.
        description.UnmapValue(nullptr, v);
        EXPECT_NEAR(v, position, 1e-5f) << position;
    }
    Gain gain;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(gain.MapParameterId(base), Gain::VolumeId());
    // Volume is the only generic parameter, so the next id is returned as it came.
    EXPECT_EQ(gain.MapParameterId(base + 1), base + 1);
    EXPECT_EQ(gain.GetTailSamples(), 0u);
}

TEST(EffectElementTypes, FactoryCreatesTheirTypes)
{
    // Registration has to precede the lookups, since the factory creates elements by registered
    // name.
    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes, &RegisterDelayReverbElementTypes });
    for (const char* name : { "Gain", "SampledReverb" })
    {
        const auto element = ElementFactory::Instance().Create(name);
        // Must be fatal, because the next line dereferences the element.
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->GetTypeName(), String(name));
    }
}

} // namespace qel::gain_tests
