#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qel
{

/** One row of Rotary2's cabinet models, lengths in metres. */
struct Rotary2Model
{
    const char* name;
    double width;
    double depth;
    double rotorRadius;
    double hornBoxHeight;
};

inline constexpr int kRotary2ModelCount = 7;
inline constexpr std::array<Rotary2Model, kRotary2ModelCount> kRotary2Models{{
    {"122", 0.655, 0.465, 0.175, 0.142},
    {"145", 0.7112, 0.5334, 0.175, 0.142},
    {"30", 0.66, 0.506, 0.175, 0.142},
    {"722", 0.7874, 0.5334, 0.175, 0.142},
    {"760", 0.7112, 0.5842, 0.175, 0.142},
    {"950", 0.9144, 0.5842, 0.175, 0.142},
    {"16", 0.5334, 0.3556, 0.175, 0.142},
}};

struct Rotary2Image
{
    int k, l, m;
};

inline constexpr int kRotary2MaxOrder = 3;
inline constexpr std::size_t kRotary2HornTaps = 44;
inline constexpr std::size_t kRotary2DrumTaps = 6;

/** The image triples of an order 0 to 3: |k| + |l| + |m| <= order and m >= 0, by ascending
    |k| + |l| + |m| (then k, l, m): 1, 6, 19 or 44 of them. Any thread. */
[[nodiscard]] std::span<const Rotary2Image> Rotary2ImageList(int order) noexcept;

/** Directivity patterns: 0 "Horn" (a Chebyshev series of six coefficients), 1 "Omni",
    2 "Cardio", 3 "SoftCardio", 4 "Unipolar", 5 "DrumCardio", 6 "Drum", 7 "DrumCardio2",
    8 "DrumCardio3". */
struct Rotary2Directivity
{
    int pattern = 0;
    std::array<double, 6> coefficients{0.615474136871, 0.111645765949, 0.110752011672,
                                       0.0463069095304, 0.0745786628663, 0.0412425131118};
};

/** The pattern takes index; for the horn pattern the coefficients are interpolated
    geometrically between the rows of the horn table that bound distance (0.1, 0.5, 1 and 2 m;
    outside, the nearest row). Other patterns keep the coefficients. */
void UpdateRotary2Directivity(Rotary2Directivity& record, int index, double distance) noexcept;

/** The gain of a pattern for the cosine x of the angle off the rotor's axis. */
[[nodiscard]] double Rotary2DirectivityGain(const Rotary2Directivity& record, double x) noexcept;

struct Rotary2Tap
{
    float delay = 0.0f;
    float gain = 0.0f;
};

/** Everything one rotor's taps are computed from. */
struct Rotary2Rotor
{
    std::array<double, 3> source{};   // normalised units
    std::array<double, 3> box{};      // metres
    int order = 0;
    double reflection = 0.0;
    const Rotary2Directivity* directivity = nullptr;
    bool horn = true;                 // the horn's length modulation and order gains, else the drum's
    double lengthModulation = 0.0;    // HornLengthMod
    double sphericalDamp = 0.0;
    double compensation = 0.0;        // samples
    double rate = 0.0;
};

/** The rotor's image taps for one microphone: delays from the path through the cabinet's front
    at 340 m/s less the compensation, gains from reflections, order gain, directivity, the bend
    at the front and spherical spreading. Returns the count (the image list's size). */
std::size_t ComputeRotary2Taps(const Rotary2Rotor& rotor, const std::array<double, 3>& microphone,
                               std::span<Rotary2Tap> destination) noexcept;

/** The two microphone positions for the model's depth and the placement parameters. */
[[nodiscard]] std::array<std::array<double, 3>, 2> PlaceRotary2Microphones(const Rotary2Model& model, double distance,
                                                                           double angleDegrees, double angleSkew,
                                                                           double distanceSkew) noexcept;

} // namespace qel
