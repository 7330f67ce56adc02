#pragma once

#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

template <typename T>
class ParameterInfo;

/** The stored value of "Volume" (linear gain). */
class GainState : public ProcessingElementState
{
public:
    using ProcessingElementState::ProcessingElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float volume = 1.0f;

protected:
    friend class ElementState;
    GainState(const GainState&) = default;
};

/** Multiplies every channel of its bus by "Volume": linear gain from silence to +12 dB, unity at
    80 % of the control travel, modulated multiplicatively and frame by frame. The whole block is
    handled in one call; a silent bus stays untouched and silent, and unity gain leaves the
    samples bit-identical. No tail. Audio thread: no allocation. */
class Gain : public ProcessingElement
{
public:
    explicit Gain(const String& instanceName = String());

    /** The id of "Volume", registered once per process. */
    [[nodiscard]] static std::uint32_t VolumeId();

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetVolume(GainState& state, float value) noexcept { state.volume = value; }
    [[nodiscard]] float GetVolume(const GainState& state) const noexcept { return state.volume; }

protected:
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

private:
    ParameterInfo<float>* volumeInfo = nullptr; // owned by the element's parameter list
};

} // namespace qel
