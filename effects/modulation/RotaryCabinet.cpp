/*
 * Computes the geometry of a horn in a cabinet: the box models, the microphone positions, the
 * horn's image-source taps and the delays for the box reverb. PlaceRotaryMicrophones comes first,
 * as its positions feed ComputeRotaryHornTaps and its radius fits RotaryInjectionDelay. The taps
 * walk the lists of RotaryImageList, which are built once and then only read. Lengths are in
 * metres and delays in samples at the given rate.
 */
#include "effects/modulation/RotaryCabinet.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace qel
{

namespace
{

constexpr double kSpeedOfSound = 340.0;

/** Both microphones' image lists for every order, built once. */
struct ImageLists
{
    std::array<std::array<std::array<RotaryImage, kRotaryMaxTaps>, kRotaryMaxOrder + 1>, 2> images{};
    std::array<std::array<std::size_t, kRotaryMaxOrder + 1>, 2> counts{};

    ImageLists() noexcept
    {
        for (std::size_t mic = 0; mic < 2; ++mic)
            for (int order = 0; order <= kRotaryMaxOrder; ++order)
            {
                const auto o = static_cast<std::size_t>(order);
                for (int i = -order; i <= order; ++i)
                    for (int j = -order; j <= order; ++j)
                        for (int k = -order; k <= order; ++k)
                        {
                            const bool inside = std::abs(i) + std::abs(j) + std::abs(k) <= order;
                            // Each microphone takes its own half of the images. Negating i turns
                            // one condition into the other, so both lists have equal length: order
                            // 1 gives 5 for each, order 3 gives 38, which fills the array.
                            const bool side = mic == 0 ? i + j >= 0 : i <= j;
                            if (inside && side)
                                images[mic][o][counts[mic][o]++] = {i, j, k};
                        }
            }
    }
};

} // namespace

const std::array<RotaryCabinetModel, kRotaryModelCount>& RotaryCabinetModels() noexcept
{
    // Made at run time on the first call because of std::hypot. The "122" gets a horn radius of
    // about 0.361 m from its half diagonal; the other rows use half their depth.
    static const std::array<RotaryCabinetModel, kRotaryModelCount> models{{
        {"122", 0.7366, 1.0414, 0.5207, 0.8 * std::hypot(0.7366 / 2.0, 0.5207 / 2.0)},
        {"145", 0.7112, 0.8382, 0.5334, 0.2667},
        {"30", 0.66, 1.52, 0.506, 0.253},
        {"722", 0.7874, 1.0668, 0.5334, 0.2667},
        {"760", 0.7112, 1.0922, 0.5842, 0.2921},
        {"950", 0.9144, 1.7272, 0.5842, 0.2921},
        {"16", 0.5334, 0.7366, 0.3556, 0.1778},
    }};
    return models;
}

std::span<const RotaryImage> RotaryImageList(int microphone, int order) noexcept
{
    static const ImageLists lists;
    // Any index above 0 means the second microphone, and orders outside 0 to 3 take the nearest
    // one, so the lookup stays inside the arrays.
    const std::size_t mic = microphone <= 0 ? 0 : 1;
    const auto o = static_cast<std::size_t>(order < 0 ? 0 : (order > kRotaryMaxOrder ? kRotaryMaxOrder : order));
    return {lists.images[mic][o].data(), lists.counts[mic][o]};
}

double RotaryModeDelay(const RotaryCabinetModel& model, const RotaryImage& mode, double rate) noexcept
{
    // One period of the mode: for {1, 0, 0} in the "145" at 48000 Hz it is 2 x 48000 x 0.7112 /
    // 340, about 200.8 samples. The triple must not be all zero, or the root in the divisor is 0.
    const double p = mode.i / model.width, q = mode.j / model.height, r = mode.k / model.depth;
    return 2.0 * rate / (kSpeedOfSound * std::sqrt(p * p + q * q + r * r));
}

float RotaryInjectionDelay(const RotaryCabinetModel& model, double microphoneRadius, double rate) noexcept
{
    // For the "145" with a microphone radius of 1.4445 m at 48000 Hz this is 1.7112 m or about
    // 241.6 samples, plus 64.
    return static_cast<float>(rate / kSpeedOfSound * (model.hornRadius + microphoneRadius)) + 64.0f;
}

RotaryMicrophones PlaceRotaryMicrophones(const RotaryCabinetModel& model, double micDistance,
                                         double micAngleDegrees) noexcept
{
    RotaryMicrophones m;
    m.radius = std::hypot(model.width / 2.0, model.depth / 2.0) + micDistance;
    // Half the angle in radians, as each microphone stands that far to its side of the centre
    // line: 90 degrees gives 45 each way.
    const double alpha = micAngleDegrees * std::numbers::pi / 360.0;
    const double y = 2.0 * model.height / 3.0;
    m.position[0] = {-m.radius * std::sin(alpha), y, -m.radius * std::cos(alpha)};
    m.position[1] = {m.radius * std::sin(alpha), y, -m.radius * std::cos(alpha)};
    return m;
}

std::size_t ComputeRotaryHornTaps(const RotaryCabinetModel& model, double radius, int order, double reflection,
                                  const std::array<double, 3>& hornDirection, const RotaryMicrophones& microphones,
                                  double rate, std::array<std::array<RotaryTap, kRotaryMaxTaps>, 2>& destination) noexcept
{
    const double a = model.hornRadius * radius;
    const double u = a * hornDirection[0], v = a * hornDirection[1], w = a * hornDirection[2];
    const double phi = std::atan2(w, u);
    // (-reflection)^walls for 0 to 3 walls, the image order's largest.
    std::array<double, kRotaryMaxOrder + 1> reflected{};
    // The sign alternates with the number of walls: a reflection of 0.9 gives 1, -0.9, 0.81 and
    // -0.729.
    reflected[0] = 1.0;
    for (std::size_t i = 1; i < reflected.size(); ++i)
        reflected[i] = reflected[i - 1] * -reflection;
    std::size_t count = 0;
    for (std::size_t mic = 0; mic < 2; ++mic)
    {
        const auto& m = microphones.position[mic];
        const auto list = RotaryImageList(static_cast<int>(mic), order);
        // Overwritten by the second microphone, which is harmless only because both lists have the
        // same length. Entries of destination from count on are not written.
        count = list.size();
        for (std::size_t t = 0; t < list.size(); ++t)
        {
            const RotaryImage& image = list[t];
            double psi = (std::abs(image.i) % 2 == 1) ? -phi : phi;
            if (std::abs(image.k) % 2 == 1)
                psi = std::numbers::pi - psi;
            const double x = (image.i % 2 == 0 ? u : 1.0 - u) + 2.0 * image.i;
            const double y = (image.j % 2 == 0 ? v : 1.0 - v) + 2.0 * image.j;
            const double z = (image.k % 2 == 0 ? w : 1.0 - w) + 2.0 * image.k;
            const double dx = m[0] - x * model.width / 2.0;
            const double dy = m[1] - y * model.height / 2.0;
            const double dz = m[2] - z * model.depth / 2.0;
            double beta = std::atan2(dz, dx) - psi;
            // The gain below does not repeat every full turn, so beta has to be brought into -pi
            // to pi first.
            while (beta > std::numbers::pi)
                beta -= 2.0 * std::numbers::pi;
            while (beta < -std::numbers::pi)
                beta += 2.0 * std::numbers::pi;
            // The quotient tends to 1 as beta nears 0, where it would be 0 / 0. Facing the
            // microphone the gain is 1; turned fully away it is 0.6 - 0.4 / 23.56, about 0.583.
            const double g = beta == 0.0 ? 1.0 : 0.6 + 0.4 * std::sin(7.5 * beta) / (7.5 * beta);
            const int walls = std::abs(image.i) + std::abs(image.j) + std::abs(image.k);
            const double r = reflected[static_cast<std::size_t>(std::min(walls, kRotaryMaxOrder))];
            // Distance affects only the delay; the gain holds directivity and wall losses, with no
            // spreading loss.
            destination[mic][t].delay = static_cast<float>(rate / kSpeedOfSound * std::sqrt(dx * dx + dy * dy + dz * dz));
            destination[mic][t].gain = static_cast<float>(g * r);
        }
    }
    return count;
}

} // namespace qel
