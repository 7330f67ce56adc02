#pragma once

#include "dsp/FirstOrderSection.h"
#include "dsp/LFOHelper.h"
#include "dsp/OnePole.h"
#include "dsp/TapeEchoFilter.h"
#include "effects/support/IRConvolver.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace qel
{

/** Ids of the tape echo's parameters, registered once per process. */
struct TapeEchoParameterIds
{
    std::uint32_t speed, feedback, mode, bass, treble, delay1, delay2, delay3, mix, reverbGain, tapeStop;
};
[[nodiscard]] const TapeEchoParameterIds& GetTapeEchoParameterIds();

/** The tape echo's render state: the values (stored by setters on any thread; the head delays
    raise the heads flag) and, in the shared state and each voice copy, the tape loop with its
    heads, filters, oscillators, generator and reverb. The shared state's Prepare makes its own
    and those of the voice copies (each with a convolution of its own); a voice copy borrows one,
    its tape blank, its oscillators and generator at their start, when its voice starts. */
class TapeEchoState : public ProcessingElementState
{
public:
    explicit TapeEchoState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~TapeEchoState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** Tape of ceil(0.7 fs) + 10 samples, filters, oscillators, the reverb's impulse (message
        thread: builds the convolution), the heads placed, then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Tape silenced, filters and reverb cleared, the tape at full speed; heads stay. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::vector<float> tape;
        float erase = 0.0f;
        std::uint32_t lastErased = 0;
        float write = 0.0f;
        std::uint32_t lastWritten = 0;
        float previous = 0.0f;
        std::array<float, 3> heads {};
        std::array<float, 3> distances {}; // tape samples between the record head and each head
        TapeEchoFilter tone;
        FirstOrderSection preEmphasis, deEmphasis;
        OnePoleSection recordSmoothing, lowpass5000, lowpass14000, lowpass400, speedGlide;
        std::mt19937 generator { 5489u };
        LFOHelper wow, flutter;
        IRConvolver reverb;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The tape, filters, oscillators and reverb (the element's impulse) for the rate.
        Allocates; builds the convolution. */
    [[nodiscard]] std::unique_ptr<Dsp> MakeTape(float sampleRate) const;

    /** Heads placed anew at the next block. Any thread. */
    void MarkHeadsDirty() noexcept { headsDirty.Raise(); }
    [[nodiscard]] bool TakeHeadsDirty() noexcept { return headsDirty.Take(); }

    RelaxedValue<float> speed { 2.0f };
    RelaxedValue<float> feedback { 0.5f };
    RelaxedValue<float> bass { 0.0f };
    RelaxedValue<float> treble { 0.0f };
    RelaxedValue<int> mode { 1 };
    std::array<RelaxedValue<float>, 3> delays { 0.165f, 0.324f, 0.487f }; // seconds of tape at speed 1, or beats
    RelaxedValue<float> mix { 1.0f }; // a new echo starts fully wet
    RelaxedValue<float> reverbGain { 1.0f };
    RelaxedValue<bool> tapeStop { false };

protected:
    friend class ElementState;
    TapeEchoState(const TapeEchoState& other) noexcept;

private:
    DirtyFlag headsDirty { false };
    VoiceDsp<Dsp> dsp;
};

/** "TapeEcho": a tape loop with a record, an erase and three playback heads, a spring reverb and
    a mode switch choosing the heads and the reverb. Every channel is summed onto the tape; the
    echo (and reverb) is mixed back into every channel at equal power. */
class TapeEcho : public BasicProcessingElement
{
public:
    explicit TapeEcho(const String& instanceName = String());

    /** Converts the three head delays between seconds and beats at the last tempo for both
        states and reports them changed. */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    template <RelaxedValue<float> TapeEchoState::*Field, bool Tail>
    void SetState(TapeEchoState& state, float value)
    {
        (state.*Field).Store(value);
        if constexpr (Tail)
            ResetTail();
    }
    template <RelaxedValue<float> TapeEchoState::*Field>
    float GetState(const TapeEchoState& state) const
    {
        return (state.*Field).Load();
    }
    template <std::size_t Head>
    void SetDelay(TapeEchoState& state, float value)
    {
        state.delays[Head].Store(value);
        state.MarkHeadsDirty();
        ResetTail();
    }
    template <std::size_t Head>
    float GetDelay(const TapeEchoState& state) const
    {
        return state.delays[Head].Load();
    }
    void SetMode(TapeEchoState& state, int value) { state.mode.Store(value); }
    int GetMode(const TapeEchoState& state) const { return state.mode.Load(); }
    void SetTapeStop(TapeEchoState& state, bool value) { state.tapeStop.Store(value); }
    bool GetTapeStop(const TapeEchoState& state) const { return state.tapeStop.Load(); }

    /** The reverb's impulse at its rate, the built-in spring until told otherwise; an empty one
        leaves the reverb out, so the reverb modes add the unconvolved signal. Applies at the
        next Prepare. Message thread, may allocate. */
    void SetReverbImpulse(std::span<const float> samples, float sampleRate);

    /** One second plus the time for the echoes to fall by 100 dB; endless from Feedback 1, before
        Prepare, and beyond 60 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    friend class TapeEchoState;
    /** Places the heads at the state's distances; the tape is erased. Nothing while every
        distance stays within one sample of where it is, unless forced. Audio or prepare code. */
    void PlaceHeads(TapeEchoState& state, bool force) const noexcept;

    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
    std::vector<float> impulse;       // message thread
    float impulseRate = 0.0f;
};

} // namespace qel
