#include "engine/sequencers/StepPattern.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/element/RenderEventMidi.h"

namespace qel::stepseq
{

namespace
{
struct StepAttributeInfo
{
    std::string_view name;
    double min;
    double max;
};

constexpr StepAttributeInfo stepAttributes[numStepAttributes] = {
    {"State", 0.0, 1.0},        {"NumFillEvents", 1.0, 10.0}, {"TimeShift", -1.0, 1.0}, {"Velocity", 0.0, 1.0},
    {"Length", 0.0, 1.0},       {"Pan", -1.0, 1.0},           {"Semi", -12.0, 12.0},    {"Fine", -100.0, 100.0},
    {"CutoffMod", -1.0, 1.0},   {"ResonanceMod", -1.0, 1.0},  {"DecayMod", -1.0, 1.0},
};

// The three fields of a step reference overlay the slice index and the part-way beats.
constexpr std::size_t stepTrackOffset = 68;
constexpr std::size_t stepIndexOffset = 72;
constexpr std::size_t stepFillOffset = 76;
static_assert(offsetof(RenderEvent, slice) == stepTrackOffset && offsetof(RenderEvent, elapsed) == stepIndexOffset);
} // namespace

std::int32_t GetStepAttributeIndex(std::string_view name) noexcept
{
    if (name == "Pitch")
        return static_cast<std::int32_t>(StepAttribute::Semi);
    for (std::int32_t i = 0; i < numStepAttributes; ++i)
        if (stepAttributes[i].name == name)
            return i;
    return 0;
}

std::pair<double, double> GetStepAttributeRange(std::int32_t index) noexcept
{
    if (index < 0 || index >= numStepAttributes)
        return {1.0, 0.0};
    return {stepAttributes[index].min, stepAttributes[index].max};
}

double GetStepAttributeDefault(std::int32_t index) noexcept
{
    const auto a = static_cast<StepAttribute>(index);
    return a == StepAttribute::State || a == StepAttribute::NumFillEvents || a == StepAttribute::Length ? 1.0 : 0.0;
}

//==================================================================================================
// Step

Step::Step(bool on, std::int32_t semitones, std::uint32_t fills, double velocity, double pan, double fine,
           double shift) noexcept
    : state(on), numFillEvents(std::clamp<std::uint32_t>(fills, 1, maxFillEvents)), timeShift(shift)
{
    perFill[velocityRow].fill(velocity);
    perFill[lengthRow].fill(1.0);
    perFill[panRow].fill(pan);
    perFill[fineRow].fill(fine);
    semi.fill(semitones);
}

int Step::RowOf(std::int32_t index) noexcept
{
    switch (static_cast<StepAttribute>(index))
    {
        case StepAttribute::Velocity: return velocityRow;
        case StepAttribute::Length: return lengthRow;
        case StepAttribute::Pan: return panRow;
        case StepAttribute::Fine: return fineRow;
        case StepAttribute::CutoffMod: return cutoffRow;
        case StepAttribute::ResonanceMod: return resonanceRow;
        case StepAttribute::DecayMod: return decayRow;
        default: return -1;
    }
}

double Step::GetAttribute(std::int32_t index, std::uint32_t fill) const noexcept
{
    switch (static_cast<StepAttribute>(index))
    {
        case StepAttribute::State: return state ? 1.0 : 0.0;
        case StepAttribute::NumFillEvents: return numFillEvents;
        case StepAttribute::TimeShift: return timeShift;
        case StepAttribute::Semi: return GetSemi(fill);
        default: break;
    }
    const int row = RowOf(index);
    return row >= 0 ? perFill[static_cast<std::size_t>(row)][Clamp(fill)] : 0.0;
}

void Step::SetAttribute(std::int32_t index, double value) noexcept
{
    switch (static_cast<StepAttribute>(index))
    {
        case StepAttribute::State: state = value != 0.0; return;
        case StepAttribute::NumFillEvents:
            numFillEvents = value >= 1.0 ? std::min<std::uint32_t>(static_cast<std::uint32_t>(std::min(value, 1e9)),
                                                                      maxFillEvents)
                                         : 1;
            return;
        case StepAttribute::TimeShift: timeShift = value; return;
        case StepAttribute::Semi: semi.fill(static_cast<std::int32_t>(std::floor(value + 0.5))); return;
        default: break;
    }
    if (const int row = RowOf(index); row >= 0)
        perFill[static_cast<std::size_t>(row)].fill(value);
}

void Step::SetFillAttribute(std::int32_t index, std::uint32_t fill, double value) noexcept
{
    if (fill >= maxFillEvents)
        return;
    if (static_cast<StepAttribute>(index) == StepAttribute::Semi)
        semi[fill] = static_cast<std::int32_t>(std::floor(value + 0.5));
    else if (const int row = RowOf(index); row >= 0)
        perFill[static_cast<std::size_t>(row)][fill] = value;
}

bool Step::operator==(const Step& other) const noexcept
{
    if (state != other.state || numFillEvents != other.numFillEvents || timeShift != other.timeShift)
        return false;
    for (std::uint32_t f = 0; f < numFillEvents; ++f)
    {
        if (semi[f] != other.semi[f])
            return false;
        for (std::size_t row = 0; row < numRows; ++row)
            if (perFill[row][f] != other.perFill[row][f])
                return false;
    }
    return true;
}

//==================================================================================================
// Pattern and references

Pattern::Pattern(std::uint32_t steps, std::uint32_t numTracks) : tracks(numTracks), numSteps(steps)
{
    for (Track& track : tracks)
    {
        track.steps.resize(steps);
        track.currentNumSteps = std::min<std::uint32_t>(16, steps);
    }
}

void StepReference::StoreIn(RenderEvent& noteOn) const noexcept
{
    noteOn.payloadKind = NotePayloadKind::StepReference;
    noteOn.Store<std::int32_t, stepTrackOffset>(track);
    noteOn.Store<std::int32_t, stepIndexOffset>(step);
    noteOn.Store<std::int32_t, stepFillOffset>(fill);
}

bool StepReference::ReadFrom(const RenderEvent& event, StepReference& out) noexcept
{
    if (! IsNoteOnWithStepReference(event))
        return false;
    out.track = event.Load<std::int32_t, stepTrackOffset>();
    out.step = event.Load<std::int32_t, stepIndexOffset>();
    out.fill = event.Load<std::int32_t, stepFillOffset>();
    return true;
}

} // namespace qel::stepseq
