#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/oscillators/synth/NoiseChannelGenerator.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/oscillators/synth/VoiceRandom.h"
#include "foundation/AsyncSignal.h"

namespace qel
{

class NoiseOscillator;

/** One voice of the Noise oscillator: a generator per output channel, with the voice's Value and
    NoiseType. Plain data, cloned bytewise into the voice's arena. */
class NoiseOscillatorState final : public OscillatorState
{
public:
    static constexpr int maxChannels = 2;

    explicit NoiseOscillatorState(NoiseOscillator& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Rates of both generators. Message thread (template and shared states). */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Both generators take the voice's type and value and restart from the voice's own random
        generator. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    NoiseChannelGenerator generators[maxChannels];
    float value = 0.0f;
    std::int32_t noiseType = 0;

private:
    NoiseOscillatorState(const NoiseOscillatorState&) = default;
    friend class ElementState;
};

/** The "Noise" oscillator: noise colours, random impulse trains and chaotic sources, mono or two
    independent channels (each at half level) by Stereo. The voice pitch tunes the band-pass, the
    attractors and the logistic map.

    Thread safety: as Oscillator. The Stereo setter stops the keygroup's voices and rebuilds its
    bus under GetLock(): on any thread but the message thread it only stores the flag and posts
    the rebuild there. */
class NoiseOscillator final : public Oscillator
{
public:
    struct ParameterIds
    {
        std::uint32_t value = 0;
        std::uint32_t noiseType = 0;
        std::uint32_t stereo = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    explicit NoiseOscillator(const String& instanceName = String());
    ~NoiseOscillator() override;

    /** "Param0" to "Param2" map to NoiseType, Value and Stereo. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override;
    /** The generators keep their words, sums, counters and flows whatever the call lengths: a
        block without varying values is rendered in one call. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    /** For the same reason a voice's long call sounds as its sub-blocks one by one (values that
        vary still come per sub-block, inside the call). */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext&,
                                                        const ProcessingElementState&) const noexcept override
    {
        return anyCallFrames;
    }

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    [[nodiscard]] float GetValue(const NoiseOscillatorState& s) const noexcept { return s.value; }
    void SetValue(NoiseOscillatorState& s, float value) noexcept;
    [[nodiscard]] int GetNoiseType(const NoiseOscillatorState& s) const noexcept { return s.noiseType; }
    void SetNoiseType(NoiseOscillatorState& s, int type) noexcept;

    [[nodiscard]] bool GetStereo() const noexcept { return stereo.load(std::memory_order_relaxed); }
    void SetStereo(bool value);

    /** Restarts the voices' seed sequence (tests, replays). */
    void SetRandomSeed(std::uint64_t seed) noexcept { voiceSeeds.SetSeed(seed); }
    [[nodiscard]] VoiceSeedSource& GetVoiceSeeds() noexcept { return voiceSeeds; }

private:

    std::atomic<bool> stereo{false};
    VoiceSeedSource voiceSeeds;
    std::unique_ptr<AsyncSignal<>> stereoPost; // delivered on the message thread
};

} // namespace qel
