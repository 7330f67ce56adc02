#pragma once

#include <array>
#include <optional>

#include <juce_core/juce_core.h>

namespace qel
{

/** The envelope editor's time grid: the note-value table of tempo-synced envelopes, snapping,
    and the texts of grid labels and dragged step times. Pure functions; any thread. */
namespace EnvelopeGrid
{

inline constexpr int resolutionCount = 30;

/** Length in beats of grid index 0..29 (single-precision values widened). */
[[nodiscard]] double GetLength(int index) noexcept;

/** Label of grid index 1..29 ("16x" ... "1/64 tri"); "32x" for 0. */
[[nodiscard]] juce::String GetLabel(int index);

/** What snapping needs to know of the canvas. */
struct SnapSettings
{
    std::optional<bool> snapToGrid;
    std::optional<int> gridResolution;
    bool syncToHost = false;
    float timePerPixel = 0.0f;
};

/** The time on the grid when snapping is on, else time. */
[[nodiscard]] float SnapTime(const SnapSettings& settings, float time) noexcept;

/** The grid step of seconds mode: the power of ten nearest to 10 pixels' time (P), and whether
    lines run every 5 P instead. */
struct SecondsStep
{
    float power = 0.0f;
    bool fiveTimes = false;
};
[[nodiscard]] SecondsStep GetSecondsStep(float timePerPixel) noexcept;

[[nodiscard]] juce::String FormatTimeLabel(float time, float timePerPixel, float step);
[[nodiscard]] juce::String FormatBeatLabel(float beats);
[[nodiscard]] juce::String FormatStepTime(float time, bool syncToHost);

} // namespace EnvelopeGrid

} // namespace qel
