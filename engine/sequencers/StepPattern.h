#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/element/RenderEvent.h"
#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{
class OutputStream;
class Path;
}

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
/** The XML name of an attribute 0 .. 10 ("" outside). */
[[nodiscard]] std::string_view GetStepAttributeName(std::int32_t index) noexcept;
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
    [[nodiscard]] bool GetState() const noexcept { return state; }
    [[nodiscard]] double GetTimeShift() const noexcept { return timeShift; }
    /** fill below GetNumFillEvents(). */
    [[nodiscard]] double GetVelocity(std::uint32_t fill) const noexcept { return perFill[velocityRow][Clamp(fill)]; }
    [[nodiscard]] double GetLength(std::uint32_t fill) const noexcept { return perFill[lengthRow][Clamp(fill)]; }

    /** State (value != 0), NumFillEvents (SetNumFillEvents, truncated and held to 1 .. 10),
        TimeShift, or every fill event's value (Semi rounded to the nearest semitone); nothing for
        any other index. */
    void SetAttribute(std::int32_t index, double value) noexcept;
    /** Held to 1 .. 10. New fill events repeat the last one's values; fewer keep the first. */
    void SetNumFillEvents(std::uint32_t count) noexcept;
    /** One fill event's value of a per-fill attribute (3 .. 10); fill below NumFillEvents. */
    void SetFillAttribute(std::int32_t index, std::uint32_t fill, double value) noexcept;

    void Reset() noexcept { *this = Step(); }
    [[nodiscard]] bool IsDefault() const noexcept { return *this == Step(); }

    [[nodiscard]] bool operator==(const Step& other) const noexcept;

    /** Appends a "Step" element (the caller adds its "id"). Message thread, allocates. */
    tinyxml2::XMLElement& SaveToXml(tinyxml2::XMLElement& parent) const;
    /** Reads a "Step" element's attributes; numbers with '.' or ',' as the decimal mark. A value
        that is not a finite number gives the attribute's default; the others are kept as the
        writer writes them (six decimals; TimeShift 17 significant digits), so that a loaded step
        saves as it loaded. */
    void LoadFromXml(const tinyxml2::XMLElement& xml);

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

/** What a file may make a pattern hold: "Step" ids at or beyond maxNumSteps and "Track"
    elements beyond maxTracks are ignored. */
struct PatternBounds
{
    std::uint32_t maxNumSteps = 128;
    std::uint32_t maxTracks = 16;
};

/** The steps one track plays; it loops over its first currentNumSteps (never more than it holds). */
struct Track
{
    Track() = default;
    explicit Track(std::uint32_t numSteps) : currentNumSteps(numSteps), steps(numSteps) {}

    /** index below steps.size(). */
    [[nodiscard]] const Step& GetStep(std::uint32_t index) const noexcept { return steps[index]; }
    /** The step at index taken cyclically over the played steps (-1 is the last played one). */
    [[nodiscard]] const Step& GetStepWrapped(std::int64_t index) const noexcept;
    void Clear() noexcept;
    [[nodiscard]] bool IsEmpty() const noexcept;

    void SaveToXml(tinyxml2::XMLElement& parent) const;
    /** Resets every step, then reads the "Step" children; the track grows to hold the ids of
        those that are not default steps, ids outside [0, maxNumSteps) are ignored. The length
        played is limited to the steps held. */
    void LoadFromXml(const tinyxml2::XMLElement& xml, std::uint32_t maxNumSteps);

    std::uint32_t currentNumSteps = 0;
    std::vector<Step> steps;
};

/** One MIDI note number per track for tracks 0..15, as drum maps lay them out. */
inline constexpr std::array<std::uint8_t, 16> defaultTrackNotes{36, 35, 38, 40, 37, 39, 42, 44,
                                                                 41, 49, 51, 46, 45, 75, 56, 70};

/** The tracks of one pattern, its length in steps, its name and its grid.
    Thread safety: a plain value; its owner guards it. */
struct Pattern
{
    Pattern() = default;
    /** numTracks tracks of numSteps steps, each playing all of them. */
    Pattern(std::uint32_t numSteps, std::uint32_t numTracks);

    [[nodiscard]] double GetLengthInBeats() const noexcept;
    void Clear() noexcept;
    [[nodiscard]] bool IsEmpty() const noexcept;

    /** Appends a "Pattern" element. Message thread, allocates. */
    void SaveToXml(tinyxml2::XMLElement& parent) const;
    /** Reads a "Pattern" element within the bounds; tracks beyond its "Track" children keep
        their steps. */
    void LoadFromXml(const tinyxml2::XMLElement& xml, const PatternBounds& bounds);

    /** The played steps as notes, one note number per track (tracks without one are left out),
        each fill event lasting its whole period. False when the file cannot be opened or a write
        fails. Message thread, does I/O. */
    bool ExportMidiFile(const Path& path, int numerator, int denominator, std::span<const std::uint8_t> notes,
                        double sampleRate, double tempo) const;
    bool ExportMidiFile(OutputStream& stream, int numerator, int denominator, std::span<const std::uint8_t> notes,
                        double sampleRate, double tempo) const;

    std::vector<Track> tracks;
    std::uint32_t numSteps = 0;
    String name;
    std::int32_t resolution = 2; ///< step-division index: 2 = sixteenths
};

/** The shift of step j's start, in steps: its TimeShift held within one step of its neighbours'
    (taken cyclically). */
[[nodiscard]] double ClampedTimeShift(const Track& track, std::int64_t j) noexcept;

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
