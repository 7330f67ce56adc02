#pragma once

// Test support for the multi-point envelopes: an envelope that exposes every point parameter, and
// a player that drives one voice (or the shared state) through blocks of a render setup and keeps
// the control value of every frame.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/MultiPointEnvelope.h"
#include "engine/parameters/ParameterRegistry.h"
#include "support/RenderGrid.h"

namespace qel::test
{

/** A bare multi-point envelope with StepTime/StepLevel/StepCurve of its first points, Speed,
    Smooth, Bipolar and tempo sync bound, as an editor would use it. */
class PointEnvelope : public MultiPointEnvelope
{
public:
    static constexpr std::uint32_t boundPoints = 8;

    explicit PointEnvelope(const String& name = "Env") : MultiPointEnvelope("TestPointEnvelope", name)
    {
        const auto& ids = GetParameterIds();
        const auto& registry = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        for (std::uint32_t i = 0; i < boundPoints; ++i)
        {
            floats.push_back(MakePointParameterInfo(ids.stepTime[i], PointField::Time, i));
            floats.push_back(MakePointParameterInfo(ids.stepLevel[i], PointField::Level, i));
            floats.push_back(MakePointParameterInfo(ids.stepCurve[i], PointField::Curve, i));
        }
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.speed), *this, &MultiPointEnvelope::SetSpeed,
                                           &MultiPointEnvelope::GetSpeed));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.smooth), *this, &MultiPointEnvelope::SetSmooth,
                                           &MultiPointEnvelope::GetSmooth));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &MultiPointEnvelope::SetBipolar,
                                          &MultiPointEnvelope::GetBipolar));
        bools.push_back(MakeTempoSyncParameterInfo());
        AddParameters("TestPointEnvelope", std::move(floats), std::move(bools));
    }
};

/** Plays an envelope: note events and renders through the block sizes of a setup. Records the
    control value of every frame (the value of its 32-frame sub-block). */
class EnvelopePlayer
{
public:
    EnvelopePlayer(MultiPointEnvelope& e, const RenderSetup& renderSetup) : envelope(e), setup(renderSetup)
    {
        envelope.Prepare(static_cast<std::uint16_t>(setup.GetMaxBlockSize()), setup.sampleRate);
        context.SetSampleRate(setup.sampleRate);
        values.resize(setup.GetMaxBlockSize() / 32 + 2);
    }

    EnvelopePlayer(MultiPointEnvelope& e, float sampleRate, std::uint32_t blockSize = 512)
        : EnvelopePlayer(e, MakeSetup(sampleRate, blockSize))
    {
    }

    static RenderSetup MakeSetup(float sampleRate, std::uint32_t blockSize)
    {
        RenderSetup s;
        s.name = "fixed";
        s.sampleRate = sampleRate;
        s.blockSizes = {blockSize};
        return s;
    }

    /** Per voice (the default) or through the shared state without a voice. */
    bool useVoice = true;
    /** Whole blocks with single values allowed, or 32-frame calls as for modulated parameters. */
    bool wholeBlocks = true;

    void NoteOn(std::int32_t velocity = 127, std::int32_t key = 60)
    {
        RenderEvent note{};
        note.type = EventType::NoteOn;
        note.data1 = key;
        note.data2 = velocity;
        note.vol = 1.0f;
        voice.SetTriggerEvent(note);
        Enter();
        envelope.TriggerVoice(context, note, 0);
        Leave();
    }

    void NoteOff()
    {
        RenderEvent note = voice.GetTriggerEvent();
        note.type = EventType::NoteOff;
        Enter();
        envelope.ReleaseVoice(context, note);
        Leave();
    }

    /** The release a release trigger gives its voice: within the note's own start, with the
        note-on that started it. */
    void ReleaseWithinStart()
    {
        Enter();
        envelope.ReleaseVoice(context, voice.GetTriggerEvent());
        Leave();
    }

    /** The state being played: the voice's, or the shared state. */
    [[nodiscard]] MultiPointEnvelopeState& State() const
    {
        if (useVoice)
            if (ElementState* s = voice.FindElementState(envelope))
                return static_cast<MultiPointEnvelopeState&>(*s);
        return envelope.GetSharedEnvelopeState();
    }

    /** Renders blocks of the setup's pattern until at least seconds more have been rendered. */
    void RenderFor(double seconds)
    {
        const auto frames = static_cast<std::uint64_t>(std::ceil(seconds * setup.sampleRate));
        const std::uint64_t end = timeline.size() + frames;
        while (timeline.size() < end)
            RenderBlock(setup.GetBlockSize(blockIndex++));
    }

    void RenderBlock(std::uint32_t n)
    {
        Enter();
        MultiPointEnvelopeState& state = State();
        state.values = values.data();
        state.subBlockPosition = 0;
        if (wholeBlocks)
        {
            envelope.ComputeSignal(context, state, n, true);
            Record(state, n);
        }
        else
        {
            for (std::uint32_t done = 0; done < n; done += 32)
            {
                const std::uint32_t part = std::min(32u, n - done);
                envelope.ComputeSignal(context, state, part, false);
                Record(state, part);
                state.subBlockPosition += 32;
            }
        }
        Leave();
        context.BeginBlock(n);
    }

    [[nodiscard]] std::uint64_t Frame(double seconds) const
    {
        return static_cast<std::uint64_t>(std::llround(seconds * setup.sampleRate));
    }

    /** The value of the frame at this time. */
    [[nodiscard]] float At(double seconds) const { return timeline.at(Frame(seconds)); }

    /** The first frame at or after from whose value passes the test; -1 when none. */
    template <typename Test> [[nodiscard]] std::int64_t FirstFrame(std::uint64_t from, Test test) const
    {
        for (std::uint64_t k = from; k < timeline.size(); ++k)
            if (test(timeline[k]))
                return static_cast<std::int64_t>(k);
        return -1;
    }

    /** The largest change between two neighbouring sub-blocks from frame on. */
    [[nodiscard]] float LargestStep(std::uint64_t from, std::uint64_t to) const
    {
        float largest = 0.0f;
        for (std::uint64_t k = from + 1; k < std::min<std::uint64_t>(to, timeline.size()); ++k)
            largest = std::max(largest, std::abs(timeline[k] - timeline[k - 1]));
        return largest;
    }

    [[nodiscard]] bool IsFinished() const { return State().phase == ControlSignalSourceState::finished; }

    MultiPointEnvelope& envelope;
    RenderSetup setup;
    RenderContext context;
    VoiceContext voice;
    std::vector<float> values;
    std::vector<float> timeline;
    std::size_t blockIndex = 0;

private:
    void Enter() { context.SetVoiceContext(useVoice ? &voice : nullptr); }
    void Leave() { context.SetVoiceContext(nullptr); }

    // The value entry k stands for frames 32k .. 32k + 31 of the call.
    void Record(const MultiPointEnvelopeState& state, std::uint32_t n)
    {
        const float* entries = state.values + state.subBlockPosition / 32;
        for (std::uint32_t f = 0; f < n; ++f)
            timeline.push_back(state.constant ? state.values[0] : entries[f / 32]);
    }
};

} // namespace qel::test
