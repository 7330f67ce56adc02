/*
 * Edits the point list, loop and release settings on the template state, and turns parameter
 * writes into changes of a state's values and of its running segment. Adding, inserting and
 * removing points applies pending values first, then changes the list, shifts the indexes where
 * needed and emits pointsChanged last. Parameter writes from other threads open a deferral scope;
 * while it lasts, the setters post values meant for the shared state to the mailbox, and
 * ApplySharedStateMail later writes them to that state outside such a scope. Time, level and speed
 * changes to a playing state end in RestartRamp, which continues from the ramp's current value.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/modulation/MultiPointEnvelope.h"
#include "engine/modulation/MultiPointEnvelopeMailbox.h"

namespace qel
{

namespace
{
// Immediate parameter writes in progress on this thread (see ScopedSharedWriteDeferral).
thread_local int sharedWriteDeferrals = 0;

// A reshaped segment of a point at or after the release point never takes less than this, so a
// shortened release still fades instead of clicking.
constexpr double minimumReleaseSeconds = 0.01;
} // namespace

// A count rather than a flag lets scopes nest: an inner destructor takes 2 back to 1, and deferral
// lasts until the outer one ends. The count is thread-local, so a scope on the message thread does
// not make setters on the audio thread defer.
MultiPointEnvelope::ScopedSharedWriteDeferral::ScopedSharedWriteDeferral() noexcept
{
    ++sharedWriteDeferrals;
}

MultiPointEnvelope::ScopedSharedWriteDeferral::~ScopedSharedWriteDeferral()
{
    --sharedWriteDeferrals;
}

bool MultiPointEnvelope::ScopedSharedWriteDeferral::IsActive() noexcept
{
    return sharedWriteDeferrals > 0;
}

//==================================================================================================
// Point list

bool MultiPointEnvelope::ReservePoints(std::uint32_t count)
{
    // The shared state gets its room here as well, because it later copies the longer template
    // list while rendering, where allocation is ruled out.
    return GetTemplateEnvelopeState().Reserve(count) && GetSharedEnvelopeState().Reserve(count);
}

bool MultiPointEnvelope::AddPoint(float time, float level, float curve)
{
    State& state = GetTemplateEnvelopeState();
    ApplyPendingParameters(state);
    if (! ReservePoints(state.GetNumPoints() + 1) || ! state.InsertPoint(state.GetNumPoints(), Point{time, level, curve}))
        return false;

    pointsChanged();
    return true;
}

bool MultiPointEnvelope::InsertPoint(std::uint32_t index, float time, float level, float curve)
{
    State& state = GetTemplateEnvelopeState();
    // Pending values address points by index, so they must land before the insertion shifts the
    // list. With an insertion at 2, a value pending for point 3 would otherwise reach the point
    // that used to be 2.
    ApplyPendingParameters(state);
    // The index is checked first, so a bad one returns before any room is reserved.
    if (index > state.GetNumPoints() || ! ReservePoints(state.GetNumPoints() + 1) ||
        ! state.InsertPoint(index, Point{time, level, curve}))
        return false;

    if (state.loopOn)
    {
        // An index equal to the insertion place moves too, since the point it named has moved up.
        // A loop 2..4 becomes 3..5 after an insertion at 2, and 2..5 after one at 3, which puts
        // the new point inside the loop.
        if (state.loopStart >= index)
        {
            ++state.loopStart;
            loopChanged();
        }
        if (state.loopEnd >= index)
        {
            ++state.loopEnd;
            loopChanged();
        }
        // With a loop on, the release point is tied to the point after the loop end, whatever it
        // was before. If the loop ends at the last point, this index equals the list length, which
        // rendering ignores.
        if (state.releaseOn)
            state.releaseIndex = state.loopEnd + 1;
    }
    else if (state.releaseOn && state.releaseIndex >= index)
    {
        ++state.releaseIndex;
    }

    pointsChanged();
    return true;
}

void MultiPointEnvelope::RemovePoint(std::uint32_t index)
{
    State& state = GetTemplateEnvelopeState();
    ApplyPendingParameters(state);
    if (index >= state.GetNumPoints())
        return;

    state.RemovePoint(index);

    if (state.loopOn)
    {
        // Removing the start point itself moves the start to the point before it: a loop 2..4
        // becomes 1..3 when point 2 goes. The test against 0 keeps the unsigned index from
        // wrapping round when point 0 is removed.
        if (state.loopStart >= index && state.loopStart != 0)
        {
            --state.loopStart;
            loopChanged();
        }
        if (state.loopEnd >= index && state.loopEnd != 0)
        {
            --state.loopEnd;
            loopChanged();
        }
    }
    if (state.releaseOn && state.releaseIndex >= index && state.releaseIndex != 0)
        --state.releaseIndex;

    pointsChanged();
}

void MultiPointEnvelope::ClearPoints()
{
    GetTemplateEnvelopeState().ClearPoints();
    pointsChanged();
}

bool MultiPointEnvelope::SetLoopStart(std::uint32_t index)
{
    State& state = GetTemplateEnvelopeState();
    if (index >= state.GetNumPoints())
        return false;

    // Setting one end switches the loop on while the other end keeps its stored index, and the
    // order of the two is not checked. A caller placing a new loop therefore sets both ends.
    state.loopOn = true;
    state.loopStart = index;
    loopChanged();
    return true;
}

bool MultiPointEnvelope::SetLoopEnd(std::uint32_t index)
{
    State& state = GetTemplateEnvelopeState();
    if (index >= state.GetNumPoints())
        return false;

    state.loopOn = true;
    state.loopEnd = index;
    loopChanged();
    return true;
}

void MultiPointEnvelope::ClearLoop()
{
    State& state = GetTemplateEnvelopeState();
    // The switches go off but the indexes stay stored, so a later SetLoopStart brings the old loop
    // end back into effect.
    state.loopOn = false;
    state.releaseOn = false;
    loopChanged();
}

bool MultiPointEnvelope::SetReleasePoint(std::uint32_t index, bool on)
{
    State& state = GetTemplateEnvelopeState();
    if (on && index >= state.GetNumPoints())
        return false;

    // The index is stored even when switching off, and is not checked against the list then. No
    // signal goes out for a release point change.
    state.releaseIndex = index;
    state.releaseOn = on;
    return true;
}

std::optional<std::uint32_t> MultiPointEnvelope::GetLoopStart() const
{
    const State& state = GetTemplateEnvelopeState();
    return state.loopOn ? std::optional<std::uint32_t>(state.loopStart) : std::nullopt;
}

std::optional<std::uint32_t> MultiPointEnvelope::GetLoopEnd() const
{
    const State& state = GetTemplateEnvelopeState();
    return state.loopOn ? std::optional<std::uint32_t>(state.loopEnd) : std::nullopt;
}

bool MultiPointEnvelope::HasLoop() const
{
    return GetTemplateEnvelopeState().loopOn;
}

std::optional<std::uint32_t> MultiPointEnvelope::GetReleasePoint() const
{
    const State& state = GetTemplateEnvelopeState();
    return state.releaseOn ? std::optional<std::uint32_t>(state.releaseIndex) : std::nullopt;
}

std::uint32_t MultiPointEnvelope::GetNumPoints() const
{
    return GetTemplateEnvelopeState().GetNumPoints();
}

MultiPointEnvelope::Point MultiPointEnvelope::GetPoint(std::uint32_t index) const
{
    const State& state = GetTemplateEnvelopeState();
    return index < state.GetNumPoints() ? state.GetPoint(index) : Point{};
}

//==================================================================================================
// Point parameters

float MultiPointEnvelope::GetPointTime(const State& state, std::uint32_t index) const
{
    return index < state.GetNumPoints() ? state.GetPoint(index).time : 0.0f;
}

float MultiPointEnvelope::GetPointLevel(const State& state, std::uint32_t index) const
{
    return index < state.GetNumPoints() ? state.GetPoint(index).level : 0.0f;
}

float MultiPointEnvelope::GetPointCurve(const State& state, std::uint32_t index) const
{
    return index < state.GetNumPoints() ? state.GetPoint(index).curve : 0.0f;
}

void MultiPointEnvelope::SetPointTime(State& state, std::uint32_t index, float value)
{
    SetPointValue(state, index, PointField::Time, value);
}

void MultiPointEnvelope::SetPointLevel(State& state, std::uint32_t index, float value)
{
    SetPointValue(state, index, PointField::Level, value);
}

void MultiPointEnvelope::SetPointCurve(State& state, std::uint32_t index, float value)
{
    SetPointValue(state, index, PointField::Curve, value);
}

bool MultiPointEnvelope::DefersSharedWrite(const State& state) const noexcept
{
    // The comparison is by address, so template and voice states are written directly even inside
    // a deferral scope.
    return ScopedSharedWriteDeferral::IsActive() && &state == GetSharedState();
}

void MultiPointEnvelope::SetPointValue(State& state, std::uint32_t index, PointField field, float value)
{
    // Guards the mailbox slot computed below, which has room for indexes under maxPoints.
    if (index >= maxPoints)
        return;

    // Deferral comes before the list length check because the shared list belongs to the audio
    // thread. The check is made when the mail is applied, and a value for a point past the shared
    // list is dropped then.
    if (DefersSharedWrite(state))
    {
        mailbox->Post(SharedStateMailbox::SlotOf(field, index), value);
        return;
    }

    if (index >= state.GetNumPoints())
        return;

    Point& point = state.GetPoint(index);
    float& slot = field == PointField::Time ? point.time : field == PointField::Level ? point.level : point.curve;
    // An unchanged value keeps the running segment as it is (holders rewrite every value when any
    // parameter of the element changes).
    if (slot == value)
        return;

    slot = value;
    if (field != PointField::Curve)
        ReshapeRunningSegment(state, index);
}

void MultiPointEnvelope::ReshapeRunningSegment(State& state, std::uint32_t index) const noexcept
{
    // The template state does not play, and a point other than the current one takes its new value
    // when its segment starts.
    if (! IsPrepared() || index != state.currentIndex || &state == GetTemplateState())
        return;

    const double sampleRate = GetSampleRate();
    const double minimum = state.releaseOn && state.releaseIndex <= index ? sampleRate * minimumReleaseSeconds : 0.0;
    // What has already played counts against the new length. At 48000 Hz, a one-second segment cut
    // to 0.25 s after 24000 samples gives 12000 - 24000, so the maximum leaves 0 and the ramp
    // jumps to its level. At or after the release point it leaves 480 samples instead.
    state.remaining = std::max(minimum, GetSegmentLength(state, index) - state.elapsed);

    const Point& point = state.GetPoint(index);
    const double target = static_cast<double>(state.velocityFactor) * static_cast<double>(point.level);
    RestartRamp(state, target, point.curve);
}

void MultiPointEnvelope::SetSpeed(State& state, float value)
{
    if (DefersSharedWrite(state))
    {
        mailbox->Post(SharedStateMailbox::speedSlot, value);
        return;
    }

    if (value == state.speed)
        return;

    // Going from speed 1 to 2 with 24000 samples left leaves 12000. The value must be above zero
    // because it is the divisor.
    if (IsPrepared() && &state != GetTemplateState() && value > 0.0f)
    {
        state.remaining = state.remaining * static_cast<double>(state.speed) / static_cast<double>(value);
        const std::uint32_t index = state.currentIndex;
        const bool inList = index < state.GetNumPoints();
        // The current index can lie past the list, for instance once points have been removed; the
        // ramp then heads for 0 with a straight shape.
        const double target =
            inList ? static_cast<double>(state.velocityFactor) * static_cast<double>(state.GetPoint(index).level) : 0.0;
        RestartRamp(state, target, inList ? state.GetPoint(index).curve : 0.0f);
    }
    // Stored last, because the rescaling above needs the old speed.
    state.speed = value;
}

void MultiPointEnvelope::SetSmooth(State& state, float seconds)
{
    if (DefersSharedWrite(state))
        mailbox->Post(SharedStateMailbox::smoothSlot, seconds);
    else
        state.smooth = seconds;
}

void MultiPointEnvelope::SetVelocityAmount(State& state, float value)
{
    if (DefersSharedWrite(state))
        mailbox->Post(SharedStateMailbox::velocityAmountSlot, value);
    else
        state.velocityAmount = value;
}

void MultiPointEnvelope::SetVelocitySens(State& state, float value)
{
    if (DefersSharedWrite(state))
        mailbox->Post(SharedStateMailbox::velocitySensSlot, value);
    else
        state.velocitySens = value;
}

void MultiPointEnvelope::RestartRamp(State& state, double target, float curve) noexcept
{
    ValueRamp& ramp = state.ramp;
    const std::uint32_t length = ToRampLength(state.remaining);
    // Without a whole sample left there is nothing to ramp over, so the value starts at its
    // target.
    const double start = length == 0 ? target : ramp.currentValue;
    ramp.startValue = start;
    ramp.endValue = target;
    ramp.currentValue = start;
    ramp.length = length;
    ramp.remaining = static_cast<std::int32_t>(length);
    ramp.step = subBlockFrames;
    // A ramp with no distance to cover gets the straight shape, whatever the point's curve.
    ramp.curve = start == target ? 0.5 : ShapeOfCurve(curve);
    ramp.Start();
}

std::uint32_t MultiPointEnvelope::ToRampLength(double samples) noexcept
{
    // Lengths from extreme tempo or speed values are held at what the ramp can count.
    if (! (samples > 0.0))
        return 0;
    // The ramp counts down in a signed 32-bit integer, so this is its longest length. Fractions
    // are cut off: 480.9 samples become 480, and 0.7 becomes 0, which RestartRamp treats as a
    // jump.
    constexpr auto limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::uint32_t>(std::min(samples, limit));
}

double MultiPointEnvelope::ShapeOfCurve(float curve) noexcept
{
    // Curve 0 gives 0.5, a straight line, and curve 0.5 gives 0.25. Curve 1 would give 0 and is
    // held at 0.0001, so the shape stays strictly between 0 and 1.
    return std::clamp(0.5 - 0.5 * static_cast<double>(curve), 0.0001, 0.9999);
}

void MultiPointEnvelope::SetBipolar(bool on)
{
    // Needed for correctness as well as speed: converting levels twice for the same polarity would
    // distort them.
    if (on == bipolar)
        return;

    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);

    State& state = GetTemplateEnvelopeState();
    const auto& ids = GetParameterIds();
    for (std::uint32_t i = 0; i < state.GetNumPoints(); ++i)
    {
        const float level = state.GetPoint(i).level;
        // Level 0.75 becomes 0.5 when bipolar goes on, and 0.5 becomes 0.75 again when it goes
        // off.
        SetPointLevel(state, i, on ? 2.0f * level - 1.0f : 0.5f * level + 0.5f);
        NotifyParameterChanged(ids.stepLevel[i]);
    }
}

void MultiPointEnvelope::SetTempoSync(bool on)
{
    if (on == tempoSync)
        return;

    const float bpm = GetTempo();
    // Beats per second going on, seconds per beat going off. At 120 beats per minute 0.5 s becomes
    // about 1 beat, and 1 beat about 0.5 s.
    const float factor = on ? 0.016666668f * bpm : 59.999996f * (1.0f / bpm);

    // The shared state may be playing: its times go through the mailbox, from the template's
    // values (the shared state mirrors them apart from modulation, which rewrites its own).
    State& state = GetTemplateEnvelopeState();
    for (std::uint32_t i = 0; i < state.GetNumPoints(); ++i)
    {
        Point& point = state.GetPoint(i);
        point.time *= factor;
        // Posted directly, without relying on a deferral scope, so the shared state's times reach
        // the audio thread this way whoever calls.
        mailbox->Post(SharedStateMailbox::SlotOf(PointField::Time, i), point.time);
    }
    tempoSync = on;
}

//==================================================================================================
// Writes from other threads

void MultiPointEnvelope::SetFloatParameter(std::uint32_t parameterId, float value)
{
    // The scope must outlive the base call, during which the bound setters run on this thread.
    const ScopedSharedWriteDeferral deferral;
    ControlSignalSource::SetFloatParameter(parameterId, value);
}

void MultiPointEnvelope::SetIntParameter(std::uint32_t parameterId, int value)
{
    const ScopedSharedWriteDeferral deferral;
    ControlSignalSource::SetIntParameter(parameterId, value);
}

void MultiPointEnvelope::SetBoolParameter(std::uint32_t parameterId, bool value)
{
    const ScopedSharedWriteDeferral deferral;
    ControlSignalSource::SetBoolParameter(parameterId, value);
}

void MultiPointEnvelope::ApplySharedStateMail() noexcept
{
    State& shared = GetSharedEnvelopeState();
    // The exchange takes the request and clears it in one step, so a reset asked for just
    // afterwards is kept for the next call.
    if (shared.heldCountResetPending.exchange(false, std::memory_order_acq_rel))
        shared.heldNoteCount = 0;

    mailbox->Drain(
        [this, &shared](std::uint32_t slot, float value)
        {
            using Mailbox = SharedStateMailbox;
            // The tests rely on the slot order: times, levels, curves, then the single values.
            // Points and speed go through the setters so that a running segment is reshaped; the
            // rest are plain stores. No deferral scope may be active here, or those setters would
            // post the values back to the mailbox.
            if (slot < Mailbox::firstLevel)
                SetPointValue(shared, slot - Mailbox::firstTime, PointField::Time, value);
            else if (slot < Mailbox::firstCurve)
                SetPointValue(shared, slot - Mailbox::firstLevel, PointField::Level, value);
            else if (slot < Mailbox::speedSlot)
                SetPointValue(shared, slot - Mailbox::firstCurve, PointField::Curve, value);
            else if (slot == Mailbox::speedSlot)
                SetSpeed(shared, value);
            else if (slot == Mailbox::smoothSlot)
                shared.smooth = value;
            else if (slot == Mailbox::velocityAmountSlot)
                shared.velocityAmount = value;
            else if (slot == Mailbox::velocitySensSlot)
                shared.velocitySens = value;
        });
}

} // namespace qel
