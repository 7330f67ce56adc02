#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The QEL drive's values as set and its own knob filter: a voice's copy carries its own
    filter, which its Prepare clears, so voices never share filter memory. */
class QelDriveState : public ProcessingElementState
{
public:
    explicit QelDriveState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The filter prepared for output 0's channels and given the stored settings. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> gain{1.0f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> cutoff{0.0f};
    RelaxedValue<float> q{0.0f};
    DirtyFlag dirty;

    // Audio thread.
    float driveFactor = 0.0f;
    QelFilterHelper2 filter;

protected:
    friend class ElementState;
    QelDriveState(const QelDriveState&) = default;
};

/** "QEL Drive": the soft curve with k = 1.9 a / (1 - 0.95 a) ("Drive" a, used as 0..1), one knob
    filter ("Cutoff" -1..1: low-pass below the centre, high-pass above, "Q" 0..1 as a resonance of
    1 to 25), then "Gain"; nothing clips. Setters store and raise the dirty flag; the factor and
    filter settings are taken at the next call. The tail is the filter's ring; old
    "QelDrive<Parameter>" and "Volume" attributes of version -1 documents. Audio thread: no
    allocation. */
class QelDrive : public DriveEffectOf<QelDriveState>
{
public:
    explicit QelDrive(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t drive, cutoff, q, gain;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The filter's ring to 120 dB down: 0 when it is off. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base read; for version -1 the old attributes after it, set unchanged. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
