#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The double drive's values as set and, owned by the state itself, its two knob filters: a
    voice's copy carries its own filters, which its Prepare clears, so voices never share filter
    memory. */
class DoubleDriveState : public ProcessingElementState
{
public:
    explicit DoubleDriveState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Both filters prepared for output 0's channels and given the stored settings. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> gain{1.0f};
    RelaxedValue<float> preDrive{0.0f};
    RelaxedValue<float> postDrive{0.0f};
    RelaxedValue<float> lowFreq{0.0f};
    RelaxedValue<float> highFreq{0.0f};
    DirtyFlag dirty;

    // Audio thread.
    float preFactor = 0.0f;
    float postGain = 1.0f;
    QelFilterHelper2 lowFilter;
    QelFilterHelper2 highFilter;

protected:
    friend class ElementState;
    DoubleDriveState(const DoubleDriveState&) = default;
};

/** "Double Drive": the soft curve with k = 1.9 a / (1 - 0.95 a) ("PreDrive" a), a knob low-pass
    ("LowFreq", -1..0) and high-pass ("HighFreq", 0..1), a gain of 1 + 32 "PostDrive" clipped to
    [-1, 1], then "Gain". Both drive amounts are used as 0..1. Setters store and raise the dirty
    flag; the factors and filter settings are taken at the next call. A tail of 10 ms or the
    filters' ring; old "DoubleDrive<Parameter>" and "Volume" attributes of version -1 documents.
    Audio thread: no allocation. */
class DoubleDrive : public DriveEffectOf<DoubleDriveState>
{
public:
    explicit DoubleDrive(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t preDrive, postDrive, lowFreq, highFreq, gain;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The rate x 0.01, truncated, or the filters' ring to 120 dB down when that is longer. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base read; for version -1 the old attributes after it, set unchanged. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
