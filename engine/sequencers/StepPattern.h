#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/element/RenderEvent.h"

namespace qel::stepseq
{

/** The step attributes, by index; the names are their XML names ("Pitch" also names Semi). */
enum class StepAttribute : std::int32_t
{
    State = 0,
    NumFillEvents,
    TimeShift,
    Velocity,
    Length,
    Pan,
    Semi,
    Fine,
    CutoffMod,
    ResonanceMod,
    DecayMod,
};

inline constexpr std::int32_t numStepAttributes = 11;

/** The index of the attribute with this exact name; "Pitch" gives Semi; any other name 0. */
[[nodiscard]] std::int32_t GetStepAttributeIndex(std::string_view name) noexcept;
/** (min, max) of an attribute; (1, 0) for an index outside 0 .. 10. Metadata: nothing clamps. */
[[nodiscard]] std::pair<double, double> GetStepAttributeRange(std::int32_t index) noexcept;
/** 1.0 for State, NumFillEvents and Length, else 0.0 (also outside 0 .. 10). */
[[nodiscard]] double GetStepAttributeDefault(std::int32_t index) noexcept;

/** One step: whether it plays, its fill events (notes that share the step's time) and their
    values. Room for every fill event is part of the value, so copies never allocate.
    Thread safety: a plain value. */
class Step
{
public:
    static constexpr std::uint32_t maxFillEvents = 10;

    /** Every fill event gets the values given, Length 1 and no modulation amounts. The default
        step is off with one silent fill event. */
    explicit Step(bool state = false, std::int32_t semi = 0, std::uint32_t numFillEvents = 1, double velocity = 0.0,
                  double pan = 0.0, double fine = 0.0, double timeShift = 0.0) noexcept;

    /** State 1/0, NumFillEvents, TimeShift, or a per-fill value at min(fill, NumFillEvents - 1);
        0 for any other index. */
    [[nodiscard]] double GetAttribute(std::int32_t index, std::uint32_t fill) const noexcept;
    [[nodiscard]] std::int32_t GetSemi(std::uint32_t fill) const noexcept { return semi[Clamp(fill)]; }
    [[nodiscard]] double GetFine(std::uint32_t fill) const noexcept { return perFill[fineRow][Clamp(fill)]; }
    [[nodiscard]] std::uint32_t GetNumFillEvents() const noexcept { return numFillEvents; }

    /** State (value != 0), NumFillEvents (truncated, 1 .. 10), TimeShift, or every fill event's
        value (Semi rounded to the nearest semitone); nothing for any other index. */
    void SetAttribute(std::int32_t index, double value) noexcept;
    /** One fill event's value of a per-fill attribute (3 .. 10); fill below NumFillEvents. */
    void SetFillAttribute(std::int32_t index, std::uint32_t fill, double value) noexcept;

    [[nodiscard]] bool operator==(const Step& other) const noexcept;

private:
    // Rows of the per-fill doubles, in attribute order without Semi.
    static constexpr std::size_t velocityRow = 0, lengthRow = 1, panRow = 2, fineRow = 3, cutoffRow = 4,
                                 resonanceRow = 5, decayRow = 6, numRows = 7;
    [[nodiscard]] static int RowOf(std::int32_t index) noexcept;
    [[nodiscard]] std::uint32_t Clamp(std::uint32_t fill) const noexcept
    {
        return fill < numFillEvents ? fill : numFillEvents - 1;
    }

    bool state = false;
    std::uint32_t numFillEvents = 1;
    double timeShift = 0.0;
    std::array<std::array<double, maxFillEvents>, numRows> perFill{};
    std::array<std::int32_t, maxFillEvents> semi{};
};

/** The steps one track plays; it loops over its first currentNumSteps. */
struct Track
{
    std::uint32_t currentNumSteps = 16;
    std::vector<Step> steps;
};

/** The tracks of one pattern. */
struct Pattern
{
    Pattern(std::uint32_t numSteps, std::uint32_t numTracks);

    std::vector<Track> tracks;
    std::uint32_t numSteps = 16;
    std::int32_t resolution = 2; ///< step-division index: 2 = sixteenths
};

//==================================================================================================
/** Where a note played by a step-sequencer track came from: carried by its note-on (payload kind
    1) in three 32-bit fields. Any thread. */
struct StepReference
{
    std::int32_t track = 0;
    std::int32_t step = 0;
    std::int32_t fill = 0;

    /** Marks the note-on as played by a track and stores the reference in it. */
    void StoreIn(RenderEvent& noteOn) const noexcept;
    /** The reference of a note-on played by a track, or false for any other event. */
    [[nodiscard]] static bool ReadFrom(const RenderEvent& event, StepReference& out) noexcept;
};

} // namespace qel::stepseq
