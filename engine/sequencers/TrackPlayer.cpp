/*
 * Plays one track of the owner's current pattern as note events placed to the frame. Render cuts a
 * block at step boundaries, counting down framesToNextStep, and RenderStep cuts each piece again
 * at fill events and note ends. The timing helpers work out these countdowns from the time shifts
 * of the step and its neighbours, with position counted in steps along the track and stepPhase
 * measured from the current step's grid point. SetPosition rebuilds this state from scratch, and
 * steps recorded close to the play position wait in pendingSteps until Render has left them.
 */
#include "engine/sequencers/TrackPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/events/EventListEdit.h"
#include "engine/events/Groove.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sequencers/StepSequencer.h"
#include "foundation/XmlAttributes.h"

namespace qel::stepseq
{

namespace track_player
{
constexpr const char* noteAttribute = "Note";

std::uint32_t Depth(const char* name)
{
    ParameterDescription<float> d(name, 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::Element, 1.0f);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

TrackPlayer::ParameterIds RegisterAll()
{
    TrackPlayer::ParameterIds ids;
    ids.groovePositionDepth = Depth("GroovePositionDepth");
    ids.grooveVelocityDepth = Depth("GrooveVelocityDepth");
    return ids;
}

// Calling this during static initialization registers the parameters before the first player is
// built. The order among source files does not matter, because the ids sit in a function-local
// static.
[[maybe_unused]] const TrackPlayer::ParameterIds& idsAtStart = TrackPlayer::RegisterParameters();

// Frames as a counter: negative and NaN give 0, beyond the range the largest count.
std::uint32_t Frames(double frames) noexcept
{
    if (! (frames > 0.0))
        return 0;
    // Casting a double that does not fit the integer type is undefined, hence the test before the
    // cast.
    return frames >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(frames);
}

// StepAt returns this by reference, so it has to live as long as the program.
const Step defaultStep;
} // namespace track_player

const TrackPlayer::ParameterIds& TrackPlayer::RegisterParameters()
{
    static const ParameterIds ids = track_player::RegisterAll();
    return ids;
}

// Track 0 starts on note 36 and track 5 on note 41. The pending steps are sized here so that
// RecordStep need not allocate, which means the sequencer's maxNumSteps must be set before players
// are made. The owner is held by reference and must outlive the player.
TrackPlayer::TrackPlayer(StepSequencer& sequencer, std::int32_t track)
    : Element("TrackPlayer", String(("TrackPlayer " + std::to_string(static_cast<std::uint32_t>(track))).c_str())),
      owner(sequencer),
      trackIndex(static_cast<std::uint32_t>(track)),
      note(36 + track),
      pendingSteps(sequencer.GetMaxNumSteps())
{
    SetStates(std::make_unique<ElementState>(*this), std::make_unique<ElementState>(*this));
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.groovePositionDepth), *this,
                                       &TrackPlayer::SetGroovePositionDepth, &TrackPlayer::GetGroovePositionDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.grooveVelocityDepth), *this,
                                       &TrackPlayer::SetGrooveVelocityDepth, &TrackPlayer::GetGrooveVelocityDepth));
    AddParameters("TrackPlayer", std::move(floats));
    ClearModifiedFlag();
}

float TrackPlayer::GetGroovePositionDepth() const noexcept
{
    return static_cast<float>(groovePositionDepth.load(std::memory_order_relaxed));
}

void TrackPlayer::SetGroovePositionDepth(float depth) noexcept
{
    groovePositionDepth.store(static_cast<double>(depth), std::memory_order_relaxed);
    // The countdown is not recomputed here, as this may run on another thread; Render takes the
    // flag and does it.
    timingChanged.store(true, std::memory_order_release);
}

float TrackPlayer::GetGrooveVelocityDepth() const noexcept
{
    return static_cast<float>(grooveVelocityDepth.load(std::memory_order_relaxed));
}

void TrackPlayer::SetGrooveVelocityDepth(float depth) noexcept
{
    // No flag is needed: RenderStep reads this depth afresh for each fill event.
    grooveVelocityDepth.store(static_cast<double>(depth), std::memory_order_relaxed);
}

//==================================================================================================
// Step timing

std::uint32_t TrackPlayer::Length() const noexcept
{
    return owner.GetTrackLength(trackIndex);
}

const Step& TrackPlayer::StepAt(std::int64_t k) const noexcept
{
    const auto n = static_cast<std::int64_t>(Length());
    if (n == 0)
        return track_player::defaultStep;
    // The double remainder is for negative k, where % keeps the sign: k = -1 in a track of 16
    // gives 15. Callers can thus ask for the neighbours of the first and last step.
    const Step* step = owner.GetStep(trackIndex, static_cast<std::uint32_t>(((k % n) + n) % n));
    return step != nullptr ? *step : track_player::defaultStep;
}

// The step's own shift plus that of the groove, in steps, held to one step either way. The groove
// is looked up where the shifted step falls: k = 6 without a shift, at 16 steps per bar, is beat
// 1.5.
double TrackPlayer::EffectiveTimeShift(std::int64_t k) const noexcept
{
    double t = StepAt(k).GetTimeShift();
    if (const Groove* groove = owner.GetGroove())
    {
        const double stepsPerBar = owner.GetStepsPerBar();
        const double beat = (static_cast<double>(k) + t) * 4.0 / stepsPerBar;
        // The three depths multiply, so any one of them at zero turns the groove timing off for
        // this track.
        const double depth = groovePositionDepth.load(std::memory_order_relaxed) *
                             static_cast<double>(owner.GetGroovePositionDepth()) *
                             static_cast<double>(groove->GetPositionDepth());
        t += groove->TimeShiftAt(beat, stepsPerBar) * depth;
    }
    return std::clamp(t, -1.0, 1.0);
}

// Start of step k relative to its grid point, limited so that steps keep their order. If step k
// has shift -0.8 and the one before it 0.5, lo is -0.5 and both start at the same moment instead
// of changing places.
double TrackPlayer::StartOf(std::int64_t k) const noexcept
{
    const double lo = EffectiveTimeShift(k - 1) - 1.0;
    const double hi = EffectiveTimeShift(k + 1) + 1.0;
    return std::min(std::max(EffectiveTimeShift(k), lo), hi);
}

// Distance between fill events in steps: the stretch up to the next step's start, divided evenly.
// With a start of 0, a next start of 0.5 and three fill events it is 1.5 / 3 = 0.5. It can be zero
// when two starts meet, so callers test it.
double TrackPlayer::Period() const noexcept
{
    const auto k = static_cast<std::int64_t>(currentStep);
    return (1.0 + StartOf(k + 1) - StartOf(k)) / StepAt(k).GetNumFillEvents();
}

std::uint32_t TrackPlayer::FramesToNextStep() const noexcept
{
    // The next step's start seen from the current grid point. With a limit of 1.0, a phase of 0.25
    // and 6000 frames per step, 4500 frames remain.
    const double limit = 1.0 + StartOf(static_cast<std::int64_t>(currentStep) + 1);
    // Rounded: the distance is meant to be whole frames, and truncating would lose one to the
    // rounding of the phase.
    return stepPhase >= limit ? 0 : track_player::Frames(std::floor((limit - stepPhase) * framesPerStep + 0.5));
}

std::uint32_t TrackPlayer::FramesToNextFillEvent() const noexcept
{
    const double period = Period();
    if (! (period > 0.0))
        return 0;
    // The bracket below counts periods still to go. With period 0.5, start 0, phase 0.25 and fill
    // event 1 next, it is 0.5, or 1500 frames at 6000 per step. An event already due gives 0.
    const double start = StartOf(static_cast<std::int64_t>(currentStep));
    return track_player::Frames(
        std::floor(framesPerStep * period * std::max(nextFillEvent + (start - stepPhase) / period, 0.0) + 0.5));
}

std::uint32_t TrackPlayer::StepAtPosition() const noexcept
{
    const auto n = static_cast<std::int64_t>(Length());
    if (n == 0)
        return 0;
    // Stored shifts, compared where the position is (not wrapped), at most two steps from floor.
    const auto test = [&](std::int64_t c) {
        if (position < static_cast<double>(c) + StepAt(c).GetTimeShift())
            return c - 1;
        if (position >= static_cast<double>(c + 1) + StepAt(c + 1).GetTimeShift())
            return c + 1;
        return c;
    };
    // Starts from the unshifted step and moves to a neighbour if shifts say so: at 3.6, a step 4
    // shifted by -0.5 has begun at 3.5, so the result is 4. The second test is needed because that
    // neighbour's own limits may be shifted too.
    const auto i = static_cast<std::int64_t>(std::floor(position));
    std::int64_t c = test(i);
    if (c != i)
        c = test(c);
    return static_cast<std::uint32_t>(((c % n) + n) % n);
}

std::uint32_t TrackPlayer::FillEventAtPosition() const noexcept
{
    const double period = Period();
    if (! (period > 0.0) || ! (framesPerStep > 0.0))
        return 0;
    // The phase is rounded to a whole frame first, or a tiny rounding error could make ceil skip a
    // fill event lying exactly on the position. With period 0.25 and phase 0.3, ceil(1.2) gives 2:
    // events 0 and 1 have passed.
    const double q = std::floor(framesPerStep * stepPhase + 0.5) / framesPerStep;
    const double index = std::ceil((q - StartOf(static_cast<std::int64_t>(currentStep))) / period);
    return index > 0.0 ? track_player::Frames(index) : 0;
}

// Takes the short way round the loop. In a track of 16, position 15.8 with step 0 already begun
// early gives 15.8, folded to -0.2; position 0.1 with step 15 still playing gives -14.9, folded to
// 1.1.
double TrackPlayer::Folded(double phase) const noexcept
{
    const double half = std::floor(Length() / 2.0);
    if (phase > half)
        return phase - Length();
    if (phase < -half)
        return phase + Length();
    return phase;
}

//==================================================================================================
// Locating and recording

void TrackPlayer::SetFramesPerStep(double frames) noexcept
{
    if (frames == framesPerStep)
        return;
    // Must be stored first, since FramesToNextStep reads it.
    framesPerStep = frames;
    framesToNextStep = FramesToNextStep();
}

// The order below matters: the step comes from the position, the phase from the step, the fill
// event from the phase, and the countdowns from all of these.
void TrackPlayer::SetPosition(double steps) noexcept
{
    const std::uint32_t n = Length();
    if (n == 0 || ! std::isfinite(steps))
    {
        position = 0.0;
        currentStep = 0;
        stepPhase = 0.0;
        nextFillEvent = 0;
        framesToNextStep = framesToNextFillEvent = 0;
        return;
    }
    // One remainder instead of adding the length until the position is positive.
    position = std::fmod(steps, static_cast<double>(n));
    // fmod keeps the sign, so -1 in a track of 16 becomes 15. A tiny negative value can round up
    // to the length itself, which the next test turns into 0.
    if (position < 0.0)
        position += n;
    if (position >= n)
        position = 0.0;
    currentStep = StepAtPosition();
    stepPhase = Folded(position - currentStep);
    nextFillEvent = FillEventAtPosition();
    framesToNextStep = FramesToNextStep();
    framesToNextFillEvent = FramesToNextFillEvent();
}

void TrackPlayer::WrapPosition() noexcept
{
    const std::uint32_t n = Length();
    // A position still inside the track is left alone, so playback does not jump. After a change
    // from 32 to 16 steps, position 20 becomes 4.
    if (n == 0 || position < n)
        return;
    position = std::fmod(position, static_cast<double>(n));
    currentStep = StepAtPosition();
    framesToNextStep = FramesToNextStep();
    framesToNextFillEvent = FramesToNextFillEvent();
}

void TrackPlayer::UpdateStepTiming() noexcept
{
    framesToNextStep = FramesToNextStep();
}

void TrackPlayer::RecordStep(std::uint32_t index, const Step& step) noexcept
{
    const std::uint32_t n = Length();
    // The current and the next step are held back, because writing them now would change notes and
    // timing that are already being counted down. With 16 steps and step 15 current, the next one
    // is 0. A second recording into a waiting step replaces the first.
    if (n != 0 && (index == currentStep || index == (currentStep + 1) % n) && index < pendingSteps.size())
    {
        pendingSteps[index].step = step;
        pendingSteps[index].dirty = true;
        return;
    }
    owner.SetStep(trackIndex, index, step);
}

//==================================================================================================
// Rendering

void TrackPlayer::NoteOff(EventBuffer& events, std::uint32_t offset) noexcept
{
    RenderEvent off{};
    off.type = EventType::NoteOff;
    off.time = offset;
    off.input = -1;
    off.channel = -1;
    off.id = -1;
    off.data1 = note;
    off.vol = 1.0f;
    (void) AppendBlockEvent(events, off);
    noteSounding = false;
}

void TrackPlayer::Render(EventBuffer& events, std::uint32_t frames, std::uint32_t offset) noexcept
{
    const std::uint32_t n = Length();
    if (! (framesPerStep > 0.0) || n == 0)
        return;
    // Clears the flag before recomputing, so a change made during the recomputation raises it
    // again for the next call.
    if (timingChanged.exchange(false, std::memory_order_acquire))
        UpdateStepTiming();
    const double p0 = position;
    const std::uint32_t total = frames;
    // Boundaries crossed without a frame between them; more than the track holds would be a loop.
    std::uint32_t emptyCrossings = 0;
    while (frames > 0 && emptyCrossings <= 2 * n + 2)
    {
        // A piece never crosses a step boundary, so RenderStep deals with a single step at a time.
        const std::uint32_t chunk = std::min(framesToNextStep, frames);
        if (chunk > 0)
        {
            RenderStep(events, chunk, offset);
            frames -= chunk;
            offset += chunk;
            position += chunk / framesPerStep;
            if (position >= n)
                position = std::fmod(position, static_cast<double>(n));
            framesToNextStep -= chunk;
            emptyCrossings = 0;
        }
        else
            ++emptyCrossings;
        if (framesToNextStep == 0)
        {
            // The offset has already moved to the boundary, so a note still sounding ends exactly
            // where the next step begins.
            if (noteSounding)
                NoteOff(events, offset);
            // The step just finished can now take what was recorded for it, and is heard in its
            // new form from the next round on.
            if (currentStep < pendingSteps.size() && pendingSteps[currentStep].dirty)
            {
                owner.SetStep(trackIndex, currentStep, pendingSteps[currentStep].step);
                pendingSteps[currentStep] = PendingStep();
            }
            currentStep = currentStep + 1 >= n ? 0 : currentStep + 1;
            // Taken from the position instead of carried over from the last step. It is negative
            // when the new step starts ahead of its grid point. The countdowns below depend on it.
            stepPhase = Folded(position - currentStep);
            nextFillEvent = 0;
            framesToNextStep = FramesToNextStep();
            framesToNextFillEvent = FramesToNextFillEvent();
            gateFrames = -1;
        }
    }
    // Worked out once from the starting position, so the rounding of the separate pieces does not
    // add up.
    position = p0 + total / framesPerStep;
    if (position >= n)
        position = std::fmod(position, static_cast<double>(n));
}

void TrackPlayer::RenderStep(EventBuffer& events, std::uint32_t frames, std::uint32_t offset) noexcept
{
    const Step& s = StepAt(currentStep);
    const double period = Period();
    if (! s.GetState() || frames == 0 || ! (period > 0.0))
        return;
    const double start = StartOf(currentStep);
    const double end = 1.0 + StartOf(static_cast<std::int64_t>(currentStep) + 1);
    // Ends a piece at the frame where the sounding note is due to stop. A negative gateFrames
    // means no end is counted down.
    const auto gated = [&](std::uint32_t chunk) {
        return noteSounding && gateFrames >= 0 ? std::min(chunk, static_cast<std::uint32_t>(gateFrames)) : chunk;
    };
    // Every pass consumes a frame or starts a fill event; the count of fill events bounds the rest.
    for (std::uint32_t passes = 0; passes < frames + 4 * Step::maxFillEvents + 8; ++passes)
    {
        std::uint32_t chunk = gated(std::min(framesToNextFillEvent, frames));
        // Past the next step's start there is nothing left for this step to play.
        if (stepPhase >= end)
            return;
        // A gate that has run out makes this pass's piece empty; the note ends here and the next
        // pass measures a new piece. It comes before the fill event below, so that note-off
        // precedes a note-on at the same frame.
        if (noteSounding && gateFrames == 0)
        {
            NoteOff(events, offset);
            gateFrames = -1;
        }
        if (framesToNextFillEvent == 0)
        {
            // A note reaching the next fill event is ended first, so this player has one note
            // sounding at a time.
            if (noteSounding)
                NoteOff(events, offset);
            if (nextFillEvent < s.GetNumFillEvents())
            {
                double v = s.GetVelocity(nextFillEvent);
                if (const Groove* groove = owner.GetGroove())
                    v += groove->VelocityShiftAt(currentStep * 4.0 / owner.GetStepsPerBar()) *
                         grooveVelocityDepth.load(std::memory_order_relaxed) *
                         static_cast<double>(owner.GetGrooveVelocityDepth()) *
                         static_cast<double>(groove->GetVelocityDepth());
                // Rounds to the nearest MIDI value, so 0.5 becomes 64. The clamp is needed because
                // the groove can push the sum past either end.
                const auto velocity = static_cast<std::int32_t>(std::floor(std::clamp(v, 0.0, 1.0) * 127.0 + 0.5));
                // Velocity 0 would read as a note-off: such a fill event plays nothing.
                if (velocity > 0)
                {
                    RenderEvent on{};
                    on.type = EventType::NoteOn;
                    on.time = offset;
                    on.input = -1;
                    on.channel = -1;
                    on.id = -1;
                    on.data1 = note;
                    on.data2 = velocity;
                    on.vol = 1.0f;
                    // Marks the note with its track, step and fill event, so it can be traced back
                    // to its place in the pattern.
                    StepReference{static_cast<std::int32_t>(trackIndex), static_cast<std::int32_t>(currentStep),
                                  static_cast<std::int32_t>(nextFillEvent)}
                        .StoreIn(on);
                    // Takes the result of the append, so a note-on that was not added is not
                    // followed by a note-off.
                    noteSounding = AppendBlockEvent(events, on);
                }
            }
            // The count goes up first, as the new countdown is to the following fill event. The
            // note's length is a share of that distance, 0.5 of 1500 frames being 750, and
            // nextFillEvent - 1 is the event just started. The cap keeps the cast within range.
            ++nextFillEvent;
            framesToNextFillEvent = FramesToNextFillEvent();
            if (noteSounding)
                gateFrames = static_cast<std::int32_t>(std::min(
                    std::floor(s.GetLength(nextFillEvent - 1) * framesToNextFillEvent + 0.5), 2147483647.0));
            // The piece was measured with the old countdown, which was zero, so it is measured
            // again with the new gate.
            chunk = gated(std::min(framesToNextFillEvent, frames));
        }
        else if (stepPhase < start)
        {
            // Rounded up, so the phase reaches the start instead of stopping a fraction of a frame
            // before it.
            const auto wait = track_player::Frames(std::ceil((start - stepPhase) * framesPerStep));
            chunk = gated(std::min({wait, frames, framesToNextFillEvent}));
        }
        // Cannot go below zero: in each branch above the piece is at most framesToNextFillEvent.
        framesToNextFillEvent -= chunk;
        if (noteSounding && gateFrames >= 0)
            gateFrames -= static_cast<std::int32_t>(chunk);
        offset += chunk;
        stepPhase += chunk / framesPerStep;
        frames -= chunk;
        if (frames == 0)
            return;
    }
}

//==================================================================================================
// XML

void TrackPlayer::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    Element::SaveToXml(parent, context);
    if (tinyxml2::XMLElement* xml = parent.LastChildElement())
        xml->SetAttribute(track_player::noteAttribute, note);
}

bool TrackPlayer::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = Element::LoadFromXml(xml, context, version);
    // A file without the attribute leaves the note from the constructor in place.
    if (const auto value = XmlGetOptionalInt(&xml, track_player::noteAttribute))
        note = *value;
    // Keeps the step inside a track that may now be shorter; a length of zero is skipped, as it
    // would divide by zero.
    if (const std::uint32_t n = Length(); n != 0)
        currentStep %= n;
    nextFillEvent = 0;
    // Matches the owner's present step limit, so RecordStep has a slot for each step a track can
    // hold.
    pendingSteps.resize(owner.GetMaxNumSteps());
    return result;
}

} // namespace qel::stepseq
