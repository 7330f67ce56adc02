// Long voice calls through inserts: a keygroup whose inserts all render any call split takes its
// voices in long calls, and a voice whose sound ends inside one stops where calls of one sub-block
// each would have ended it, so the inserts' tails never ring on past that sub-block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "tests/synth/KeygroupTestSupport.h"
#include "tests/synth/SmoothingInsert.h"

namespace qel::test
{
namespace
{

constexpr std::uint32_t subBlock = ProcessingElement::subBlockFrames;

/** A DC oscillator whose sound ends after a set number of frames of its voice, wherever that falls
    in a call, writing silence after it. It tells where the sound ended as an oscillator that
    renders sub-block by sub-block sees it: in the sub-block of its last frame. One voice at a time. */
class EndingOscillator : public OscillatorStandIn
{
public:
    explicit EndingOscillator(std::uint64_t soundFrames) : OscillatorStandIn(String(), 0.75f), frames(soundFrames) {}

    [[nodiscard]] bool ReportsFinishedCallFrames() const noexcept override { return true; }

    [[nodiscard]] std::uint32_t GetFinishedCallFrames(const ElementState& state) const noexcept override
    {
        return IsVoiceFinished(state) ? finishedCallFrames : 0;
    }

    void RenderKeygroupVoice(RenderContext& context, std::uint32_t numFrames) noexcept override
    {
        auto* state = static_cast<State*>(GetStateFor(context));
        Bus* output = GetOutput(0);
        if (state == nullptr || output == nullptr)
            return;
        float* const* channels = output->GetWritableBuffers();
        const std::uint64_t start = state->framesRendered;
        const auto sounding =
            state->finished ? 0u : static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - start, numFrames));
        for (std::uint32_t c = 0; c < output->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][i] = i < sounding ? level : 0.0f;
        state->framesRendered += numFrames;
        if (! state->finished && start + numFrames >= frames)
        {
            state->finished = true;
            finishedCallFrames = (std::max(sounding, 1u) + subBlock - 1) / subBlock * subBlock;
        }
    }

    std::uint64_t frames;
    std::uint32_t finishedCallFrames = 0;
};

struct VoiceRender
{
    std::vector<float> left;
    int insertCalls = 0;
    int voicesLeft = 0;
};

VoiceRender RenderEndingVoice(std::uint64_t soundFrames, bool anySplit)
{
    constexpr std::uint32_t block = 256;
    KeygroupInLayer f(48000.0f, block);
    f.keygroup->AddOscillator(std::make_shared<EndingOscillator>(soundFrames));
    auto insert = std::make_shared<SmoothingInsert>(anySplit);
    f.keygroup->AddInsert(insert);
    f.Start();

    VoiceRender out;
    for (int b = 0; b < 6; ++b)
    {
        const std::vector<float> left = f.Render(b == 0 ? std::vector<RenderEvent> { NoteOn(60, 100) }
                                                        : std::vector<RenderEvent> {},
                                                 block);
        out.left.insert(out.left.end(), left.begin(), left.end());
    }
    out.insertCalls = insert->calls;
    out.voicesLeft = f.CountVoices();
    return out;
}

TEST(KeygroupLongCalls, AVoiceEndingInsideALongCallSoundsAsInCallsOfOneSubBlock)
{
    // Where the sound ends: inside the first call, inside a later sub-block, on the last frame of a
    // sub-block, on the first frame of one, on a block's last frame, and not within the render.
    for (const std::uint64_t soundFrames : { 20u, 300u, 352u, 353u, 511u, 512u, 1000u, 5000u })
    {
        SCOPED_TRACE(soundFrames);
        const VoiceRender subBlocks = RenderEndingVoice(soundFrames, false);
        const VoiceRender longCalls = RenderEndingVoice(soundFrames, true);

        ASSERT_EQ(longCalls.left.size(), subBlocks.left.size());
        for (std::size_t k = 0; k < subBlocks.left.size(); ++k)
            ASSERT_EQ(longCalls.left[k], subBlocks.left[k]) << "frame " << k;
        EXPECT_EQ(longCalls.voicesLeft, subBlocks.voicesLeft);
        EXPECT_EQ(longCalls.voicesLeft, soundFrames < 6 * 256 ? 0 : 1);

        // The declared insert let the voice take its later calls whole; the other kept sub-blocks.
        const std::uint64_t heard = std::min<std::uint64_t>(6 * 256, (soundFrames + subBlock - 1) / subBlock * subBlock);
        EXPECT_EQ(subBlocks.insertCalls, static_cast<int>((heard + subBlock - 1) / subBlock));
        if (heard > 2 * 256)
        {
            EXPECT_LT(longCalls.insertCalls, subBlocks.insertCalls / 4);
        }
    }
}

} // namespace
} // namespace qel::test
