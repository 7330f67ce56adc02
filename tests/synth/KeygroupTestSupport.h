#pragma once

// Drivers for the keygroup tests: one voice of a keygroup rendered directly (no layer), and a
// keygroup inside a layer rendered through the layer, both into a stereo output of their own.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/RenderContext.h"
#include "engine/element/SignalConnection.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "plugin/bus/Bus.h"
#include "tests/synth/KeygroupStandIn.h"
#include "tests/synth/OscillatorStandIn.h"

namespace qel::test
{

/** Real modulation routes (SignalConnection) for the life of a test; puts back what was there. */
struct ScopedSignalRoutes
{
    ScopedSignalRoutes() : previous(ElementParamEnvelope::GetConnectionCreator())
    {
        ElementParamEnvelope::SetConnectionCreator(&SignalConnection::Create);
    }
    ~ScopedSignalRoutes() { ElementParamEnvelope::SetConnectionCreator(previous); }
    ScopedSignalRoutes(const ScopedSignalRoutes&) = delete;
    ScopedSignalRoutes& operator=(const ScopedSignalRoutes&) = delete;
    ElementParamEnvelope::ConnectionCreator previous;
};

/** A keygroup whose single voice the test starts, releases and renders itself, in sub-blocks of at
    most 32 frames as a layer does. */
struct DirectVoice
{
    explicit DirectVoice(float sampleRate = 48000.0f, std::uint32_t maxBlock = 512)
        : rate(sampleRate), blockSize(maxBlock), left(maxBlock), right(maxBlock),
          output(ChannelSetType::Stereo, maxBlock, nullptr)
    {
        channels[0] = left.data();
        channels[1] = right.data();
        context.SetSampleRate(rate);
    }

    ~DirectVoice()
    {
        voice.Release(); // the voice's states go before the keygroup
        keygroup->InitOutputBus(0, nullptr);
    }

    OscillatorStandIn& AddOscillator(float level = 1.0f, ChannelSetType layout = ChannelSetType::Stereo)
    {
        auto oscillator = std::make_shared<OscillatorStandIn>(String(), level);
        oscillator->layout = layout;
        keygroup->AddOscillator(oscillator);
        return *oscillator;
    }

    void Prepare()
    {
        keygroup->Prepare(static_cast<std::uint16_t>(blockSize), rate);
        keygroup->InitOutputBus(0, &output);
    }

    void Start(const RenderEvent& event)
    {
        voice.SetTriggerEvent(event);
        voice.SetPhase(VoicePhase::Held);
        context.SetVoiceContext(&voice);
        keygroup->OnVoiceStart(context, event);
        context.SetVoiceContext(nullptr);
    }

    void Release(const RenderEvent& event)
    {
        voice.SetPhase(VoicePhase::Released);
        context.SetVoiceContext(&voice);
        keygroup->OnVoiceRelease(context, event);
        context.SetVoiceContext(nullptr);
    }

    /** Events routed to the voice (257, 267-269), applied before the next sub-block. */
    void ApplyVoiceEvent(const RenderEvent& event)
    {
        context.SetVoiceContext(&voice);
        keygroup->ApplyVoiceEvent(context, event);
        context.SetVoiceContext(nullptr);
    }

    /** One block of numFrames; returns the left channel. */
    std::vector<float> Render(std::uint32_t numFrames)
    {
        RenderBlock(numFrames);
        return { left.begin(), left.begin() + numFrames };
    }

    /** One block of numFrames into left and right, allocating nothing itself. */
    void RenderBlock(std::uint32_t numFrames)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        output.SetBuffers(channels);
        output.SetSilent(true);

        context.SetVoiceContext(&voice);
        for (std::uint32_t done = 0; done < numFrames;)
        {
            const std::uint32_t n = std::min<std::uint32_t>(32, numFrames - done);
            keygroup->RenderVoice(context, n);
            context.AdvanceSamples(n);
            done += n;
        }
        context.SetVoiceContext(nullptr);
        context.BeginBlock(numFrames);
    }

    /** numFrames in blocks of blockFrames. */
    std::vector<float> RenderFrames(std::uint32_t numFrames, std::uint32_t blockFrames)
    {
        std::vector<float> all;
        while (all.size() < numFrames)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blockFrames, numFrames - all.size()));
            const std::vector<float> block = Render(n);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    float rate;
    std::uint32_t blockSize;
    std::shared_ptr<Keygroup> keygroup = std::make_shared<Keygroup>(String("Keygroup"));
    RenderContext context;
    VoiceContext voice;
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] {};
    Bus output;
};

/** A layer holding keygroups, rendered through the layer. */
struct KeygroupInLayer
{
    explicit KeygroupInLayer(float sampleRate = 48000.0f, std::uint32_t maxBlock = 512)
        : layer(std::make_shared<Layer>(String("Layer"))), keygroup(std::make_shared<Keygroup>(String()))
    {
        layer->AddKeygroup(keygroup);
        harnessRate = sampleRate;
        harnessBlock = maxBlock;
    }

    OscillatorStandIn& AddOscillator(float level = 1.0f)
    {
        auto oscillator = std::make_shared<OscillatorStandIn>(String(), level);
        keygroup->AddOscillator(oscillator);
        return *oscillator;
    }

    /** Prepares and wires the layer (after the oscillators are in). */
    void Start() { harness = std::make_unique<NodeHarness>(layer, harnessRate, harnessBlock); }

    std::vector<float> Render(std::vector<RenderEvent> events, std::uint32_t numFrames)
    {
        const std::span<const float> out = harness->Render(events, numFrames);
        return { out.begin(), out.end() };
    }

    /** Voices of the layer that have not finished. */
    [[nodiscard]] int CountVoices() const
    {
        int n = 0;
        for (const auto& voice : layer->GetVoices())
            if (! voice.context->IsFinished())
                ++n;
        return n;
    }

    float harnessRate;
    std::uint32_t harnessBlock;
    std::shared_ptr<Layer> layer;
    std::shared_ptr<Keygroup> keygroup;
    std::unique_ptr<NodeHarness> harness;
};

inline RenderEvent NoteOnWith(int key, int velocity, float gain = 1.0f, float pan = 0.0f, float tune = 0.0f)
{
    RenderEvent event = NoteOn(key, velocity);
    event.vol = gain;
    event.pan = pan;
    event.tune = tune;
    return event;
}

inline RenderEvent FadeEvent(std::optional<float> start, float target, double milliseconds, bool stop)
{
    RenderEvent event;
    VoiceGainCommand command;
    command.startGain = start;
    command.targetGain = target;
    command.rampMilliseconds = milliseconds;
    command.release = stop;
    command.WriteTo(event);
    return event;
}

} // namespace qel::test
