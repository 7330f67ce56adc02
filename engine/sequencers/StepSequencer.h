#pragma once

#include <cstdint>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/sequencers/StepPattern.h"

namespace qel::stepseq
{

/** The step sequencer's patterns, one of them current, as far as readers of steps need them
    (the step-sequencer envelope). Its track players, transport, recording and XML are not
    built, so it is not registered with the element factory yet: trees that need it build it.

    Thread safety: patterns change on the thread that changes the tree, under the tree lock;
    FindStep is read on the audio thread under the same lock.
*/
class StepSequencer : public EventProcessor
{
public:
    /** numPatterns patterns of numTracks tracks of maxNumSteps steps (each step holds its ten fill
        events inline, some 600 bytes); pattern 0 current. */
    StepSequencer(std::uint32_t maxNumSteps, std::uint32_t numTracks, std::uint32_t numPatterns);

    /** The step of that track in the current pattern, or nullptr (no current pattern, no such
        track or step). Any index is accepted. Audio thread included: no allocation. */
    [[nodiscard]] const Step* FindStep(std::int32_t track, std::int32_t step) const noexcept;

    /** Replaces a step of a pattern; nothing for indexes outside it. */
    void SetStep(std::uint32_t pattern, std::uint32_t track, std::uint32_t step, const Step& value);

    /** -1: none. */
    [[nodiscard]] std::int32_t GetCurrentPattern() const noexcept { return currentPattern; }
    void SetCurrentPattern(std::int32_t index) noexcept { currentPattern = index; }

    [[nodiscard]] std::uint32_t GetMaxNumSteps() const noexcept { return maxNumSteps; }
    [[nodiscard]] std::size_t GetNumPatterns() const noexcept { return patterns.size(); }

private:
    std::uint32_t maxNumSteps;
    std::vector<Pattern> patterns;
    std::int32_t currentPattern = 0;
};

} // namespace qel::stepseq
