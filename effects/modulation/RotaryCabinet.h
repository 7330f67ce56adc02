#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qel
{

/** One row of the Rotary's cabinet models: name and box lengths in metres. */
struct RotaryCabinetModel
{
    const char* name;
    double width;
    double height;
    double depth;
    double hornRadius;
};

inline constexpr int kRotaryModelCount = 7;
/** "122", "145", "30", "722", "760", "950", "16". */
[[nodiscard]] const std::array<RotaryCabinetModel, kRotaryModelCount>& RotaryCabinetModels() noexcept;

/** An image source: how often the horn is mirrored across each axis (x, y, z). */
struct RotaryImage
{
    int i, j, k;
};

inline constexpr int kRotaryMaxOrder = 3;
inline constexpr std::size_t kRotaryMaxTaps = 38;

/** The image list of microphone 1 or 2 (index 0 or 1) for an order 0 to 3: 1, 5, 16 or 38
    triples with |i| + |j| + |k| <= order, and i + j >= 0 (microphone 1) or i <= j (microphone 2),
    ascending by i, j, k. Any thread. */
[[nodiscard]] std::span<const RotaryImage> RotaryImageList(int microphone, int order) noexcept;

/** A horn tap: delay in samples and gain. */
struct RotaryTap
{
    float delay = 0.0f;
    float gain = 0.0f;
};

/** The mode triples of the box reverb's six lines: three axial, three tangential modes. */
inline constexpr std::array<RotaryImage, 6> kRotaryModeTriples{
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}}};

/** The return time in samples of a box mode (p, q, r) of the model at the rate. */
[[nodiscard]] double RotaryModeDelay(const RotaryCabinetModel& model, const RotaryImage& mode, double rate) noexcept;

/** The delay in samples at which the box reverb takes the horn in: the path from the horn's
    circle to the microphones' plus 64 samples. */
[[nodiscard]] float RotaryInjectionDelay(const RotaryCabinetModel& model, double microphoneRadius, double rate) noexcept;

/** Where the two microphones stand: on a circle of radius S (the cabinet's half footprint
    diagonal plus the distance) in front of the cabinet, at two thirds of its height, micAngle
    degrees apart. */
struct RotaryMicrophones
{
    std::array<std::array<double, 3>, 2> position{};
    double radius = 0.0; // S
};
[[nodiscard]] RotaryMicrophones PlaceRotaryMicrophones(const RotaryCabinetModel& model, double micDistance,
                                                       double micAngleDegrees) noexcept;

/** The horn's image-source taps for both microphones (destination[m] for microphone m + 1):
    delays from the path lengths at 340 m/s, gains from the horn's directivity towards the
    microphone and (-reflection) per wall. Returns the count per microphone. */
std::size_t ComputeRotaryHornTaps(const RotaryCabinetModel& model, double radius, int order, double reflection,
                                  const std::array<double, 3>& hornDirection, const RotaryMicrophones& microphones,
                                  double rate, std::array<std::array<RotaryTap, kRotaryMaxTaps>, 2>& destination) noexcept;

} // namespace qel
