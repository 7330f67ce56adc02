#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/element/ControlSignalSource.h"
#include "foundation/ValueRamp.h"

namespace qel
{

class MultiPointEnvelope;

/** One point of a multi-point envelope: the segment that leads to it and where it ends. */
struct EnvelopePoint
{
    /** Duration of the segment into this point: seconds, or beats while tempo sync is on. */
    float time = 0.0f;
    /** Value at the end of the segment: 0..1 unipolar, -1..1 bipolar (before velocity). */
    float level = 0.0f;
    /** Shape of the segment, -1..1; 0 is a straight line, above 0 starts slowly. */
    float curve = 0.0f;

    friend bool operator==(const EnvelopePoint&, const EnvelopePoint&) = default;
};

/** The render state of a multi-point envelope: its own copy of the point list, loop and release
    point, where it stands in the list, and the ramp of the running segment.

    The element owns two: the voice-template state (the authoritative point list that every edit
    changes) and the shared state (used by the Legato and No Retrigger modes). Voice states are
    clones in a voice's arena; their point list lives in that arena too.

    Point storage: the template and shared states own a heap buffer with room for the list they
    hold, grown for both at once by the element's list operations (Reserve, on the thread that
    edits the list, under the element's lock), so the shared state's copy of the template's list
    on the audio thread never allocates, and an envelope of five points keeps room for a few, not
    for 128. A voice state's buffer comes from the voice arena with the template's size as
    capacity.

    Thread safety: as ControlSignalSourceState. The two request flags are atomic because the
    trigger-mode setter raises them from the thread that sets parameters.
*/
class MultiPointEnvelopeState : public ControlSignalSourceState
{
public:
    using Point = EnvelopePoint;

    static constexpr std::uint32_t maxPoints = 128;

    /** A state with the defaults (no points and no room for any yet, loop and release off).
        Message thread. */
    explicit MultiPointEnvelopeState(MultiPointEnvelope& owner);

    /** Clears the element's position validity when this state is its most recent one. */
    ~MultiPointEnvelopeState() override;

    MultiPointEnvelopeState& operator=(const MultiPointEnvelopeState&) = delete;

    /** A copy in the arena with a fresh id: points (buffer in the arena), loop, release,
        VelocityAmount, VelocitySens, Speed and Smooth; the running fields start at rest. nullptr
        when the arena has no room. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    //==============================================================================================
    // Point list of this state. Thread of the state's user.

    [[nodiscard]] std::uint32_t GetNumPoints() const noexcept { return numPoints; }
    [[nodiscard]] std::uint32_t GetCapacity() const noexcept { return capacity; }
    [[nodiscard]] const Point* GetPoints() const noexcept { return points; }
    [[nodiscard]] Point* GetPoints() noexcept { return points; }

    /** The point at index; index must be below GetNumPoints(). */
    [[nodiscard]] const Point& GetPoint(std::uint32_t index) const noexcept { return points[index]; }
    [[nodiscard]] Point& GetPoint(std::uint32_t index) noexcept { return points[index]; }

    /** Room for at least count points in the state's own heap buffer, the list kept: grows to
        count, at least double the room it had (at most maxPoints). False, changing nothing, when
        count is above maxPoints. Template and shared states only; thread of the list edits,
        under the element's lock (the audio thread reads the buffer under it). May allocate. */
    bool Reserve(std::uint32_t count);

    /** Appends or inserts when there is room; false when the buffer is full. */
    bool InsertPoint(std::uint32_t index, const Point& point) noexcept;
    /** Removes the point at index; nothing for an index past the list. */
    void RemovePoint(std::uint32_t index) noexcept;
    void ClearPoints() noexcept { numPoints = 0; }

    /** Copies the points, loop and release settings of another state. A list that does not fit
        takes a new buffer from the arena (voice states) or is left as it was when there is no
        arena or it has no room; returns whether the copy happened. Audio thread. */
    bool CopyPointsFrom(const MultiPointEnvelopeState& other, BlockArena* arena) noexcept;

    //==============================================================================================
    // Loop and release point. Indexes are checked against the list where they are used.

    bool loopOn = false;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    bool releaseOn = false;
    std::uint32_t releaseIndex = 0;

    //==============================================================================================
    // Playing position. Audio thread.

    /** The point whose segment is running. */
    std::uint32_t currentIndex = 0;
    /** Samples rendered in the current segment. */
    double elapsed = 0.0;
    /** Samples left in the current segment; negative after the segment was overrun. */
    double remaining = 0.0;
    /** The running segment; its current value is the envelope's current value. */
    ValueRamp ramp;
    /** The last render ended resting at a sustain point. */
    bool holding = false;
    /** Scale of every level, from the note's velocity (1 without a voice). */
    float velocityFactor = 0.0f;
    /** Started by a note-on and not rendered since: a release now comes within the note's own
        start (a release trigger). */
    bool unrendered = false;

    //==============================================================================================
    // Parameters held per state.

    float velocityAmount = 0.0f;
    float velocitySens = 0.75f;
    float speed = 1.0f;
    /** Seconds. */
    float smooth = 0.0f;

    //==============================================================================================
    // Smoothing. Audio thread.

    float smoothingCoefficient = 0.0f;
    float smoothedValue = 0.0f;
    std::int32_t lastSubBlockLength = 32;

    //==============================================================================================
    // Legato and self-start.

    /** Notes holding the shared state in Legato mode. Registered with voices (VoiceContext
        decrements it when it kills a held voice), so it is a plain 32-bit integer. Audio thread. */
    std::int32_t heldNoteCount = 0;

    /** The shared state starts by itself at its next render (No Retrigger mode, after a load).
        Raised by any thread, taken by the audio thread. */
    std::atomic<bool> startPending{false};

    /** The trigger mode changed: the audio thread zeroes the held-note count at its next render.
        Raised by any thread, taken by the audio thread. */
    std::atomic<bool> heldCountResetPending{false};

protected:
    /** Copies the base fields and the parameters held per state; the running fields start at rest
        and the point buffer is empty (CloneInto gives it one). */
    MultiPointEnvelopeState(const MultiPointEnvelopeState& other) noexcept;

private:
    friend class ElementState; // CloneStateInto copy-constructs

    static constexpr std::uint32_t minimumRoom = 4;

    Point* points = nullptr;
    std::uint32_t numPoints = 0;
    std::uint32_t capacity = 0;
    std::unique_ptr<Point[]> ownedPoints; // template and shared states only
};

} // namespace qel
