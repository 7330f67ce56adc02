// The effect base: in-place processing over the output bus, in one piece or in sub-blocks, the
// silence rule that idles an effect once its input has been silent for longer than its tail, and
// the guard that hands no non-finite block on.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "element/RenderTestElements.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"
#include "support/TestSignals.h"

namespace qel::test
{
namespace
{

constexpr std::uint32_t endlessTail = 0xFFFFFFFFu;

struct GainState : ProcessingElementState
{
    using ProcessingElementState::ProcessingElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float gain = 0.5f;
};

/** Multiplies every channel by "EffectGainTest" (modulatable float 0..1, default 0.5) and logs
    its calls into preallocated lists. The tail is settable; endless by default. */
class GainEffect : public BasicProcessingElement
{
public:
    struct Call
    {
        bool idle;
        std::uint32_t position;  // the state's sub-block position
        std::uint32_t frames;
        std::ptrdiff_t offset;   // first channel pointer minus the bus buffer's start
        float gain;
        bool inputSilent;
    };

    static std::uint32_t GainId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
            "EffectGainTest", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
            ParameterScope::State, 0.5f));
        return id;
    }

    explicit GainEffect(const String& name = "Gain") : BasicProcessingElement("GainEffectTest", name)
    {
        SetStates(std::make_unique<GainState>(*this), std::make_unique<GainState>(*this));
        SetPerVoice(false);
        SetReceivesEvents(true);

        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(GainId()), *this,
                                           &GainEffect::SetGain, &GainEffect::GetGain));
        AddParameters("GainEffectTest", std::move(floats));
        calls.reserve(1 << 16);
    }

    void SetGain(GainState& state, float gain) { state.gain = gain; }
    float GetGain(const GainState& state) const { return state.gain; }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override
    {
        ++tailQueries;
        return tail;
    }

    /** Declares (or not) that the effect renders any call split. */
    void DeclareAnyCallSplit(bool on) noexcept { SetRendersAnyCallSplit(on); }

    /** A new tail, announced the way effects announce it from their setters. */
    void ChangeTail(std::uint32_t samples)
    {
        tail = samples;
        ResetTail();
    }

    [[nodiscard]] int AudioCalls() const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return !c.idle; }));
    }
    [[nodiscard]] int IdleCalls() const { return static_cast<int>(calls.size()) - AudioCalls(); }

    std::uint32_t tail = endlessTail;
    mutable int tailQueries = 0;
    std::vector<Call> calls;
    const float* bufferStart = nullptr; // channel 0 of the bus, for the pointer offsets

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames, float* const* channels,
                      std::uint8_t* inputSilent) noexcept override
    {
        auto& state = static_cast<GainState&>(base);
        Log({ false, state.subBlockPosition, numFrames, channels[0] - bufferStart, state.gain, *inputSilent != 0 });
        for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][i] *= state.gain;
    }

    void ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames) noexcept override
    {
        Log({ true, base.subBlockPosition, numFrames, 0, 0.0f, true });
    }

private:
    void Log(const Call& call) noexcept
    {
        if (calls.size() < calls.capacity())
            calls.push_back(call);
    }
};

struct RunawayState : GainState
{
    using GainState::GainState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    void Reset() noexcept override
    {
        memory.fill(0.0f);
        ++resets;
    }

    float feedback = 0.5f;
    std::array<float, 2> memory {};
    int resets = 0;
};

/** The gain effect with a recursion behind it, y[n] = gain x[n] + feedback y[n - 1] on each of
    two channels: a feedback above 1 is a design that runs away (at 2, past the float range within
    150 frames). */
class RunawayEffect : public GainEffect
{
public:
    RunawayEffect() { SetStates(std::make_unique<RunawayState>(*this), std::make_unique<RunawayState>(*this)); }

    [[nodiscard]] RunawayState& Shared() const { return static_cast<RunawayState&>(*GetSharedState()); }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames, float* const* channels,
                      std::uint8_t*) noexcept override
    {
        auto& state = static_cast<RunawayState&>(base);
        for (std::uint32_t c = 0; c < std::min(GetChannelCount(), 2u); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                state.memory[c] = channels[c][i] * state.gain + state.feedback * state.memory[c];
                channels[c][i] = state.memory[c];
            }
    }
};

/** A gain effect over a stereo bus of its own buffers, fed block by block with sound (the bus
    written and flagged sounding) or silence (flagged silent, cleared on first write, the buffers
    holding a marker value that only a write can change). */
class EffectFixture
{
public:
    static constexpr float marker = 7.0f;

    explicit EffectFixture(std::uint32_t maxBlock = 512, float rate = 48000.0f)
        : EffectFixture(std::make_shared<GainEffect>(), maxBlock, rate)
    {
    }

    explicit EffectFixture(std::shared_ptr<GainEffect> chosen, std::uint32_t maxBlock = 512, float rate = 48000.0f)
        : effect(std::move(chosen)), left(maxBlock, 0.0f), right(maxBlock, 0.0f)
    {
        effect->Prepare(static_cast<std::uint16_t>(maxBlock), rate);
        effect->InitOutputBus(0, &bus);
        effect->bufferStart = left.data();
        context.SetSampleRate(rate);
        events.reserve(16);
    }

    /** One block; input null means silence. */
    void Block(std::uint32_t frames, const float* input = nullptr, std::vector<RenderEvent> queued = {})
    {
        events.assign(queued.begin(), queued.end());
        if (input != nullptr)
        {
            std::copy(input, input + frames, left.begin());
            std::copy(input, input + frames, right.begin());
            bus.SetBuffers(table.data());
        }
        else
        {
            std::fill(left.begin(), left.end(), marker);
            std::fill(right.begin(), right.end(), marker);
            bus.SetSilent(true);
            bus.SetClearOnFirstWrite(true);
        }
        bus.SetNumFrames(frames);
        RenderPrepared(frames);
    }

    /** The block's events, Render and the block's end; no allocation of its own. */
    void RenderPrepared(std::uint32_t frames) noexcept
    {
        effect->ProcessEvents(context, events, frames);
        effect->Render(context, frames);
        context.BeginBlock(frames);
    }

    void Silence(int blocks, std::uint32_t frames)
    {
        for (int i = 0; i < blocks; ++i)
            Block(frames);
    }

    std::shared_ptr<GainEffect> effect;
    std::vector<float> left;
    std::vector<float> right;
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus { ChannelSetType::Stereo, 0, table.data() };
    RenderContext context;
    EventBuffer events;
};

//==================================================================================================
// In-place processing over the grid of block sizes

class BasicProcessingElementGrid : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(BasicProcessingElementGrid, ProcessesInPlaceIdlesAfterTheTailAndWakesAtOnce)
{
    const RenderSetup& setup = GetParam();
    const std::uint32_t maxBlock = setup.GetMaxBlockSize();
    EffectFixture f(maxBlock, setup.sampleRate);
    f.effect->tail = 300;

    const std::uint64_t soundFrames = 1500;
    const std::vector<float> noise = Noise(soundFrames, 11);

    // Sound: every frame comes out at half level, in the bus's own buffers.
    std::vector<float> outLeft;
    std::vector<float> outRight;
    std::size_t allocations = 0;
    ForEachBlock(setup, soundFrames, [&](std::uint64_t offset, std::uint32_t size) {
        std::copy(noise.begin() + static_cast<std::ptrdiff_t>(offset),
                  noise.begin() + static_cast<std::ptrdiff_t>(offset + size), f.left.begin());
        std::copy(noise.begin() + static_cast<std::ptrdiff_t>(offset),
                  noise.begin() + static_cast<std::ptrdiff_t>(offset + size), f.right.begin());
        f.bus.SetBuffers(f.table.data());
        f.bus.SetNumFrames(size);
        f.events.clear();
        {
            const ScopedAllocationCounter counter;
            f.RenderPrepared(size);
            allocations += counter.GetCount();
        }
        EXPECT_FALSE(f.bus.IsSilent());
        outLeft.insert(outLeft.end(), f.left.begin(), f.left.begin() + size);
        outRight.insert(outRight.end(), f.right.begin(), f.right.begin() + size);
    });
    EXPECT_EQ(allocations, 0u);
    ASSERT_EQ(outLeft.size(), soundFrames);
    for (std::size_t i = 0; i < soundFrames; ++i)
    {
        ASSERT_EQ(outLeft[i], noise[i] * 0.5f) << "frame " << i;
        ASSERT_EQ(outRight[i], noise[i] * 0.5f) << "frame " << i;
    }
    EXPECT_EQ(f.effect->IdleCalls(), 0);

    // Silence: rendered (into zeros) while fewer than 300 silent frames came before the block,
    // idle from then on, the bus left flagged silent and untouched.
    f.effect->calls.clear();
    std::uint64_t silentBefore = 0;
    bool sawIdle = false;
    ForEachBlock(setup, 2000, [&](std::uint64_t, std::uint32_t size) {
        const std::size_t before = f.effect->calls.size();
        f.Block(size);
        const bool expectIdle = silentBefore >= 300;
        ASSERT_GT(f.effect->calls.size(), before);
        for (std::size_t c = before; c < f.effect->calls.size(); ++c)
            ASSERT_EQ(f.effect->calls[c].idle, expectIdle) << "silent frames before the block: " << silentBefore;
        EXPECT_EQ(f.bus.IsSilent(), expectIdle);
        EXPECT_EQ(f.left[0], expectIdle ? EffectFixture::marker : 0.0f);
        sawIdle = sawIdle || expectIdle;
        silentBefore += size;
    });
    EXPECT_TRUE(sawIdle);
    EXPECT_TRUE(f.effect->IsIdle());

    // Sound again: the very first block is processed.
    f.effect->calls.clear();
    const std::uint32_t size = setup.GetBlockSize(0);
    f.Block(size, noise.data());
    EXPECT_FALSE(f.effect->IsIdle());
    EXPECT_EQ(f.effect->IdleCalls(), 0);
    EXPECT_EQ(f.left[size - 1], noise[size - 1] * 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Grid, BasicProcessingElementGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

//==================================================================================================
// Sub-blocks

TEST(BasicProcessingElement, ConstantParametersGiveOneCallAtFrameZero)
{
    EffectFixture f;
    const std::vector<float> noise = Noise(100, 3);
    f.Block(100, noise.data());
    ASSERT_EQ(f.effect->calls.size(), 1u);
    EXPECT_EQ(f.effect->calls[0].frames, 100u);
    EXPECT_EQ(f.effect->calls[0].offset, 0);
    EXPECT_FALSE(f.effect->calls[0].inputSilent);
}

TEST(BasicProcessingElement, AGlidingChangeRendersSubBlocksWithAdvancedPointers)
{
    EffectFixture f;
    const std::vector<float> noise = Noise(100, 4);
    f.Block(100, noise.data(), { MakeFloatChange(10, GainEffect::GainId(), 1.0f) });

    ASSERT_EQ(f.effect->calls.size(), 4u);
    const std::uint32_t positions[] = { 0, 32, 64, 96 };
    const std::uint32_t frames[] = { 32, 32, 32, 4 };
    for (std::size_t i = 0; i < 4; ++i)
    {
        const GainEffect::Call& call = f.effect->calls[i];
        EXPECT_EQ(call.position, positions[i]);
        EXPECT_EQ(call.frames, frames[i]);
        EXPECT_EQ(call.offset, static_cast<std::ptrdiff_t>(positions[i]));
        // In place: each sub-block's frames carry that sub-block's gain.
        for (std::uint32_t n = call.position; n < call.position + call.frames; ++n)
            ASSERT_EQ(f.left[n], noise[n] * call.gain) << "frame " << n;
    }
    EXPECT_GT(f.effect->calls[3].gain, f.effect->calls[0].gain);
}

TEST(BasicProcessingElement, IdleBlocksFollowTheSubBlockLoopToo)
{
    EffectFixture f;
    f.effect->tail = 0;
    f.Block(64, Noise(64, 5).data());
    f.effect->calls.clear();
    f.Block(100, nullptr, { MakeFloatChange(0, GainEffect::GainId(), 1.0f) });

    ASSERT_EQ(f.effect->calls.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(f.effect->calls[i].idle);
        EXPECT_EQ(f.effect->calls[i].position, 32u * i);
    }
    EXPECT_EQ(f.effect->calls[3].frames, 4u);
    EXPECT_TRUE(f.bus.IsSilent());
}

TEST(BasicProcessingElement, SilentInputReachesTheEffectAsZerosWithTheSilentByteSet)
{
    EffectFixture f; // endless tail: silent blocks are still processed
    f.Block(64);
    ASSERT_EQ(f.effect->calls.size(), 1u);
    EXPECT_TRUE(f.effect->calls[0].inputSilent);
    EXPECT_FALSE(f.bus.IsSilent());
    EXPECT_EQ(f.left[0], 0.0f);
    EXPECT_EQ(f.right[63], 0.0f);
}

//==================================================================================================
// The silence rule

TEST(BasicProcessingElementSilence, WithoutATailTheEffectNeverGoesIdle)
{
    EffectFixture f;
    f.Silence(50, 512);
    EXPECT_EQ(f.effect->AudioCalls(), 50);
    EXPECT_EQ(f.effect->IdleCalls(), 0);
    EXPECT_FALSE(f.effect->IsIdle());
}

TEST(BasicProcessingElementSilence, ANewEffectWithATailStaysIdleUntilSoundArrives)
{
    EffectFixture f;
    f.effect->tail = 1000;
    f.Silence(5, 512);
    EXPECT_EQ(f.effect->AudioCalls(), 0);
    EXPECT_EQ(f.effect->IdleCalls(), 5);
    EXPECT_TRUE(f.bus.IsSilent());

    f.Block(512, Noise(512, 6).data());
    EXPECT_EQ(f.effect->AudioCalls(), 1);
}

TEST(BasicProcessingElementSilence, IdleStartsOnceTheSilenceBeforeTheBlockReachesTheTail)
{
    struct Case
    {
        std::uint32_t tail;
        std::uint32_t blockSize;
        int renderedSilentBlocks;
    };
    const Case cases[] = {
        { 0, 512, 0 },    // the first silent block after sound is already idle
        { 1000, 512, 2 }, // counts 0 and 512 render, 1024 >= 1000 idles
        { 1024, 512, 2 }, // the comparison includes equality
        { 1025, 512, 3 },
        { 100, 1, 100 },
    };
    for (const Case& c : cases)
    {
        EffectFixture f(c.blockSize);
        f.effect->tail = c.tail;
        f.Block(c.blockSize, Noise(c.blockSize, 7).data());
        f.effect->calls.clear();
        f.Silence(c.renderedSilentBlocks + 3, c.blockSize);

        EXPECT_EQ(f.effect->AudioCalls(), c.renderedSilentBlocks) << "tail " << c.tail;
        EXPECT_EQ(f.effect->IdleCalls(), 3) << "tail " << c.tail;
        EXPECT_TRUE(f.bus.IsSilent()) << "tail " << c.tail;
        EXPECT_EQ(f.effect->GetSilentSamples(),
                  static_cast<std::uint64_t>(c.renderedSilentBlocks + 3) * c.blockSize);
    }
}

TEST(BasicProcessingElementSilence, TheTailIsAskedOncePerSilentStretchAndAgainAfterSound)
{
    EffectFixture f;
    f.effect->tail = 1000;
    f.Block(512, Noise(512, 8).data());
    f.effect->tailQueries = 0;

    f.Silence(6, 512);
    EXPECT_EQ(f.effect->tailQueries, 1);

    // A block of sound resets the count: the next stretch renders a full tail again.
    f.Block(512, Noise(512, 9).data());
    f.effect->calls.clear();
    f.Silence(4, 512);
    EXPECT_EQ(f.effect->tailQueries, 2);
    EXPECT_EQ(f.effect->AudioCalls(), 2);
    EXPECT_EQ(f.effect->IdleCalls(), 2);
}

TEST(BasicProcessingElementSilence, ResetTailKeepsAnIdleEffectIdleUnlessTheTailBecomesEndless)
{
    EffectFixture f;
    f.effect->tail = 100;
    f.Block(512, Noise(512, 10).data());
    f.Silence(2, 512);
    ASSERT_TRUE(f.effect->IsIdle());

    // A longer finite tail does not wake an idle effect while the input stays silent.
    f.effect->ChangeTail(100000);
    const int queries = f.effect->tailQueries;
    f.effect->calls.clear();
    f.Silence(2, 512);
    EXPECT_EQ(f.effect->tailQueries, queries + 1);
    EXPECT_EQ(f.effect->AudioCalls(), 0);
    EXPECT_TRUE(f.effect->IsIdle());

    // An endless tail wakes it at the next block.
    f.effect->ChangeTail(endlessTail);
    f.effect->calls.clear();
    f.Block(512);
    EXPECT_EQ(f.effect->AudioCalls(), 1);
    EXPECT_FALSE(f.effect->IsIdle());
}

TEST(BasicProcessingElementSilence, PreparingAgainAsksForTheTailAtTheNextSilentBlock)
{
    EffectFixture f;
    f.effect->tail = 100;
    f.Block(512, Noise(512, 12).data());
    f.Silence(3, 512);
    const int queries = f.effect->tailQueries;

    f.effect->Prepare(512, 48000.0f);
    f.Silence(1, 512);
    EXPECT_EQ(f.effect->tailQueries, queries + 1);
}

TEST(BasicProcessingElementSilence, AnEmptyBlockKeepsTheBookkeepingAndCallsWithZeroFrames)
{
    EffectFixture f;
    f.effect->tail = 0;
    f.Block(512, Noise(512, 13).data());
    f.effect->calls.clear();

    f.Block(0);
    EXPECT_TRUE(f.effect->IsIdle()); // tail 0: the first silent block idles, however short
    ASSERT_EQ(f.effect->calls.size(), 1u);
    EXPECT_TRUE(f.effect->calls[0].idle);
    EXPECT_EQ(f.effect->calls[0].frames, 0u);

    f.Block(0, Noise(1, 14).data());
    EXPECT_FALSE(f.effect->IsIdle());
    EXPECT_EQ(f.effect->GetSilentSamples(), 0u);
}

//==================================================================================================
// Call lengths in a voice

TEST(BasicProcessingElement, AnEffectOfAnyCallSplitLetsAVoiceTakeLongCallsWhileItsInputSounds)
{
    struct Case
    {
        const char* name;
        bool anySplit;
        bool sound;
        std::uint32_t tail;
        bool longCalls;
    };
    const Case cases[] = {
        { "any split, sound", true, true, endlessTail, true },
        { "any split, sound, a tail", true, true, 100, true },
        { "any split, silence (counted call by call)", true, false, endlessTail, false },
        { "any split, silence past the tail", true, false, 100, false },
        { "not declared, sound", false, true, endlessTail, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        f.effect->DeclareAnyCallSplit(c.anySplit);
        f.effect->tail = c.tail;
        EXPECT_EQ(f.effect->RendersAnyCallSplit(), c.anySplit);
        VoiceContext voice;
        f.context.SetVoiceContext(&voice);
        const auto noise = Noise(256, 21);
        for (int block = 0; block < 4; ++block)
        {
            voice.BeginCall();
            f.Block(256, c.sound ? noise.data() : nullptr);
        }
        f.context.SetVoiceContext(nullptr);
        if (c.longCalls)
            EXPECT_GT(voice.GetNextCallFrames(), 256u);
        else
            EXPECT_EQ(voice.GetNextCallFrames(), ProcessingElement::subBlockFrames);
    }
}

//==================================================================================================
// Non-finite output

TEST(BasicProcessingElementGuard, ABlockThatIsNotFiniteIsClearedCountedAndItsStateReset)
{
    const auto runaway = std::make_shared<RunawayEffect>();
    EffectFixture f(runaway);
    const std::vector<float> noise = Noise(512, 5);

    // A design that runs away: the block comes out silent, counted, its state reset, without an
    // allocation.
    runaway->Shared().feedback = 2.0f;
    const int resetsBefore = runaway->Shared().resets;
    {
        const ScopedAllocationCounter counter;
        f.Block(512, noise.data());
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_EQ(runaway->GetNonFiniteBlocks(), 1u);
    EXPECT_EQ(runaway->Shared().resets, resetsBefore + 1);
    EXPECT_TRUE(std::all_of(f.left.begin(), f.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(f.right.begin(), f.right.end(), [](float x) { return x == 0.0f; }));

    // Its next setting plays as a fresh effect at that setting does, from rest.
    runaway->Shared().feedback = 0.9f;
    f.effect->SetFloatParameter(GainEffect::GainId(), 0.8f);
    const auto fresh = std::make_shared<RunawayEffect>();
    EffectFixture reference(fresh);
    fresh->Shared().feedback = 0.9f;
    fresh->SetFloatParameter(GainEffect::GainId(), 0.8f);
    for (int block = 0; block < 4; ++block)
    {
        f.Block(512, noise.data());
        reference.Block(512, noise.data());
        ASSERT_EQ(f.left, reference.left) << "block " << block;
        ASSERT_EQ(f.right, reference.right) << "block " << block;
    }
    EXPECT_EQ(runaway->GetNonFiniteBlocks(), 1u);
}

TEST(BasicProcessingElementGuard, FiniteBlocksAndSilentIdleBlocksAreLeftAlone)
{
    // A slow runaway stays finite for thousands of frames: every block up to its overflow is
    // handed on as rendered, huge as it is; only the block that overflows is cleared.
    const auto runaway = std::make_shared<RunawayEffect>();
    EffectFixture f(runaway);
    runaway->Shared().feedback = 1.1f;
    const std::vector<float> ones(64, 1.0f);
    int finiteBlocks = 0;
    while (runaway->GetNonFiniteBlocks() == 0 && finiteBlocks < 100)
    {
        f.Block(64, ones.data());
        if (runaway->GetNonFiniteBlocks() == 0)
        {
            EXPECT_GT(f.left[63], f.left[0]);
            ++finiteBlocks;
        }
    }
    // 0.5 (1.1^(n + 1) - 1) / 0.1 passes the float range at frame 913, in the 15th block.
    EXPECT_EQ(finiteBlocks, 14);
    EXPECT_EQ(f.left[0], 0.0f);

    // An idle effect's bus keeps its silent flag and marker.
    f.effect->ChangeTail(0);
    f.Silence(2, 64);
    EXPECT_TRUE(f.bus.IsSilent());
    EXPECT_EQ(f.left[0], EffectFixture::marker);
    EXPECT_EQ(runaway->GetNonFiniteBlocks(), 1u);
}

//==================================================================================================
// Output bus

TEST(BasicProcessingElement, ChannelCountAndLayoutFollowTheBus)
{
    struct Case
    {
        ChannelSetType layout;
        std::uint32_t channels;
    };
    const Case cases[] = {
        { ChannelSetType::Empty, 0 },  { ChannelSetType::Mono, 1 },         { ChannelSetType::Stereo, 2 },
        { ChannelSetType::LRS, 3 },    { ChannelSetType::Surround71, 8 },   { ChannelSetType::Surround102, 12 },
        { ChannelSetType::LCRS, 4 },   { ChannelSetType::BFormat, 4 },      { static_cast<ChannelSetType>(10), 10 },
    };

    GainEffect effect;
    EXPECT_EQ(effect.GetChannelCount(), 0u);
    EXPECT_TRUE(effect.IsIdle());
    for (const Case& c : cases)
    {
        Bus bus(c.layout, 64, nullptr);
        effect.InitOutputBus(0, &bus);
        EXPECT_EQ(effect.GetOutputBus(), &bus);
        EXPECT_EQ(effect.GetChannelCount(), c.channels) << static_cast<int>(c.layout);
        EXPECT_EQ(effect.GetLayoutType(), c.layout);
        effect.InitOutputBus(0, nullptr);
        EXPECT_EQ(effect.GetOutputBus(), nullptr);
        EXPECT_EQ(effect.GetChannelCount(), 0u);
        EXPECT_EQ(effect.GetLayoutType(), ChannelSetType::Empty);
    }
}

} // namespace
} // namespace qel::test
