#pragma once

// Drives one modulation source as its routes would: note-ons through TriggerVoice, whole-block
// (or sub-block) renders of a voice's state or of the shared state, note-offs. The control values
// are kept as a timeline of one value per 32-frame sub-block.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel::test
{

class SourceDriver
{
public:
    static constexpr std::uint32_t blockSize = 512;

    SourceDriver(ControlSignalSource& s, float rate, std::uint32_t block = blockSize)
        : source(s), sampleRate(rate), frames(block)
    {
        source.Prepare(static_cast<std::uint16_t>(blockSize), rate);
        context.SetSampleRate(rate);
        values.resize(blockSize / 32 + 2);
        timeline.reserve(1 << 16);
    }

    [[nodiscard]] static RenderEvent Note(std::int32_t key, std::int32_t velocity = 100)
    {
        RenderEvent note{};
        note.type = EventType::NoteOn;
        note.data1 = key;
        note.data2 = velocity;
        note.vol = 1.0f;
        return note;
    }

    /** Starts the driver's voice (or, for a shared source, counts a note on the shared state). */
    void NoteOn(std::int32_t key = 60, std::int32_t velocity = 100)
    {
        voice.SetTriggerEvent(Note(key, velocity));
        voice.SetCurrentNoteEvent(Note(key, velocity));
        context.SetVoiceContext(&voice);
        source.TriggerVoice(context, Note(key, velocity), 0);
        state = static_cast<ControlSignalSourceState*>(source.GetStateFor(context));
        context.SetVoiceContext(nullptr);
    }

    void NoteOff()
    {
        RenderEvent note = voice.GetTriggerEvent();
        note.type = EventType::NoteOff;
        context.SetVoiceContext(&voice);
        source.ReleaseVoice(context, note);
        context.SetVoiceContext(nullptr);
    }

    /** The release a release trigger gives its voice: within its own start, with its note-on. */
    void ReleaseWithinStart()
    {
        context.SetVoiceContext(&voice);
        source.ReleaseVoice(context, voice.GetTriggerEvent());
        context.SetVoiceContext(nullptr);
    }

    /** Renders the shared state from now on (no voice current). */
    void UseShared() { state = static_cast<ControlSignalSourceState*>(source.GetSharedState()); }

    /** Renders one block of the driver's size; returns its values (one when constant). */
    std::vector<float> RenderBlock(bool wholeBlock = true)
    {
        ControlSignalSourceState* target = state != nullptr ? state
                                                            : static_cast<ControlSignalSourceState*>(source.GetSharedState());
        const bool withVoice = target != source.GetSharedState();
        if (withVoice)
            context.SetVoiceContext(&voice);
        target->values = values.data();
        source.ComputeSignal(context, *target, frames, wholeBlock);
        context.SetVoiceContext(nullptr);
        const std::uint32_t count = (frames + 31) / 32;
        std::vector<float> block;
        if (target->constant)
            block.assign(1, values[0]);
        else
            block.assign(values.begin(), values.begin() + count + 1);
        for (std::uint32_t k = 0; k < count; ++k)
            timeline.push_back(target->constant ? values[0] : values[k]);
        context.BeginBlock(frames);
        return block;
    }

    void RenderFor(double seconds)
    {
        const auto total = static_cast<std::uint64_t>(std::ceil(seconds * sampleRate));
        for (std::uint64_t done = 0; done < total; done += frames)
            RenderBlock();
    }

    /** The value of the sub-block that holds this time. */
    [[nodiscard]] float At(double seconds) const
    {
        const auto index = static_cast<std::size_t>(seconds * sampleRate / 32.0);
        return index < timeline.size() ? timeline[index] : std::nanf("");
    }

    ControlSignalSource& source;
    const float sampleRate;
    const std::uint32_t frames;
    RenderContext context;
    VoiceContext voice;
    ControlSignalSourceState* state = nullptr;
    std::vector<float> values;
    std::vector<float> timeline;
};

} // namespace qel::test
