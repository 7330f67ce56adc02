#pragma once

#include <cstdint>
#include <vector>

namespace qel::LooperScooper
{

/** One candidate slice point of a loop. */
struct Marker
{
    /** Where the marker came from. */
    enum Kind : std::int32_t
    {
        fileMarker = 0, ///< a slice marker of the sample file
        transient = 1,  ///< found by the onset detection
        stored = 2,     ///< a third kind only stored loop data carries
    };

    std::int32_t kind = fileMarker;
    /** The position at which the marker was created; stored and compared, never used to cut. */
    std::uint32_t firstPosition = 0;
    /** The slice point, in source frames. */
    std::uint32_t position = 0;
    /** Always cuts (unless removed or its kind is off), whatever its strength. */
    bool forced = false;
    /** Does not cut unless forced. */
    bool excluded = false;
    /** Never cuts. */
    bool removed = false;
    /** 0..1; the normalised onset strength of a detected transient. */
    float strength = 0.0f;

    [[nodiscard]] bool operator==(const Marker& other) const noexcept = default;
};

/** Which markers cut the loop, and the part of the sample the loop spans. */
struct SlicingSettings
{
    /** A detected transient cuts only when its strength is at least (1 - sensitivity)^2. */
    float sensitivity = 0.5f;
    /** One switch per marker kind; a marker of a kind that is off never cuts. */
    bool kindEnabled[3] = { true, true, true };
    std::vector<Marker> markers;
    /** Source frames; start inclusive, end exclusive. */
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeEnd = 0;

    [[nodiscard]] bool operator==(const SlicingSettings& other) const = default;
};

/** The loop's meter and the tempo its slices are played at. The loop spans
    bars x beatsPerBar + beats beats. */
struct TempoInfo
{
    std::uint32_t bars = 1;
    std::uint32_t beats = 0;
    std::uint32_t beatsPerBar = 4;
    /** 4 is a quarter note. */
    std::uint32_t noteValue = 4;
    /** Beats per minute. */
    float tempo = 0.0f;
    /** Stored with the record; not interpreted. */
    bool tempoFlag = false;

    [[nodiscard]] std::uint64_t TotalBeats() const noexcept
    {
        return beats + static_cast<std::uint64_t>(bars) * beatsPerBar;
    }
    [[nodiscard]] bool operator==(const TempoInfo& other) const noexcept = default;
};

/** How each slice is shaped when played. */
struct RenderSettings
{
    float attack = 0.0f; ///< seconds
    float hold = 0.0f;   ///< seconds
    float decay = 0.5f;  ///< seconds
    float sustainLevel = 0.0f;
    bool envelopeOn = false;
    /** The share of the gap after a slowed-down slice that its extension fills. */
    float extensionAmount = 1.0f;
    /** 0..1; where the extension begins when automatic extension is off. */
    float extensionTime = 0.5f;
    bool automaticExtension = true;
    float transpose = 0.0f; ///< semitones
    float fineTune = 0.0f;  ///< cents
    float gain = 0.0f;      ///< decibels

    [[nodiscard]] bool operator==(const RenderSettings& other) const noexcept = default;
};

/** One entry of the slice table, derived from the markers and the timing. Frame counts are source
    frames unless named output frames. */
struct Slice
{
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    /** The last frame before the slice's final 20 ms that is louder than twice their peak. */
    std::uint32_t audibleEnd = 0;
    /** Output frame, relative to the loop's start, at which the slice starts at the wanted tempo. */
    std::uint32_t outputPosition = 0;
    std::uint32_t attackFrames = 0; ///< output frames
    std::uint32_t holdFrames = 0;   ///< output frames
    std::uint32_t decayFrames = 0;  ///< output frames
    float sustainLevel = 0.0f;
    bool envelopeOn = false;
    /** Source frames per output frame. */
    double readIncrement = 1.0;
    /** Source frames from the slice start where its extension begins. */
    std::uint32_t extensionStart = 0;
    /** Turn-around crossfade of the extension: 5 ms of the sample. */
    std::uint32_t fadeFrames = 0;
    /** The slice's gate envelope, in output frames. */
    std::uint32_t fadeInFrames = 0;
    std::uint32_t bodyFrames = 0;
    std::uint32_t fadeOutFrames = 0;
};

} // namespace qel::LooperScooper
