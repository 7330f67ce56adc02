#pragma once

#include <cstdint>
#include <vector>

namespace qel::vARuzur
{

/** The sample a stretch analysis and its voices read. Exactly one of the three data pointers is
    set; the sample memory must outlive every SampleInfo and voice made from it. */
struct SampleDescription
{
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    float sampleRate = 0.0f;
    const std::int16_t* int16Data = nullptr;  // interleaved, frame 0 at the pointer
    const float* floatData = nullptr;         // interleaved
    const float* const* planarData = nullptr; // one pointer per channel
};

/** The four analysis settings; window and sensitivity are kept within 10..100 ms and 0.1..10. */
struct StretchSettings
{
    bool solo = false;
    float windowMillis = 37.1f;
    float transientSensitivity = 1.0f;
    float tempo = 0.0f; // beats per minute, 0 = unknown
};

/** Transients of a sample: one onset strength and one picked transient strength per analysis
    frame of `hop` frames (the last transient strength marks the sample end). */
struct OnsetAnalysis
{
    int hop = 0;
    std::vector<float> curve;
    std::vector<float> strengths;
};

/** The stretch analysis of one sample: per segment (one every `segmentStep` frames, each
    `segmentLength` long) its RMS level, its period in frames and a window-shape index, plus
    the transients. Built off the audio thread, read by voices. */
struct SampleInfo
{
    SampleDescription description;
    StretchSettings settings;
    int segmentCount = 0;
    int segmentStep = 0;
    int segmentLength = 0;
    std::vector<float> levels;
    std::vector<std::uint32_t> periods;
    std::vector<std::uint32_t> shapes;
    bool transientHandling = true; // the inverse of the solo flag at analysis time
    OnsetAnalysis onsets;
};

/** Window and sensitivity clamped to their ranges (the SampleInfo construction rule). */
[[nodiscard]] StretchSettings ClampedSettings(StretchSettings settings) noexcept;

} // namespace qel::vARuzur
