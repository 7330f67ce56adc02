#pragma once

// A test insert for long voice calls: a one-pole smoother with an endless tail, so whatever frames
// it is given after a voice's sound ended it rings on into them. Declared of any call split or
// not; counts its calls. Its memory is the element's own: one voice at a time.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

namespace qel::test
{

class SmoothingInsert : public BasicProcessingElement
{
public:
    explicit SmoothingInsert(bool anySplit) : BasicProcessingElement("SmoothingInsert", String())
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        SetPerVoice(false);
        SetRendersAnyCallSplit(anySplit);
    }

    int calls = 0;

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t numFrames, float* const* channels,
                      std::uint8_t*) noexcept override
    {
        ++calls;
        for (std::uint32_t c = 0; c < std::min<std::uint32_t>(GetChannelCount(), 2); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                memory[c] += 0.01f * (channels[c][i] - memory[c]);
                channels[c][i] = memory[c];
            }
    }

private:
    struct State : ProcessingElementState
    {
        using ProcessingElementState::ProcessingElementState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    };

    float memory[2] {};
};

} // namespace qel::test
