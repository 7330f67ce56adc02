#include "engine/sequencers/StepSequencer.h"

namespace qel::stepseq
{

StepSequencer::StepSequencer(std::uint32_t steps, std::uint32_t numTracks, std::uint32_t numPatterns)
    : EventProcessor("StepSequencer", "StepSequencer"), maxNumSteps(steps), patterns(numPatterns, Pattern(steps, numTracks))
{
    ClearModifiedFlag();
}

const Step* StepSequencer::FindStep(std::int32_t track, std::int32_t step) const noexcept
{
    if (currentPattern < 0 || static_cast<std::size_t>(currentPattern) >= patterns.size() || track < 0 || step < 0)
        return nullptr;
    const Pattern& pattern = patterns[static_cast<std::size_t>(currentPattern)];
    if (static_cast<std::size_t>(track) >= pattern.tracks.size())
        return nullptr;
    const std::vector<Step>& steps = pattern.tracks[static_cast<std::size_t>(track)].steps;
    return static_cast<std::size_t>(step) < steps.size() ? &steps[static_cast<std::size_t>(step)] : nullptr;
}

void StepSequencer::SetStep(std::uint32_t pattern, std::uint32_t track, std::uint32_t step, const Step& value)
{
    if (pattern >= patterns.size() || track >= patterns[pattern].tracks.size())
        return;
    std::vector<Step>& steps = patterns[pattern].tracks[track].steps;
    if (step < steps.size())
        steps[step] = value;
}

} // namespace qel::stepseq
