#pragma once

#include <cstdint>
#include <memory>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

/** The state of a per-note source that decides its value at note-on. */
class PerNoteValueState : public ControlSignalSourceState
{
public:
    explicit PerNoteValueState(ControlSignalSource& owner) noexcept : ControlSignalSourceState(owner) {}
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The voice's value; 0 in the template and shared states (no note has reached them). */
    float value = 0.0f;

protected:
    PerNoteValueState(const PerNoteValueState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

/** "@Alternate": +1, -1, +1 ... across the voices whose note reaches it (one flip per note-on
    through each route). Made by the Layer. */
class AlternateModulation : public ControlSignalSource
{
public:
    AlternateModulation();
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    float alternating = -1.0f;
};

/** "@Random" (-1..1) and "@UnipolarRandom" (0..1): a random value per voice drawn at note-on
    from the element's 64-bit linear congruential generator. Made by the Program. */
class RandomModulation : public ControlSignalSource
{
public:
    explicit RandomModulation(bool bipolar);
    /** Seeds the generator, for repeatable renders. */
    void SetRandomSeed(std::uint64_t seed) noexcept { generator = seed; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    std::uint64_t generator;
};

/** "@Unison" (spread -1..1 around the centre) and "@UnipolarUnison" (0..1 across the stack): the
    voice's place in its unison stack. Made by the Program. */
class UnisonModulation : public ControlSignalSource
{
public:
    explicit UnisonModulation(bool bipolar);
    /** The value of place index in a stack of count voices. Any thread. */
    [[nodiscard]] static float ValueFor(std::int32_t index, std::int32_t count, bool bipolar) noexcept;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    const bool bipolarChoice;
};

/** "@OrganPan": even keys to the right, odd keys to the left, narrowing towards key 127. Made by
    the Program. */
class OrganPan : public ControlSignalSource
{
public:
    OrganPan();
    [[nodiscard]] static float ValueFor(std::int32_t key) noexcept;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;
};

/** The per-note source of one of the six names (exact, case-sensitive), or null. Message or
    loading thread, may allocate. */
[[nodiscard]] std::shared_ptr<ControlSignalSource> CreatePerNoteSource(const String& name);

} // namespace qel
