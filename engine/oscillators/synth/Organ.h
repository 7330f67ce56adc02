#pragma once

#include <cstdint>
#include <vector>

#include "engine/oscillators/synth/Oscillator.h"
#include "foundation/ValueRamp.h"

namespace qel
{

class Organ;

/** One voice of the Organ: the phases and increments of nine drawbar sines and of the
    percussion sine, with the voice's drawbar levels, pans and percussion settings. Plain data,
    cloned into the voice's arena. */
class OrganState final : public OscillatorState
{
public:
    static constexpr int numDrawbars = 9;

    explicit OrganState(Organ& owner) noexcept;
    /** A voice still counted as held gives its count back (a voice stolen or killed). */
    ~OrganState() override;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** All phases 0, not released. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;
    /** The voice stops counting as held. Audio thread. */
    void Release(RenderContext& context, const RenderEvent& noteOff) noexcept override;

    /** Radians, never wrapped. */
    double phase[numDrawbars]{};
    double increment[numDrawbars]{};
    /** DrawbarGain%1 / 8. */
    float level[numDrawbars]{};
    float pan[numDrawbars]{};
    bool percussion = false;
    bool fastPercussion = false;
    std::int32_t percussionHarmonic = 3;
    double percussionPhase = 0.0;
    double percussionIncrement = 0.0;
    bool released = false;
    /** The voice is in the organ's held count: set when it is counted at its first sub-block,
        cleared when it gives the count back (release or destruction), so it does so once. */
    bool counted = false;

private:
    OrganState(const OrganState&) = default;
    friend class ElementState;
};

/** The "Organ" oscillator: nine drawbar sines at the classic footages (16' to 1'), each with its
    own level and pan, and a single-triggered percussion partial on one footage whose decay
    (0.3 s fast, 0.63 s slow) all voices share: it triggers only for a note that starts while no
    other voice of the organ is held.

    Thread safety: as Oscillator. The held count, the percussion flag and the shared envelope
    are touched by the audio thread only (and by voice states destroyed under the tree lock). */
class Organ final : public Oscillator
{
public:
    static constexpr int numDrawbars = OrganState::numDrawbars;
    /** Semitones above the played note of each drawbar, 16' to 1'. */
    static constexpr int drawbarSemitones[numDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
    /** Level x this is each drawbar's gain before panning (sqrt(2) / 4). */
    static constexpr float drawbarGain = 0.35355339f;

    struct ParameterIds
    {
        std::uint32_t drawbarGain[numDrawbars]{};
        std::uint32_t drawbarPan[numDrawbars]{};
        std::uint32_t percussion = 0;
        std::uint32_t fastPercussion = 0;
        std::uint32_t percussionHarmonic = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    explicit Organ(const String& instanceName = String());
    /** Stops the keygroup's voices first: their states give their count back to this organ. */
    ~Organ() override;

    /** "Param0" to "Param20": DrawbarGain0, DrawbarPan0, ..., DrawbarPan8, Percussion,
        FastPercussion, PercussionHarmonic. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The element's attributes; an unversioned document's "OrgDrawbarVolume%1", "OrgPan%1",
        "OrgPercussion", "OrgPercFast" and "OrgPercHarmonic" too. Always true. Loading thread. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return ChannelSetType::Stereo; }

    /** The base's start, then the shared percussion is triggered when no voice is held and this
        one has it, and the voice is counted as held. Audio thread. */
    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    // Parameters, per state; the drawbar ones per index 0 to 8.
    [[nodiscard]] float GetDrawbarGain(const OrganState& s, int j) const noexcept { return s.level[j] * 8.0f; }
    void SetDrawbarGain(OrganState& s, int j, float value) noexcept { s.level[j] = value * 0.125f; }
    [[nodiscard]] float GetDrawbarPan(const OrganState& s, int j) const noexcept { return s.pan[j]; }
    void SetDrawbarPan(OrganState& s, int j, float value) noexcept { s.pan[j] = value; }
    [[nodiscard]] bool GetPercussion(const OrganState& s) const noexcept { return s.percussion; }
    void SetPercussion(OrganState& s, bool value) noexcept { s.percussion = value; }
    [[nodiscard]] bool GetFastPercussion(const OrganState& s) const noexcept { return s.fastPercussion; }
    void SetFastPercussion(OrganState& s, bool value) noexcept { s.fastPercussion = value; }
    [[nodiscard]] int GetPercussionHarmonic(const OrganState& s) const noexcept { return s.percussionHarmonic; }
    void SetPercussionHarmonic(OrganState& s, int value) noexcept { s.percussionHarmonic = value; }

    /** Voices started and neither released nor destroyed. Audio thread. */
    [[nodiscard]] int GetHeldVoices() const noexcept { return heldVoices; }
    /** The shared percussion has decayed (or never started). Audio thread. */
    [[nodiscard]] bool IsPercussionDone() const noexcept { return percussionDone; }
    /** A counted voice gives its count back; never below 0. Audio thread. */
    void UncountVoice(OrganState& state) noexcept;

protected:
    /** The processing element's preparation, then the envelope buffer takes the block size. */
    void DoInit() override;

private:
    void TriggerPercussion() noexcept;
    /** The shared envelope for frames [offset, offset + n) of the block, computed by the first
        voice to reach that position. False when the buffer does not cover them. */
    bool UpdateEnvelope(RenderContext& context, const OrganState& s, std::uint32_t offset, std::uint32_t n) noexcept;

    int heldVoices = 0;
    bool percussionDone = true;
    std::uint64_t envelopeBlock = 0;
    std::uint64_t envelopePosition = 0;
    ValueRamp slowRamp;
    ValueRamp fastRamp;
    std::vector<float> envelope; // one value a frame of the current block
};

} // namespace qel
