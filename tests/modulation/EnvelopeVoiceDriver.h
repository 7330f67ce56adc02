#pragma once

// Plays one voice of a multi-point envelope as a keygroup's routes would: note-on, whole-block
// renders of the voice's state, note-off. The control values are kept as a timeline of one value
// per 32-frame sub-block, so that tests can read the envelope at a time in seconds.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/MultiPointEnvelope.h"

namespace qel::test
{

class EnvelopeVoiceDriver
{
public:
    static constexpr std::uint32_t blockSize = 512;

    EnvelopeVoiceDriver(MultiPointEnvelope& e, float rate) : envelope(e), sampleRate(rate)
    {
        envelope.Prepare(blockSize, rate);
        context.SetSampleRate(rate);
        values.resize(blockSize / 32 + 2);
        timeline.reserve(1 << 16);
    }

    void NoteOn(std::int32_t velocity = 127, std::int32_t key = 60)
    {
        RenderEvent note{};
        note.type = EventType::NoteOn;
        note.data1 = key;
        note.data2 = velocity;
        note.vol = 1.0f;
        voice.SetTriggerEvent(note);
        context.SetVoiceContext(&voice);
        envelope.TriggerVoice(context, note, 0);
        state = static_cast<MultiPointEnvelopeState*>(voice.FindElementState(envelope));
        context.SetVoiceContext(nullptr);
    }

    void NoteOff()
    {
        RenderEvent note = voice.GetTriggerEvent();
        note.type = EventType::NoteOff;
        note.data2 = 64;
        context.SetVoiceContext(&voice);
        envelope.ReleaseVoice(context, note);
        context.SetVoiceContext(nullptr);
    }

    /** Renders whole blocks until at least seconds more have been rendered. */
    void RenderFor(double seconds)
    {
        const auto frames = static_cast<std::uint64_t>(std::ceil(seconds * sampleRate));
        for (std::uint64_t done = 0; done < frames; done += blockSize)
        {
            context.SetVoiceContext(&voice);
            state->values = values.data();
            envelope.ComputeSignal(context, *state, blockSize, true);
            context.SetVoiceContext(nullptr);
            for (std::uint32_t k = 0; k < blockSize / 32; ++k)
                timeline.push_back(state->constant ? values[0] : values[k]);
            context.BeginBlock(blockSize);
        }
    }

    /** The value of the sub-block that holds this time. */
    [[nodiscard]] float At(double seconds) const
    {
        const auto index = static_cast<std::size_t>(seconds * sampleRate / 32.0);
        return index < timeline.size() ? timeline[index] : std::nanf("");
    }

    [[nodiscard]] double RenderedSeconds() const { return static_cast<double>(timeline.size()) * 32.0 / sampleRate; }

    /** The time of the first sub-block at or after from whose value satisfies the test. */
    template <typename Test> [[nodiscard]] double FirstTime(double from, Test test) const
    {
        for (auto k = static_cast<std::size_t>(from * sampleRate / 32.0); k < timeline.size(); ++k)
            if (test(timeline[k]))
                return static_cast<double>(k) * 32.0 / sampleRate;
        return -1.0;
    }

    [[nodiscard]] bool IsFinished() const { return state->phase == ControlSignalSourceState::finished; }

    MultiPointEnvelope& envelope;
    const float sampleRate;
    RenderContext context;
    VoiceContext voice;
    MultiPointEnvelopeState* state = nullptr;
    std::vector<float> values;
    std::vector<float> timeline;
};

} // namespace qel::test
