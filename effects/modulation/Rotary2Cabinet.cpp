/*
 * Models a rotor in a box with image sources and turns it into delay and gain taps for one
 * microphone. ComputeRotary2Taps mirrors the source with the triples of Rotary2ImageList, leads
 * each path through the cabinet's front and weighs it with Rotary2DirectivityGain. For the horn
 * pattern, UpdateRotary2Directivity has to set the record's coefficients first if they are to
 * follow the distance. The tables and image lists are the only shared data, and they are only read
 * once built.
 */
#include "effects/modulation/Rotary2Cabinet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace qel
{

namespace
{

constexpr double kRotary2SpeedOfSound = 340.0;
constexpr std::array<double, 3> kRotary2RotorCentre{0.348, 1.0 / 3.0, 0.0};

// Distances must ascend strictly, since the interpolation divides by the gap between neighbours.
// Each row of kHornTable adds up to about 1, so the horn's gain on axis is about 1. Its entries
// must stay positive because rows are blended by ratio and power.
constexpr std::array<double, 4> kHornTableDistances{0.1, 0.5, 1.0, 2.0};
constexpr std::array<std::array<double, 6>, 4> kHornTable{{
    {0.372095871171, 0.191532941563, 0.165766359404, 0.105304359477, 0.0751426604964, 0.090157807888},
    {0.570181785749, 0.12340453883, 0.109951669889, 0.0533562045875, 0.0798774686519, 0.063228332292},
    {0.615474136871, 0.111645765949, 0.110752011672, 0.0463069095304, 0.0745786628663, 0.0412425131118},
    {0.677489733705, 0.107903494372, 0.0847600971995, 0.0216718061533, 0.0780406391952, 0.0301342293742},
}};

constexpr std::array<double, 11> kHornLengthModulation{0.929698, -0.017375, 0.012602, 0.019914, 0.005217, 0.01586,
                                                       0.004065, -0.002939, 0.002464, -0.008955, -0.001131};
// The size of each gain table also caps its rotor's order: the drum stops at order 1 and its 6
// images.
constexpr std::array<double, 4> kHornOrderGainsDb{1.0, -6.0, -11.0, -13.0};
constexpr std::array<double, 2> kDrumOrderGainsDb{1.0, -2.0};

struct Rotary2ImageLists
{
    std::array<std::array<Rotary2Image, kRotary2HornTaps>, kRotary2MaxOrder + 1> images{};
    std::array<std::size_t, kRotary2MaxOrder + 1> counts{};

    Rotary2ImageLists() noexcept
    {
        for (int order = 0; order <= kRotary2MaxOrder; ++order)
        {
            const auto o = static_cast<std::size_t>(order);
            // Walls form the outer loop so that the direct path {0, 0, 0} comes first, which
            // ComputeRotary2Taps needs for its reference. m starts at 0, so no image lies in front
            // of the cabinet.
            for (int sum = 0; sum <= order; ++sum)
                for (int k = -order; k <= order; ++k)
                    for (int l = -order; l <= order; ++l)
                        for (int m = 0; m <= order; ++m)
                            if (std::abs(k) + std::abs(l) + m == sum)
                                images[o][counts[o]++] = {k, l, m};
        }
    }
};

/** sum of c_j T_j(x), the Chebyshev polynomials by their recurrence. */
template <std::size_t N> double Chebyshev(const std::array<double, N>& c, double x) noexcept
{
    double previous = 1.0, current = x, sum = c[0] + (N > 1 ? c[1] * x : 0.0);
    for (std::size_t j = 2; j < N; ++j)
    {
        const double next = 2.0 * x * current - previous;
        sum += c[j] * next;
        previous = current;
        current = next;
    }
    return sum;
}

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec& a, const Vec& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length(const Vec& a) noexcept { return std::sqrt(Dot(a, a)); }
double Cosine(const Vec& a, const Vec& b) noexcept
{
    const double dot = Dot(a, b);
    const double lengths = Length(a) * Length(b);
    // A zero-length vector has no direction; returning 0 avoids a NaN.
    return dot == 0.0 || lengths == 0.0 ? 0.0 : dot / lengths;
}

/** An image of a point in normalised units: mirrored on each odd index, shifted by 2 x index. */
Vec Image(const Vec& n, const Rotary2Image& t, const Vec& box) noexcept
{
    const int index[3] = {t.k, t.l, t.m};
    Vec p{};
    // With n = 0.348 and a width of 0.655, index 0 gives 0.114 m and index 1 gives (-0.348 + 2) x
    // 0.3275 = 0.541 m, its mirror image in the wall at 0.3275 m. A negative odd index leaves -1
    // as remainder, so the test compares with 0, not 1.
    for (std::size_t a = 0; a < 3; ++a)
        p[a] = ((index[a] % 2 == 0 ? n[a] : -n[a]) + 2.0 * index[a]) * box[a] / 2.0;
    return p;
}

} // namespace

std::span<const Rotary2Image> Rotary2ImageList(int order) noexcept
{
    // Built on the first call and never changed, so the returned span stays valid until the
    // program ends.
    static const Rotary2ImageLists lists;
    const auto o = static_cast<std::size_t>(std::clamp(order, 0, kRotary2MaxOrder));
    return {lists.images[o].data(), lists.counts[o]};
}

void UpdateRotary2Directivity(Rotary2Directivity& record, int index, double distance) noexcept
{
    record.pattern = index;
    if (index != 0)
        return;
    // Negated so that a NaN distance also takes the first row.
    if (!(distance >= kHornTableDistances.front()))
    {
        record.coefficients = kHornTable.front();
        return;
    }
    if (distance >= kHornTableDistances.back())
    {
        record.coefficients = kHornTable.back();
        return;
    }
    // The distance is below 2 here, so row ends at 2 at most and row + 1 stays inside the table.
    std::size_t row = 0;
    while (distance >= kHornTableDistances[row + 1])
        ++row;
    // At 0.75 m row is 1 and t is 0.5, so the first coefficient is the geometric mean of 0.570 and
    // 0.615, about 0.592.
    const double t = (distance - kHornTableDistances[row]) / (kHornTableDistances[row + 1] - kHornTableDistances[row]);
    for (std::size_t j = 0; j < 6; ++j)
        record.coefficients[j] = kHornTable[row][j] * std::pow(kHornTable[row + 1][j] / kHornTable[row][j], t);
}

double Rotary2DirectivityGain(const Rotary2Directivity& record, double x) noexcept
{
    // Patterns 4, 5, 7 and 8 turn negative towards x = -1, which inverts the polarity there;
    // pattern 6 cuts x at 0 and so never falls below 1/3. An unknown index acts like pattern 1.
    switch (record.pattern)
    {
    case 0: return Chebyshev(record.coefficients, x);
    case 1: return 1.0;
    case 2: return 0.5 * x + 0.5;
    case 3: return static_cast<float>(0.45 * x + 0.55);
    case 4: return x;
    case 5: return 0.5652173913043479 * x + 0.4347826086956522;
    case 6: return (2.0 / 3.0) * std::pow(std::max(x, 0.0), 2.0) + 1.0 / 3.0;
    case 7: return (2.0 / 3.0) * x + 1.0 / 3.0;
    case 8: return 0.75 * x + 0.25;
    default: return 1.0;
    }
}

std::size_t ComputeRotary2Taps(const Rotary2Rotor& rotor, const std::array<double, 3>& microphone,
                               std::span<Rotary2Tap> destination) noexcept
{
    const auto& gainsDb = rotor.horn ? std::span<const double>(kHornOrderGainsDb) : std::span<const double>(kDrumOrderGainsDb);
    const int order = std::clamp(rotor.order, 0, static_cast<int>(gainsDb.size()) - 1);
    const auto list = Rotary2ImageList(order);
    // Reflection scales the decibels too: order 2 of the horn at 0.9 gives 10^(0.05 x 0.9 x -11),
    // about 0.32, and reflection 0 gives 1.
    const double orderGain = std::pow(10.0, 0.05 * rotor.reflection * gainsDb[static_cast<std::size_t>(order)]);
    const Vec& box = rotor.box;
    const double front = -box[2] / 2.0;
    double reference = 0.0;
    std::array<double, kRotary2MaxOrder + 1> reflected{};
    reflected[0] = 1.0;
    for (std::size_t i = 1; i < reflected.size(); ++i)
        reflected[i] = reflected[i - 1] * rotor.reflection;
    // sphericalDamp is an exponent: 1 keeps the distance ratio, 0 removes the loss, and 0.5 turns
    // a ratio of 0.25 into 0.5.
    const auto spread = [&](double ratio) {
        return rotor.sphericalDamp == 1.0 ? ratio : (rotor.sphericalDamp == 0.0 ? 1.0 : std::pow(ratio, rotor.sphericalDamp));
    };
    const std::size_t count = std::min(list.size(), destination.size());
    for (std::size_t t = 0; t < count; ++t)
    {
        const Vec p = Image(rotor.source, list[t], box);
        // The rotor's centre is mirrored with the same triple, so p - r is the rotor's direction
        // within that image.
        const Vec r = Image(kRotary2RotorCentre, list[t], box);
        // Where the path to the microphone leaves the cabinet through its front.
        Vec e = microphone;
        if (p[2] != microphone[2])
        {
            const double s = (front - microphone[2]) / (p[2] - microphone[2]);
            e = {microphone[0] + s * (p[0] - microphone[0]), microphone[1] + s * (p[1] - microphone[1]), front};
        }
        // A line that misses the opening is led through its edge instead, which lengthens the path
        // and lowers the bend gain.
        e[0] = std::clamp(e[0], -box[0] / 2.0, box[0] / 2.0);
        e[1] = std::clamp(e[1], -box[1] / 2.0, box[1] / 2.0);
        e[2] = front;
        const double x = Cosine(Sub(p, r), Sub(e, r));
        const double directivity = rotor.directivity != nullptr ? Rotary2DirectivityGain(*rotor.directivity, x) : 1.0;
        Vec moved = p;
        if (rotor.lengthModulation > 0.0)
        {
            const double shape =
                rotor.horn ? Chebyshev(kHornLengthModulation, x) : 0.4347826086956522 - 0.5652173913043479 * x;
            // Scales the arm from centre to source. The horn's shape on axis is about 0.959, so a
            // modulation of 0.5 gives a factor of about 0.98.
            const double f = rotor.lengthModulation * shape + (1.0 - rotor.lengthModulation);
            const Vec d = Sub(p, r);
            moved = {r[0] + f * d[0], r[1] + f * d[1], r[2] + f * d[2]};
        }
        const double path = Length(Sub(moved, e)) + Length(Sub(e, microphone));
        // The direct path's straight length is the reference for every tap, so it must be set in
        // the first pass.
        if (t == 0)
            reference = Length(Sub(moved, microphone));
        // Gives 1 for a straight path, 0.505 at a right angle and 0.01 for a full turn back.
        const double bend = 0.495 * Cosine(Sub(moved, e), Sub(e, microphone)) + 0.505;
        const double spreading = spread(reference / std::max(path, reference));
        const int walls = std::abs(list[t].k) + std::abs(list[t].l) + std::abs(list[t].m);
        // At 48000 Hz a path of 1.7 m is 240 samples; a compensation above that gives 0, not a
        // negative delay.
        destination[t].delay = static_cast<float>(std::max(rotor.rate / kRotary2SpeedOfSound * path - rotor.compensation, 0.0));
        destination[t].gain =
            static_cast<float>(reflected[static_cast<std::size_t>(std::min(walls, kRotary2MaxOrder))] * orderGain * directivity
                               * bend * spreading);
    }
    return count;
}

std::array<std::array<double, 3>, 2> PlaceRotary2Microphones(const Rotary2Model& model, double distance,
                                                             double angleDegrees, double angleSkew,
                                                             double distanceSkew) noexcept
{
    // A distance of 1 m with a skew of 0.25 gives 0.5 and 1.5 m. The limits match the ends of the
    // horn table.
    const double d[2] = {std::clamp(std::max(distance - 2.0 * distanceSkew, 0.1), 0.1, 2.0),
                         std::clamp(std::max(distance + 2.0 * distanceSkew, 0.1), 0.1, 2.0)};
    // Half the angle in radians: 90 degrees without skew puts the microphones at 45 and 135
    // degrees. An angleSkew of 1 turns the pair until the second reaches 180 degrees, and -1 until
    // the first reaches 0.
    const double h = angleDegrees * std::numbers::pi / 360.0;
    const double centre = (std::numbers::pi / 2.0 - h) * angleSkew + std::numbers::pi / 2.0;
    const double angle[2] = {std::clamp(centre - h, 0.0, std::numbers::pi), std::clamp(centre + h, 0.0, std::numbers::pi)};
    // Lies beyond the front plane at half the depth; the 1e-10 below keeps a microphone at 0 or
    // 180 degrees strictly in front of it.
    const double v = -0.6 * model.depth;
    std::array<std::array<double, 3>, 2> mics{};
    for (std::size_t i = 0; i < 2; ++i)
        mics[i] = {std::clamp(std::cos(angle[i]) * d[i], -2.0, 2.0), 0.0,
                   std::clamp(v - std::max(std::sin(angle[i]) * d[i], 1e-10), v - 2.0, v)};
    return mics;
}

} // namespace qel
