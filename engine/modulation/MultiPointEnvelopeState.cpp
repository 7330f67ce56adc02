/*
 * Manages the point list of one envelope state together with its loop and release settings. The
 * points sit either in a heap buffer grown by Reserve or in arena memory obtained by CloneInto or
 * CopyPointsFrom, and points, numPoints and capacity describe the buffer in use. InsertPoint does
 * not allocate, so Reserve has to make room first.
 */
#include "engine/modulation/MultiPointEnvelopeState.h"

#include <algorithm>
#include <new>

#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

MultiPointEnvelopeState::MultiPointEnvelopeState(MultiPointEnvelope& owner)
    : ControlSignalSourceState(owner)
{
}

// Leaves the point list out; CloneInto then gives the clone a buffer of its own, so that the two
// states do not edit the same points.
MultiPointEnvelopeState::MultiPointEnvelopeState(const MultiPointEnvelopeState& other) noexcept
    : ControlSignalSourceState(other),
      loopOn(other.loopOn),
      loopStart(other.loopStart),
      loopEnd(other.loopEnd),
      releaseOn(other.releaseOn),
      releaseIndex(other.releaseIndex),
      velocityAmount(other.velocityAmount),
      velocitySens(other.velocitySens),
      speed(other.speed),
      smooth(other.smooth)
{
}

MultiPointEnvelopeState::~MultiPointEnvelopeState()
{
    // While the element itself is being torn down its dynamic type is no longer an envelope.
    if (auto* envelope = dynamic_cast<MultiPointEnvelope*>(&GetOwner()))
        envelope->ForgetState(*this);
}

ElementState* MultiPointEnvelopeState::CloneInto(BlockArena& arena) const
{
    Point* const buffer = numPoints > 0 ? arena.AllocateArray<Point>(numPoints) : nullptr;
    if (numPoints > 0 && buffer == nullptr)
        return nullptr;

    // Both allocations are checked before anything is built, so a full arena gives nullptr and no
    // half-made clone.
    void* const memory = arena.Allocate(sizeof(MultiPointEnvelopeState));
    if (memory == nullptr)
        return nullptr;

    auto* clone = new (memory) MultiPointEnvelopeState(*this);
    clone->points = buffer;
    clone->capacity = numPoints;
    clone->numPoints = numPoints;
    std::copy(points, points + numPoints, buffer);
    return clone;
}

bool MultiPointEnvelopeState::Reserve(std::uint32_t count)
{
    if (count > maxPoints)
        return false;
    if (count <= capacity)
        return true;

    // Within the limits of maxPoints and minimumRoom the capacity at least doubles: 40 asked for
    // 41 becomes 80.
    const std::uint32_t room = std::min(maxPoints, std::max({ count, 2 * capacity, minimumRoom }));
    auto buffer = std::make_unique<Point[]>(room);
    std::copy(points, points + numPoints, buffer.get());
    // Frees the buffer held before, so the points must have been copied by now.
    ownedPoints = std::move(buffer);
    points = ownedPoints.get();
    capacity = room;
    return true;
}

bool MultiPointEnvelopeState::InsertPoint(std::uint32_t index, const Point& point) noexcept
{
    if (numPoints >= capacity || index > numPoints)
        return false;

    // Runs from the back because source and destination overlap.
    std::copy_backward(points + index, points + numPoints, points + numPoints + 1);
    points[index] = point;
    ++numPoints;
    return true;
}

void MultiPointEnvelopeState::RemovePoint(std::uint32_t index) noexcept
{
    if (index >= numPoints)
        return;

    std::copy(points + index + 1, points + numPoints, points + index);
    --numPoints;
}

// On false the state is unchanged. After a copy, currentIndex may lie past the new list, which the
// caller has to handle.
bool MultiPointEnvelopeState::CopyPointsFrom(const MultiPointEnvelopeState& other, BlockArena* arena) noexcept
{
    if (other.numPoints > capacity)
    {
        // Only voice states are short of room; their buffers come from the voice arena and the
        // old one is simply abandoned there.
        Point* const buffer = arena != nullptr ? arena->AllocateArray<Point>(other.numPoints) : nullptr;
        if (buffer == nullptr)
            return false;
        points = buffer;
        capacity = other.numPoints;
    }

    std::copy(other.points, other.points + other.numPoints, points);
    numPoints = other.numPoints;
    loopOn = other.loopOn;
    loopStart = other.loopStart;
    loopEnd = other.loopEnd;
    releaseOn = other.releaseOn;
    releaseIndex = other.releaseIndex;
    return true;
}

} // namespace qel
