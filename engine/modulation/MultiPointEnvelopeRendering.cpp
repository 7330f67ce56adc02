/*
 * Turns a list of points into a control signal with one value per sub-block and a closing value at
 * the end of the call. A trigger starts segment 0; ComputeSignal then counts remaining down and,
 * at each completed point, asks NextAfterPoint whether to go on, hold or end. A release can jump
 * to the release segment. The walk lives in the state (currentIndex, remaining, elapsed, ramp), so
 * calls for one state must follow in time order. A negative remaining is a debt in frames that the
 * next segment pays. ComputeSteadySignal moves the same counters without filling a buffer.
 */
#include <algorithm>
#include <cmath>

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/MultiPointEnvelope.h"
#include "engine/modulation/SourceSupport.h"

namespace qel
{

namespace
{
constexpr std::uint32_t step = ProcessingElement::subBlockFrames;

// Rounds up, so a started sub-block counts as a whole one: with a step of 32, 64 frames give 2
// values, 65 give 3 and 0 give none.
constexpr std::uint32_t ValuesFor(std::uint32_t frames) noexcept
{
    return (frames + step - 1) / step;
}

// 59.999996 is the single-precision value just below 60: beats to seconds.
constexpr float beatsToSeconds = 59.999996f;
// 1/127 in single precision.
constexpr float velocityScale = 0.007874016f;
} // namespace

//==================================================================================================
// Segments

double MultiPointEnvelope::GetSegmentLength(const State& state, std::uint32_t index) const noexcept
{
    if (index >= state.GetNumPoints())
        return 0.0;

    // A point's time is the length of the segment leading into it, in seconds or, with tempoSync,
    // in beats. At 48000 Hz, 120 beats per minute and speed 1, a time of 0.5 beats gives about
    // 0.25 s, or 12000 frames; speed 2 halves that.
    float seconds = state.GetPoint(index).time;
    if (tempoSync)
        seconds *= beatsToSeconds / GetTempo();
    return static_cast<double>(GetSampleRate()) * static_cast<double>(seconds) / static_cast<double>(state.speed);
}

// Makes the segment into point index the running one. With remaining at -12 and a new length of
// 100, elapsed becomes 12, remaining 88, and the ramp is moved 12 frames on. With a new length of
// 5, remaining is still -7 and the render loop goes straight on to what follows that point.
void MultiPointEnvelope::StartSegment(State& state, std::uint32_t index) const noexcept
{
    // Indexes come from loop and release settings that edits may have left past the list.
    if (index >= state.GetNumPoints())
        return;

    state.currentIndex = index;
    const double overshoot = state.remaining < 0.0 ? -state.remaining : 0.0;
    state.elapsed = overshoot;
    // The overrun of the previous segment is taken off this one.
    state.remaining += GetSegmentLength(state, index);

    const Point& point = state.GetPoint(index);
    // The target is the level scaled by velocity, so velocityFactor has to be set before a segment
    // is started.
    RestartRamp(state, static_cast<double>(state.velocityFactor) * static_cast<double>(point.level), point.curve);

    if (overshoot > 0.0)
    {
        // Where the new segment is shorter than the overshoot, this is negative; the test for a
        // whole frame keeps it from being cast to unsigned.
        const double advance = std::min(overshoot, state.remaining);
        if (advance >= 1.0)
            state.ramp.Advance(static_cast<std::uint32_t>(advance));
    }
}

// Sums the segments that a repeat runs through. The one into loopStart is left out because the
// jump back lands on loopStart + 1: a loop from 1 to 3 counts the segments into 2 and 3. Equal
// ends give 0.
double MultiPointEnvelope::GetLoopLength(const State& state) const noexcept
{
    double length = 0.0;
    for (std::uint32_t i = state.loopStart + 1; i <= state.loopEnd && i < state.GetNumPoints(); ++i)
        length += GetSegmentLength(state, i);
    return length;
}

// Moves a freshly started envelope past leading segments shorter than a frame. With three or more
// points and no loop it goes no further than the point before the last: five points without length
// start segments 1, 2 and 3. With a loop the limit is the point before loopEnd.
void MultiPointEnvelope::SkipZeroLengthStart(State& state) const noexcept
{
    const std::uint32_t numPoints = state.GetNumPoints();
    const bool loop = state.loopOn && state.loopStart < numPoints && state.loopEnd < numPoints;
    if (state.remaining >= 1.0 || (loop && state.loopEnd < 2))
        return;

    for (std::uint32_t i = 1; i < numPoints; ++i)
    {
        StartSegment(state, i);
        if (state.remaining >= 1.0 || (loop && i + 1 == state.loopEnd) || (! loop && i + 1 == numPoints - 1))
            break;
    }
}

//==================================================================================================
// Voices

void MultiPointEnvelope::ComputeVelocityFactor(State& state, RenderContext& context) const noexcept
{
    // Without a voice, or with noRetrigger, velocity stays 1; any power of 1 is 1, so the factor
    // comes out as 1 whatever the amount.
    float velocity = 1.0f;
    if (const VoiceContext* voice = context.GetVoiceContext(); voice != nullptr && triggerMode != noRetrigger)
    {
        const auto raw = static_cast<std::uint32_t>(voice->GetTriggerEvent().data2);
        velocity = std::min(1.0f, static_cast<float>(raw) * velocityScale);
    }

    const float amount = state.velocityAmount;
    // The constant turns the natural logarithm into a negated base-2 one. velocitySens 0 gives
    // exponent 1, a straight line; 0.5 gives 2; -1 gives 0, which ignores velocity. With data2 at
    // 64, velocitySens 0.5 and velocityAmount 1, the factor is about 0.504 squared, or 0.254.
    const float exponent = std::log(0.5f - 0.5f * state.velocitySens) * -1.442695f;
    state.velocityFactor = (1.0f - amount) + amount * std::pow(velocity, exponent);
}

void MultiPointEnvelope::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    // Pending values, the voice's own state (or the shared state's values), the parameter
    // holders, the phase and the most recent state.
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);

    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    State& state = static_cast<State&>(*base);

    if (&state == GetSharedState())
    {
        ApplySharedStateMail();
        const State& source = GetTemplateEnvelopeState();
        // A different count replaces points and settings together; with equal counts the shared
        // state keeps its own point values and takes over just the loop and release settings.
        if (state.GetNumPoints() != source.GetNumPoints())
        {
            state.CopyPointsFrom(source, nullptr);
        }
        else
        {
            state.loopOn = source.loopOn;
            state.loopStart = source.loopStart;
            state.loopEnd = source.loopEnd;
            state.releaseOn = source.releaseOn;
            state.releaseIndex = source.releaseIndex;
        }
    }

    if (triggerMode == legato)
    {
        // A voice killed while held still counts down.
        if (VoiceContext* voice = context.GetVoiceContext())
            voice->RegisterUseCount(&state.heldNoteCount);
        // A further legato note joins the running envelope: it is counted and nothing restarts.
        // Notes A and B bring the count to 2, and ReleaseVoice lets the envelope go at the release
        // that finds it at 1.
        if (state.heldNoteCount > 0)
        {
            ++state.heldNoteCount;
            return;
        }
        source_support::MarkRenderedUpToNote(context, state, noteEvent);
    }

    state.smoothedValue = 0.0f;
    state.lastSubBlockLength = static_cast<std::int32_t>(step);
    // StartSegment adds to remaining, so a leftover from the last run would change the length of
    // the first segment.
    state.remaining = 0.0;
    ComputeVelocityFactor(state, context);

    // Legato goes on from where the shared envelope stands.
    if (triggerMode != legato)
        state.ramp.currentValue = 0.0;

    StartSegment(state, 0);
    SkipZeroLengthStart(state);
    // Rendering clears this; until then ReleaseVoice can tell that the envelope has given no
    // output yet.
    state.unrendered = true;
    ++state.heldNoteCount;
}

void MultiPointEnvelope::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    State& state = static_cast<State&>(*base);
    if (&state == GetSharedState())
        ApplySharedStateMail();

    // Tested before the count goes down, so the last held note is the one that sees 1.
    if (triggerMode != legato || state.heldNoteCount == 1)
    {
        ControlSignalSource::ReleaseVoice(context, noteEvent);

        const bool releasePoint = state.releaseOn && state.releaseIndex < state.GetNumPoints();
        // Released by the note-on that started it (a release trigger): the release would start
        // from the 0 the note-on set, so the points run up to the release point first, as with
        // NoteOffRetrigger.
        const bool withinOwnStart = state.unrendered && noteEvent.type == EventType::NoteOn;
        if (releasePoint && ! noteOffRetrigger && ! withinOwnStart)
        {
            // The release segment starts from the current value.
            state.remaining = 0.0;
            // remaining was zeroed because StartSegment adds to it: 300 frames still open in the
            // interrupted segment would make a release of 1000 frames last 1300.
            StartSegment(state, state.releaseIndex);
        }
    }

    if (state.heldNoteCount > 0)
        --state.heldNoteCount;
}

// Starts the envelope without a played note, when ComputeSignal finds startPending set on the
// shared state. The note-on built here carries full velocity.
void MultiPointEnvelope::SelfStart(RenderContext& context, State& state) noexcept
{
    RenderEvent noteOn{};
    noteOn.type = EventType::NoteOn;
    noteOn.input = -1;
    noteOn.channel = -1;
    noteOn.layer = -1;
    noteOn.data1 = 64;
    noteOn.data2 = 127;
    noteOn.vol = 1.0f;

    if (context.GetVoiceContext() == nullptr || ! Element::IsPerVoice())
    {
        TriggerVoice(context, noteOn, 0);
    }
    else
    {
        // A voice is current while the shared state renders: start the shared state itself.
        state.Start(noteOn, 0);
        state.remaining = 0.0;
        state.ramp.currentValue = 0.0;
        state.velocityFactor = 1.0f;
        StartSegment(state, 0);
        SkipZeroLengthStart(state);
    }
    // No held note belongs to this start. With the count at 0, the next legato note restarts the
    // envelope instead of joining it.
    state.heldNoteCount = 0;
}

//==================================================================================================
// Rendering

bool MultiPointEnvelope::SyncStateWithTemplate(State& state, RenderContext& context) noexcept
{
    const auto& source = static_cast<const State&>(*GetTemplateState());
    // Just the counts are compared: added or removed points are copied here, a changed level alone
    // is not. False also covers a copy that found no room.
    if (&state == &source || state.GetNumPoints() == source.GetNumPoints())
        return false;

    BlockArena* arena = &state == GetSharedState() ? nullptr : context.GetVoiceArena();
    return state.CopyPointsFrom(source, arena);
}

void MultiPointEnvelope::FillRest(State& state, float* out, std::uint32_t position, std::uint32_t framesLeft,
                                  std::uint32_t numFrames, bool wholeBlock, float value) noexcept
{
    // One value can stand for the call if nothing was rendered before the rest began. Otherwise
    // the values from position on are filled, closing value included: 64 frames left at a step of
    // 32 write 3 values.
    if (wholeBlock && framesLeft == numFrames)
    {
        state.constant = true;
        state.SetSingleValue(value);
        return;
    }
    std::fill(out + position, out + position + ValuesFor(framesLeft) + 1, value);
}

float MultiPointEnvelope::ClosingValue(const State& state, std::uint32_t seg) const noexcept
{
    const ValueRamp& ramp = state.ramp;
    double value = ramp.currentValue;
    if (! ramp.done)
    {
        // Frames from the segment's end to the end of its sub-block: with a step of 32, seg 40
        // gives 24 and seg 64 gives 0.
        const std::uint32_t pad = (step - seg % step) % step;
        if (ramp.curve == 0.5)
        {
            value += ramp.increment * static_cast<double>(pad);
        }
        else if (pad > 0)
        {
            // Closed form of applying v = ratio * v + increment pad times. With ratio 0.5,
            // increment 1 and pad 2, a value of 0 becomes 1.5, as it does step by step (0, 1,
            // 1.5).
            const double ratio = std::pow(ramp.ratio, static_cast<double>(pad));
            value = ratio * value + ramp.increment * (1.0 - ratio) / (1.0 - ramp.ratio);
        }
    }

    const auto factor = static_cast<double>(state.velocityFactor);
    value = std::min(value, factor);
    value = std::max(value, bipolar ? -factor : 0.0);
    return static_cast<float>(value);
}

// Decides what follows point i; nextIndex counts for Next::Segment alone. At least one point is
// needed, since last is numPoints - 1. With 5 points and a loop from 1 to 3, point 3 leads back to
// segment 2; once released with a valid release point, it leads on to 4, where the envelope ends.
MultiPointEnvelope::Next MultiPointEnvelope::NextAfterPoint(const State& state, std::uint32_t i,
                                                             std::uint32_t& nextIndex) const noexcept
{
    const std::uint32_t numPoints = state.GetNumPoints();
    const std::uint32_t last = numPoints - 1;
    const bool released = state.phase == State::released;
    const bool loop = state.loopOn && state.loopStart < numPoints && state.loopEnd < numPoints;
    const bool releasePoint = state.releaseOn && state.releaseIndex < numPoints;

    Next next = Next::Segment;
    nextIndex = i + 1;

    if (loop && released && releasePoint)
    {
        if (i >= last)
            next = Next::End;
    }
    else if (loop && state.loopStart != state.loopEnd)
    {
        if (i >= state.loopEnd)
        {
            // A loop of less than one frame could go round without using up any frames and keep
            // the render loop from finishing, so the envelope holds at loopEnd instead.
            if (GetLoopLength(state) >= 1.0)
                nextIndex = state.loopStart + 1;
            else if (i == state.loopEnd)
                next = Next::Hold;
        }
    }
    else if (loop)
    {
        // A sustain point.
        if (i >= state.loopEnd)
        {
            // The end is tested first: a sustain point on the last point finishes the envelope
            // rather than holding it.
            if (i >= last)
                next = Next::End;
            else if (i == state.loopEnd)
                next = Next::Hold;
        }
    }
    else if (i >= last)
    {
        next = Next::End;
    }

    // Catches the last point when it lies beyond a loop too short to run.
    if (next == Next::Segment && nextIndex >= numPoints)
        next = Next::End;
    return next;
}

// Each pass of the loop either renders a piece of the running segment or deals with a reached
// point, which uses no frames unless the envelope holds or ends there. Mail, template edits and a
// pending start are handled first, so that the walk sees settled points and indexes.
void MultiPointEnvelope::ComputeSignal(RenderContext& context, ControlSignalSourceState& baseState,
                                       std::uint32_t numFrames, bool wholeBlock) noexcept
{
    State& state = static_cast<State&>(baseState);
    tempo.store(context.GetMusicalContext().tempo, std::memory_order_relaxed);

    const bool shared = &state == GetSharedState();
    if (shared)
        ApplySharedStateMail();

    const bool copied = SyncStateWithTemplate(state, context);

    if (shared && state.startPending.exchange(false, std::memory_order_acq_rel))
        SelfStart(context, state);

    const bool mostRecent = state.GetId() == GetPublishedStateId();
    if (copied)
    {
        // Edits while notes sound: a state past its release point goes back into its loop.
        if (state.loopOn && state.phase != State::released && state.currentIndex >= state.releaseIndex)
        {
            // With remaining at 0, the loop below treats this point as just reached and picks the
            // next segment from there.
            state.currentIndex = state.loopStart == state.loopEnd ? state.loopEnd : state.loopStart + 1;
            state.remaining = 0.0;
        }
        if (state.GetNumPoints() > 0 && state.currentIndex >= state.GetNumPoints() - 1)
        {
            state.Finish();
            if (mostRecent)
                ReportEnd(state);
        }
    }

    state.previousConstant = state.constant;
    state.constant = false;
    state.holding = false;
    state.unrendered = false;

    // A voice's state has only ever been rendered one sub-block per call: a longer call renders
    // its segments sub-block by sub-block, so that the values come out the same.
    const bool bySubBlock = ! shared && numFrames > step;

    float* const out = state.GetValuePointer(context);
    std::uint32_t framesLeft = numFrames;
    std::uint32_t position = 0;
    bool positionReported = false;

    while (framesLeft > 0)
    {
        const std::uint32_t numPoints = state.GetNumPoints();
        if (state.phase == State::finished || numPoints == 0)
        {
            FillRest(state, out, position, framesLeft, numFrames, wholeBlock,
                     static_cast<float>(state.ramp.currentValue));
            break;
        }

        // Rounded up, so the last fraction of a frame is still rendered: 0.4 left counts as 1,
        // while 0 or a negative rest means that the point is reached.
        const double segment = std::ceil(state.remaining);
        if (segment >= 1.0)
        {
            // The segment runs on.
            const std::uint32_t seg =
                segment >= static_cast<double>(framesLeft) ? framesLeft : static_cast<std::uint32_t>(segment);
            if (wholeBlock && seg == numFrames && state.ramp.done)
            {
                state.constant = true;
                state.SetSingleValue(static_cast<float>(state.ramp.currentValue));
            }
            else if (bySubBlock)
            {
                state.ramp.RenderBySteps(out + position, seg); // the ramp's step is the sub-block
            }
            else
            {
                state.ramp.Render(out + position, seg);
            }

            // A segment that ends inside a sub-block is charged the whole sub-block; the overrun
            // is taken off the next segment.
            const std::uint32_t used = std::min(ValuesFor(seg) * step, framesLeft);
            // With a step of 32, 40 frames left in the segment and 128 in the call, 2 values are
            // written and 64 frames charged. remaining becomes -24, which StartSegment takes off
            // the next segment. At the end of a call the charge is capped at framesLeft.
            state.elapsed += used;
            state.remaining -= used;
            position += ValuesFor(seg);
            framesLeft -= used;
            // Inside a call the next piece writes this position itself, so a closing value is
            // needed just at the end.
            if (framesLeft == 0 && ! state.constant)
                out[position] = ClosingValue(state, seg);
            continue;
        }

        // The segment into point i is complete.
        const std::uint32_t last = numPoints - 1;
        const std::uint32_t i = std::min(state.currentIndex, last);
        state.currentIndex = i;
        const float value = state.velocityFactor * state.GetPoint(i).level;
        // The point's exact level replaces whatever the ramp arrived at, and the next segment sets
        // out from it.
        state.ramp.currentValue = value;

        std::uint32_t nextIndex = i + 1;
        const Next next = NextAfterPoint(state, i, nextIndex);

        if (next == Next::Segment)
        {
            StartSegment(state, nextIndex);
            continue;
        }

        if (next == Next::Hold)
        {
            state.holding = true;
            FillRest(state, out, position, framesLeft, numFrames, wholeBlock, value);
            if (mostRecent)
                ReportPosition(static_cast<double>(i) + 1.0);
            positionReported = true;
            break;
        }

        // End: the resting value is limited to 0 .. velocity factor, also for a bipolar envelope.
        const float limited = std::max(0.0f, std::min(value, state.velocityFactor));
        // Later calls find the state finished and give out this stored value, so it has to be the
        // limited one.
        state.ramp.currentValue = limited;
        FillRest(state, out, position, framesLeft, numFrames, wholeBlock, limited);
        state.Finish();
        if (mostRecent)
            ReportEnd(state);
        break;
    }

    if (state.smooth > 0.0f)
        ApplySmoothing(state, out, numFrames);

    if (mostRecent && ! positionReported && state.phase != State::finished)
    {
        const std::uint32_t i = state.currentIndex;
        const double length = GetSegmentLength(state, i);
        // Index plus the share already covered: at index 2 with 250 of 1000 frames left, the
        // position is 2.75.
        const double playPosition = length > 0.0 ? i + (length - state.remaining) / length : static_cast<double>(i);
        ReportPosition(static_cast<float>(playPosition));
    }
}

bool MultiPointEnvelope::HoldsSteadySignal(const ControlSignalSourceState& baseState) const noexcept
{
    const auto& state = static_cast<const State&>(baseState);
    // Smoothing rules out a steady signal because the smoothed value can still be moving towards a
    // level that stands still.
    return &state != GetSharedState() && (state.holding || state.ramp.done) && state.smooth <= 0.0f
           && state.phase != State::finished;
}

bool MultiPointEnvelope::RestsUnrendered(const ControlSignalSourceState& baseState) const noexcept
{
    // A loop too short to run (under a sample) rests at its end; in beats, a tempo change could
    // lengthen it without anything the records cover moving.
    const auto& state = static_cast<const State&>(baseState);
    return state.holding && ! (tempoSync && state.loopStart != state.loopEnd);
}

bool MultiPointEnvelope::ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& baseState,
                                             std::uint32_t numFrames, float& value) noexcept
{
    // ComputeSignal of a whole call, in the two cases where it gives one value: the segment into
    // the current point complete and the point a sustain point (the point's level), or a done
    // ramp whose segment runs on past the call (the ramp's level, the segment counted down).
    State& state = static_cast<State&>(baseState);
    if (! HoldsSteadySignal(state) || numFrames == 0)
        return false;
    state.unrendered = false;
    const std::uint32_t numPoints = state.GetNumPoints();
    const auto& source = static_cast<const State&>(*GetTemplateState());
    // A changed point count has to go through ComputeSignal, which copies the template's points
    // before rendering.
    if (numPoints == 0 || (&state != &source && numPoints != source.GetNumPoints()))
        return false;
    const double segment = std::ceil(state.remaining);
    const bool mostRecent = state.GetId() == GetPublishedStateId();

    if (segment >= 1.0)
    {
        // The level must last for the whole call: 500 frames left cover a call of 128 and leave
        // 372, while 100 do not and are refused with the counters untouched.
        if (state.holding || ! state.ramp.done || segment < static_cast<double>(numFrames))
            return false;
        tempo.store(context.GetMusicalContext().tempo, std::memory_order_relaxed);
        value = static_cast<float>(state.ramp.currentValue);
        state.elapsed += numFrames;
        state.remaining -= numFrames;
        if (mostRecent)
        {
            const std::uint32_t i = state.currentIndex;
            const double length = GetSegmentLength(state, i);
            const double playPosition = length > 0.0 ? i + (length - state.remaining) / length : static_cast<double>(i);
            ReportPosition(static_cast<float>(playPosition));
        }
        return true;
    }

    const std::uint32_t i = std::min(state.currentIndex, numPoints - 1);
    std::uint32_t nextIndex = 0;
    // Asked again because a release or changed loop settings may have ended the hold since the
    // last call.
    if (! state.holding || NextAfterPoint(state, i, nextIndex) != Next::Hold)
        return false;
    tempo.store(context.GetMusicalContext().tempo, std::memory_order_relaxed);
    state.currentIndex = i;
    value = state.velocityFactor * state.GetPoint(i).level;
    state.ramp.currentValue = value;
    state.holding = true;
    if (mostRecent)
        ReportPosition(static_cast<double>(i) + 1.0);
    return true;
}

std::uint32_t MultiPointEnvelope::GetExactSignalFrames(const ControlSignalSourceState& baseState) const noexcept
{
    const auto& state = static_cast<const State&>(baseState);
    if (state.smooth > 0.0f)
        return step;
    if (state.phase == State::finished || state.GetNumPoints() == 0 || state.holding)
        return anyCallFrames;

    // Up to the end of the running segment: where it ends inside a sub-block, the sub-block
    // closes on the segment's value and the next opens on the next segment's, which one call
    // cannot give.
    const double segment = std::ceil(state.remaining);
    // One step is the smallest answer: at a step of 32, 10 frames left give 32, while 40 give 40.
    if (segment < static_cast<double>(step))
        return step;
    return segment < static_cast<double>(anyCallFrames) ? static_cast<std::uint32_t>(segment) : anyCallFrames;
}

void MultiPointEnvelope::ApplySmoothing(State& state, float* values, std::uint32_t numFrames) const noexcept
{
    const float span = GetSampleRate() * state.smooth;
    // A step is two-thirds covered after Smooth seconds.
    const float coefficient = span > 0.0f ? std::exp2(-1.5849625f / span) : 0.0f;
    // At 48000 Hz and a smooth of 0.01 the span is 480 frames. The coefficient to the 480th power
    // is 1/3, so a jump from 0 to 1 has reached about 0.667 by then.
    state.smoothingCoefficient = coefficient;

    const std::uint32_t count = ValuesFor(numFrames);
    if (state.constant)
    {
        // The smoothed output can move while its input stands still, so the single value is spread
        // over the buffer and the state no longer counts as constant.
        state.previousConstant = true;
        state.constant = false;
        std::fill(values, values + count + 1, state.GetSingleValue());
    }

    float perSubBlock = coefficient;
    // Five squarings give the 32nd power. This stands for one full sub-block, so their number is
    // tied to a step of 32 and has to change with it.
    for (int i = 0; i < 5; ++i)
        perSubBlock *= perSubBlock;

    float smoothed = state.smoothedValue;
    std::int32_t length = state.lastSubBlockLength;
    for (std::uint32_t j = 0; j < count; ++j)
    {
        const float x = values[j];
        const float m =
            length == static_cast<std::int32_t>(step) ? perSubBlock : std::pow(coefficient, static_cast<float>(length));
        smoothed = x + (smoothed - x) * m;
        values[j] = smoothed;
        // Each value decays over the sub-block before it, so the length is kept for the next pass.
        // A call of 50 frames at a step of 32 has lengths 32 and 18; the closing value and the
        // next call's first value both use 18.
        length = static_cast<std::int32_t>(std::min(step, numFrames - j * step));
    }

    const float closing = values[count];
    values[count] = closing + (smoothed - closing) * std::pow(coefficient, static_cast<float>(length));
    // The closing value is not carried over: the next call's first value falls on the same instant
    // and is worked out again from here.
    state.smoothedValue = smoothed;
    state.lastSubBlockLength = length;
}

//==================================================================================================
// Position reports

void MultiPointEnvelope::ReportPosition(double position) noexcept
{
    // Repeats are dropped, so a point held over many calls is announced once.
    if (lastPosition.IsValid() && lastPosition.Get() == position)
        return;

    lastPosition.Set(position);
    positionChanged.Emit(this, CheckedValue<double>(position));
}

void MultiPointEnvelope::ReportEnd(const State&) noexcept
{
    // After the reset, further ends stay silent until ReportPosition has set a position again.
    if (! lastPosition.IsValid())
        return;

    lastPosition.Reset();
    positionChanged.Emit(this, CheckedValue<double>());
}

} // namespace qel
