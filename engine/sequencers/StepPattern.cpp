/*
 * Holds the in-memory behaviour of steps, tracks and patterns, and packs a step's position into a
 * note-on. Attribute calls take an index, which RowOf turns into a row of per-fill values;
 * attributes without a row have members of their own. Tracks and patterns delegate clearing and
 * emptiness tests down to Step, whose equality with a fresh Step defines "default". Timing comes
 * from ClampedTimeShift, which reads neighbouring steps cyclically.
 */
#include "engine/sequencers/StepPattern.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/element/RenderEventMidi.h"
#include "engine/sequencers/StepDivision.h"

namespace qel::stepseq
{

namespace step_pattern
{
struct StepAttributeInfo
{
    std::string_view name;
    double min;
    double max;
};

// Row order must follow StepAttribute, since the enum value is the index. The names must stay
// whole string literals, because the XML code passes their data() on as C strings.
constexpr StepAttributeInfo stepAttributes[numStepAttributes] = {
    {"State", 0.0, 1.0},        {"NumFillEvents", 1.0, 10.0}, {"TimeShift", -1.0, 1.0}, {"Velocity", 0.0, 1.0},
    {"Length", 0.0, 1.0},       {"Pan", -1.0, 1.0},           {"Semi", -12.0, 12.0},    {"Fine", -100.0, 100.0},
    {"CutoffMod", -1.0, 1.0},   {"ResonanceMod", -1.0, 1.0},  {"DecayMod", -1.0, 1.0},
};

// The three fields of a step reference overlay the slice index and the part-way beats.
constexpr std::size_t stepTrackOffset = 68;
constexpr std::size_t stepIndexOffset = 72;
constexpr std::size_t stepFillOffset = 76;
// A change in RenderEvent's layout that moves either field stops the build here, before a
// reference could be written over other members.
static_assert(offsetof(RenderEvent, slice) == stepTrackOffset && offsetof(RenderEvent, elapsed) == stepIndexOffset);
} // namespace step_pattern

std::int32_t GetStepAttributeIndex(std::string_view name) noexcept
{
    if (name == "Pitch")
        return static_cast<std::int32_t>(StepAttribute::Semi);
    for (std::int32_t i = 0; i < numStepAttributes; ++i)
        if (step_pattern::stepAttributes[i].name == name)
            return i;
    // The same value as State, so a caller cannot tell an unknown name from "State" by the result.
    return 0;
}

std::string_view GetStepAttributeName(std::int32_t index) noexcept
{
    return index >= 0 && index < numStepAttributes ? step_pattern::stepAttributes[index].name : std::string_view();
}

std::pair<double, double> GetStepAttributeRange(std::int32_t index) noexcept
{
    // With min above max the range is empty: no value lies within it.
    if (index < 0 || index >= numStepAttributes)
        return {1.0, 0.0};
    return {step_pattern::stepAttributes[index].min, step_pattern::stepAttributes[index].max};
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
    // All ten slots are filled, whatever the fill count. The three modulation rows are not named
    // here and keep the zeros of their member initialiser.
    perFill[velocityRow].fill(velocity);
    perFill[lengthRow].fill(1.0);
    perFill[panRow].fill(pan);
    perFill[fineRow].fill(fine);
    semi.fill(semitones);
}

// -1 stands for both an invalid index and an attribute stored outside perFill (State,
// NumFillEvents, TimeShift, Semi), so callers deal with those four first.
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
    // Clamp makes a fill past the end read the last one: with 3 fill events, fill 7 reads slot 2.
    const int row = RowOf(index);
    return row >= 0 ? perFill[static_cast<std::size_t>(row)][Clamp(fill)] : 0.0;
}

void Step::SetNumFillEvents(std::uint32_t count) noexcept
{
    count = std::clamp<std::uint32_t>(count, 1, maxFillEvents);
    // The room beyond the count may hold values of an earlier, larger count: new fill events
    // start as copies of the last one.
    for (std::uint32_t f = numFillEvents; f < count; ++f)
    {
        semi[f] = semi[numFillEvents - 1];
        for (auto& row : perFill)
            row[f] = row[numFillEvents - 1];
    }
    // Set last, because the loop copies from the old last slot. Velocities 0.5, 0.8 grown from 2
    // to 4 become 0.5, 0.8, 0.8, 0.8. Shrinking leaves the old values in their slots, where the
    // getters and operator== no longer look.
    numFillEvents = count;
}

void Step::SetAttribute(std::int32_t index, double value) noexcept
{
    switch (static_cast<StepAttribute>(index))
    {
        case StepAttribute::State: state = value != 0.0; return;
        case StepAttribute::NumFillEvents:
            // The cap comes before the cast because converting a double too large for the integer
            // is undefined. NaN fails the comparison and gives 1; 3.9 gives 3.
            SetNumFillEvents(value >= 1.0 ? static_cast<std::uint32_t>(std::min(value, 1e9)) : 1);
            return;
        case StepAttribute::TimeShift: timeShift = value; return;
        // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2.
        case StepAttribute::Semi: semi.fill(static_cast<std::int32_t>(std::floor(value + 0.5))); return;
        default: break;
    }
    if (const int row = RowOf(index); row >= 0)
        perFill[static_cast<std::size_t>(row)].fill(value);
}

void Step::SetFillAttribute(std::int32_t index, std::uint32_t fill, double value) noexcept
{
    // Guards the array, not the current count. A value stored at or past numFillEvents is not
    // read, and SetNumFillEvents overwrites it when growing, so set the count first.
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
    // Slots past the count are skipped, so leftovers of a larger count do not stop a step from
    // equalling the default.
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

//==================================================================================================
// Tracks and patterns

const Step& Track::GetStepWrapped(std::int64_t index) const noexcept
{
    if (currentNumSteps == 0)
        return steps[static_cast<std::size_t>(index)];
    // In C++ the remainder takes the sign of the dividend, hence the added n: with 16 played
    // steps, -1 gives -1, then 15, and 16 gives 0. The cycle is the played length, not
    // steps.size().
    const auto n = static_cast<std::int64_t>(currentNumSteps);
    return steps[static_cast<std::size_t>(((index % n) + n) % n)];
}

// Resets values only; the number of steps held and currentNumSteps stay.
void Track::Clear() noexcept
{
    for (Step& step : steps)
        step.Reset();
}

bool Track::IsEmpty() const noexcept
{
    // Steps beyond the played length count too, and a track holding no steps is empty.
    return std::all_of(steps.begin(), steps.end(), [](const Step& step) { return step.IsDefault(); });
}

double ClampedTimeShift(const Track& track, std::int64_t j) noexcept
{
    // The bounds use the neighbours' raw shifts. With previous 0.5, own -0.8 and next 0, the lower
    // bound is -0.5, so step j starts at j - 0.5, exactly where the previous step starts.
    const double previous = track.GetStepWrapped(j - 1).GetTimeShift();
    const double next = track.GetStepWrapped(j + 1).GetTimeShift();
    const double shift = track.GetStepWrapped(j).GetTimeShift();
    // The lower bound first: when crowding neighbours leave no room, the upper bound wins.
    return std::min(std::max(shift, previous - 1.0), next + 1.0);
}

Pattern::Pattern(std::uint32_t steps, std::uint32_t numTracks) : tracks(numTracks, Track(steps)), numSteps(steps) {}

double Pattern::GetLengthInBeats() const noexcept
{
    // 16 steps at index 2 give 16 * 4 / 16 = 4 beats. Each track's own currentNumSteps has no
    // influence.
    return numSteps * 4.0 / StepsPerBar(resolution);
}

void Pattern::Clear() noexcept
{
    for (Track& track : tracks)
        track.Clear();
}

bool Pattern::IsEmpty() const noexcept
{
    return std::all_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.IsEmpty(); });
}

void StepReference::StoreIn(RenderEvent& noteOn) const noexcept
{
    // The kind tells readers how to take the bytes that follow. They overlay slice and elapsed, so
    // one event cannot carry a reference and those values together.
    noteOn.payloadKind = NotePayloadKind::StepReference;
    noteOn.Store<std::int32_t, step_pattern::stepTrackOffset>(track);
    noteOn.Store<std::int32_t, step_pattern::stepIndexOffset>(step);
    noteOn.Store<std::int32_t, step_pattern::stepFillOffset>(fill);
}

bool StepReference::ReadFrom(const RenderEvent& event, StepReference& out) noexcept
{
    // The check precedes any load because the same bytes mean something else in other events; on
    // false, out is left untouched.
    if (! IsNoteOnWithStepReference(event))
        return false;
    out.track = event.Load<std::int32_t, step_pattern::stepTrackOffset>();
    out.step = event.Load<std::int32_t, step_pattern::stepIndexOffset>();
    out.fill = event.Load<std::int32_t, step_pattern::stepFillOffset>();
    return true;
}

} // namespace qel::stepseq
