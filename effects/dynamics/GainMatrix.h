#pragma once

#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

template <typename T>
class ParameterInfo;

/** The stored weights of the gain matrix, [input][output]; the identity at first. */
class GainMatrixState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t size = 12;

    explicit GainMatrixState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
    {
        for (std::uint32_t i = 0; i < size; ++i)
            for (std::uint32_t o = 0; o < size; ++o)
                gains[i][o] = i == o ? 1.0f : 0.0f;
    }

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    std::array<std::array<float, size>, size> gains {};

protected:
    friend class ElementState;
    GainMatrixState(const GainMatrixState&) = default;
};

/** Remixes the channels of its bus: output o becomes the sum over inputs i of Gain_i_o x input i,
    with 144 weights "Gain_1_1" .. "Gain_12_12" (-1 .. 1, the identity at first), each modulated
    multiplicatively and frame by frame. A bus of C channels uses the upper-left C x C corner. Every
    output is computed from the inputs as they were before the call (scratch rows from the block
    arena), so any routing, swaps included, is exact. A silent bus stays untouched and silent; an
    output whose weights are all 0 becomes zeros. Constant weights of exactly 0 and 1 cost nothing
    and a copy or an add. No tail. Audio thread: no allocation. */
class GainMatrix : public ProcessingElement
{
public:
    static constexpr std::uint32_t size = GainMatrixState::size;

    explicit GainMatrix(const String& instanceName = String());

    /** The id of "Gain_<input>_<output>", both counted from 0 here; registered once per process. */
    [[nodiscard]] static std::uint32_t CellId(std::uint32_t input, std::uint32_t output);

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetGain(GainMatrixState& state, int input, int output, float value) noexcept
    {
        state.gains[static_cast<std::size_t>(input)][static_cast<std::size_t>(output)] = value;
    }
    [[nodiscard]] float GetGain(const GainMatrixState& state, int input, int output) const noexcept
    {
        return state.gains[static_cast<std::size_t>(input)][static_cast<std::size_t>(output)];
    }

protected:
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

private:
    // Owned by the element's parameter list; [input][output].
    std::array<std::array<ParameterInfo<float>*, size>, size> cells {};
};

} // namespace qel
