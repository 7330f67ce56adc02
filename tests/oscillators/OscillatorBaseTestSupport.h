#pragma once

// A probe generator on the oscillator base and a harness that renders one voice of it, for the
// tests of the oscillator base and of the sample-based base.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

namespace qel::test
{

/** Writes a constant value on every channel and records what the base asks of it. */
class ProbeOscillator final : public Oscillator
{
public:
    class State final : public OscillatorState
    {
    public:
        explicit State(ProbeOscillator& owner) noexcept : OscillatorState(owner) {}

        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        void BeginVoice(RenderContext&) noexcept override { ++beginCount; }
        void Release(RenderContext&, const RenderEvent&) noexcept override { released = true; }

        int beginCount = 0;
        int pitchUpdates = 0;
        bool released = false;
        float frequency = 0.0f;
    };

    ProbeOscillator() : Oscillator("ProbeOscillator", "")
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    }

    void UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept override
    {
        auto& probe = static_cast<State&>(state);
        probe.frequency = ComputeVoiceFrequency(state, notePitch);
        ++probe.pitchUpdates;
    }

    std::uint32_t RenderVoice(RenderContext&, OscillatorState&, std::uint32_t numFrames,
                              float* const* channels) noexcept override
    {
        ++renderCalls;
        largestCall = std::max(largestCall, numFrames);
        framesAsked += numFrames;
        const std::uint32_t written = std::min(numFrames, framesToWrite);
        for (std::uint32_t c = 0; c < GetRenderChannelCount(); ++c)
            std::fill(channels[c], channels[c] + written, value);
        return written;
    }

    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return wholeBlocks; }

    float value = 1.0f;
    std::uint32_t framesToWrite = 32;
    bool wholeBlocks = false; // one generator call for a block whose parameters are steady
    int renderCalls = 0;
    std::uint32_t largestCall = 0;
    std::uint64_t framesAsked = 0;
};

/** One voice of an oscillator rendered into a bus over the harness's own buffers. */
class VoiceHarness
{
public:
    VoiceHarness(Oscillator& oscillator, float sampleRate, std::uint32_t maxBlock,
                 ChannelSetType layout = ChannelSetType::Stereo)
        : osc(oscillator), storage(GetChannelCount(layout), std::vector<float>(maxBlock, -99.0f))
    {
        for (auto& channel : storage)
            pointers.push_back(channel.data());
        bus = std::make_unique<Bus>(layout, maxBlock, pointers.data());
        osc.Prepare(static_cast<std::uint16_t>(maxBlock), sampleRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(sampleRate);
    }

    ~VoiceHarness() { osc.SetOutputBus(0, nullptr); }

    void Start(int key)
    {
        context.SetVoiceContext(&voice);
        RenderEvent note;
        note.type = EventType::NoteOn;
        note.data1 = key;
        note.data2 = 100;
        osc.StartVoice(context, note);
    }

    void Release()
    {
        RenderEvent note;
        note.type = EventType::NoteOff;
        note.data1 = 60;
        osc.ReleaseVoice(context, note);
    }

    /** Renders one block; the bus buffers hold it afterwards. */
    void Render(std::uint32_t numFrames)
    {
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.end(), -99.0f);
        bus->Allocate(numFrames);
        osc.Render(context, numFrames);
        context.BeginBlock(numFrames);
    }

    /** Renders one block as a keygroup does when it may take the oscillator's constant gain into
        its own pass: the gain left over, if any, is in `deferred` and not yet in the buffers. */
    void RenderDeferringGain(std::uint32_t numFrames, DeferredVoiceGain& deferred)
    {
        for (auto& channel : storage)
            std::fill(channel.begin(), channel.end(), -99.0f);
        bus->Allocate(numFrames);
        osc.RenderKeygroupVoiceDeferringGain(context, numFrames, deferred);
        context.BeginBlock(numFrames);
    }

    [[nodiscard]] ElementState* GetVoiceState() const { return voice.FindElementState(osc); }

    [[nodiscard]] const std::vector<float>& Channel(std::size_t index) const { return storage[index]; }

    RenderContext context;
    VoiceContext voice;

private:
    Oscillator& osc;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<Bus> bus;
};

/** One voice on key 69 rendered for frames (a multiple of 64) in blocks of 64 on a fresh harness
    of the given layout: channel `channel` of the bus, block after block. */
inline std::vector<float> RenderVoiceChannel(Oscillator& osc, float sampleRate, ChannelSetType layout,
                                             std::size_t channel, int frames)
{
    VoiceHarness harness(osc, sampleRate, 64, layout);
    harness.Start(69);
    std::vector<float> out;
    for (int done = 0; done < frames; done += 64)
    {
        harness.Render(64);
        out.insert(out.end(), harness.Channel(channel).begin(), harness.Channel(channel).begin() + 64);
    }
    return out;
}

/** Starts voiceCount voices (keys 30 up, velocity 100) on one stereo harness, each followed by a
    64-frame block (the first blocks may size the arenas), then counts the global allocations of
    four more 64-frame blocks of every voice. beforeStart, when given, gets each voice's index
    just before its start. */
inline std::size_t AllocationsOfVoices(Oscillator& osc, float sampleRate, std::size_t voiceCount,
                                       const std::function<void(std::size_t)>& beforeStart = {})
{
    VoiceHarness harness(osc, sampleRate, 64, ChannelSetType::Stereo);
    std::vector<VoiceContext> voices(voiceCount);
    RenderEvent note;
    note.type = EventType::NoteOn;
    note.data2 = 100;
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        harness.context.SetVoiceContext(&voices[v]);
        note.data1 = static_cast<int>(30 + v);
        if (beforeStart)
            beforeStart(v);
        osc.StartVoice(harness.context, note);
        harness.Render(64);
    }
    ScopedAllocationCounter counter;
    for (int block = 0; block < 4; ++block)
        for (auto& voice : voices)
        {
            harness.context.SetVoiceContext(&voice);
            harness.Render(64);
        }
    return counter.GetCount();
}

/** A voice rendered until it finished: channel 0, channel 1 when stereo, and the frames rendered
    up to the block that finished it (-1 when it never did). */
struct FinishingRender
{
    std::vector<float> left;
    std::vector<float> right;
    long finishedAt = -1;
};

/** Renders one voice on key (its trigger at velocity 127) in blocks of 32 on a fresh harness of
    the layout until the voice is finished or maxFrames have passed. */
inline FinishingRender RenderUntilFinished(Oscillator& osc, float sampleRate, long maxFrames, ChannelSetType layout,
                                           int key, bool waitForData = false)
{
    VoiceHarness harness(osc, sampleRate, 32, layout);
    harness.context.SetWaitForData(waitForData);
    RenderEvent trigger;
    trigger.type = EventType::NoteOn;
    trigger.data1 = key;
    trigger.data2 = 127;
    harness.voice.SetTriggerEvent(trigger);
    harness.Start(key);
    FinishingRender result;
    for (long done = 0; done < maxFrames; done += 32)
    {
        harness.Render(32);
        result.left.insert(result.left.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 32);
        if (layout == ChannelSetType::Stereo)
            result.right.insert(result.right.end(), harness.Channel(1).begin(), harness.Channel(1).begin() + 32);
        if (static_cast<const OscillatorState*>(harness.GetVoiceState())->finished)
        {
            result.finishedAt = done + 32;
            break;
        }
    }
    return result;
}

/** Channel 0 of a started harness over total frames rendered in calls of block frames (block
    divides total and is at most the harness's block size). */
inline std::vector<float> RenderChannel0InBlocks(VoiceHarness& harness, std::uint32_t total, std::uint32_t block)
{
    std::vector<float> out;
    for (std::uint32_t done = 0; done < total; done += block)
    {
        harness.Render(block);
        out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + block);
    }
    return out;
}

/** The largest difference between two renders of the same length. */
inline double LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::abs(static_cast<double>(a[k]) - b[k]));
    return worst;
}

/** The largest magnitude of v from frame `from` up to frame `to` (or its end). */
inline float Peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = ~std::size_t{0})
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        peak = std::max(peak, std::abs(v[i]));
    return peak;
}

/** Expects render(seed) to give the same samples twice, other samples at the next seed, and to
    reach above minPeak. */
template <typename Render>
void ExpectSeededRendersReplay(Render render, std::uint64_t seed, float minPeak)
{
    const std::vector<float> first = render(seed);
    EXPECT_EQ(render(seed), first);
    EXPECT_NE(render(seed + 1), first);
    EXPECT_GT(Peak(first), minPeak);
}

} // namespace qel::test
