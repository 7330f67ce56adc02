// The light block processor: the interleaved path equals planar processing for every channel
// count and any block length, never allocates once built, and the dispatcher's tables call a
// handler only on a change.

#include "effects/modulation/ElementDispatcher.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qel::element_lite_tests
{

/** Channel c is scaled by a gain and offset by c; the handler counts its calls. */
class Scaler : public ElementDispatcher<Scaler>
{
public:
    Scaler(std::uint32_t channels, std::uint32_t maxBlock) : ElementDispatcher<Scaler>("Scaler", channels, 48000.0f, maxBlock)
    {
        SetOwner(this);
        floats.push_back({LiteParameterInfo{0, 0.0f, 4.0f, 1.0f, {}}, &gain, &Scaler::GainChanged});
        bools.push_back({LiteParameterInfo{1, 0.0f, 1.0f, 1.0f, {}}, &on, nullptr});
        SynchroniseAll();
    }

    void ProcessInterleaved(std::uint32_t frames, float* interleaved) noexcept override
    {
        ElementLite::ProcessInterleaved(frames, interleaved);
    }
    void Process(std::uint32_t frames, float* const* channels) noexcept override
    {
        ++processCalls;
        for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                channels[c][i] = channels[c][i] * appliedGain + static_cast<float>(c);
    }

    void GainChanged(int, float value) noexcept
    {
        appliedGain = value;
        ++handlerCalls;
    }

    float gain = 1.0f;
    bool on = true;
    float appliedGain = 0.0f;
    int handlerCalls = 0;
    int processCalls = 0;
};

TEST(ElementLite, InterleavedEqualsPlanarForEveryWidthAndLength)
{
    struct Case
    {
        std::uint32_t channels, maxBlock, frames;
    };
    const Case cases[] = {{0, 64, 10}, {1, 64, 0}, {1, 64, 63}, {2, 64, 64}, {2, 64, 1000}, {3, 16, 37}, {12, 32, 95}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        Scaler interleaved(c.channels, c.maxBlock);
        Scaler planar(c.channels, c.maxBlock);
        interleaved.SetFloatParameter(0, 2.0f);
        planar.SetFloatParameter(0, 2.0f);
        std::vector<float> buffer(static_cast<std::size_t>(c.channels) * c.frames);
        std::vector<std::vector<float>> channels(c.channels, std::vector<float>(c.frames));
        std::vector<float*> pointers;
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        {
            for (std::uint32_t i = 0; i < c.frames; ++i)
                channels[ch][i] = buffer[i * c.channels + ch] = static_cast<float>(i * 13 + ch * 7 % 5) * 0.01f;
            pointers.push_back(channels[ch].data());
        }
        {
            test::ScopedAllocationCounter counter;
            interleaved.ProcessInterleaved(c.frames, buffer.data());
            EXPECT_EQ(counter.GetCount(), 0u) << "a block longer than the reserve goes in pieces";
        }
        planar.ProcessBlock(c.frames, pointers.data());
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
            for (std::uint32_t i = 0; i < c.frames; ++i)
                ASSERT_EQ(buffer[i * c.channels + ch], channels[ch][i]) << "channel " << ch << " frame " << i;
        EXPECT_GE(interleaved.processCalls, 1) << "Process runs even for 0 frames or channels";
    }
}

TEST(ElementLite, DispatcherCallsTheHandlerOnlyOnAChange)
{
    Scaler scaler(1, 8);
    EXPECT_EQ(scaler.handlerCalls, 1) << "the synchronisation pass";
    EXPECT_EQ(scaler.appliedGain, 1.0f);
    scaler.SetFloatParameter(0, 1.0f);
    EXPECT_EQ(scaler.handlerCalls, 1) << "the same value calls nothing";
    scaler.SetFloatParameter(0, 3.0f);
    EXPECT_EQ(scaler.handlerCalls, 2);
    EXPECT_EQ(scaler.GetFloatParameter(0), 3.0f);
    EXPECT_EQ(scaler.appliedGain, 3.0f);
    scaler.SetBoolParameter(0, false);
    EXPECT_FALSE(scaler.GetBoolParameter(0));
    EXPECT_EQ(scaler.GetFloatParameterCount(), 1);
    EXPECT_EQ(scaler.GetBoolParameterCount(), 1);
    EXPECT_EQ(scaler.GetIntParameterCount(), 0);
    const auto info = scaler.GetFloatParameterInfo(0);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.maximum, 4.0f);
    EXPECT_EQ(info.defaultValue, 1.0f);
    EXPECT_EQ(scaler.GetBoolParameterInfo(0).kind, 1);
    scaler.ResetState(); // the base Reset keeps nothing and changes nothing
    EXPECT_EQ(scaler.GetFloatParameter(0), 3.0f);
}

} // namespace qel::element_lite_tests
