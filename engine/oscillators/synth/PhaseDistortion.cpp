/*
 * Bends phases in [0, 1) through one of ten curves chosen by mode number. MakeSetting turns an
 * amount into the constants a curve needs and Shape applies them to one phase, both instantiated
 * per mode so that no mode test runs per phase. The block and scalar kernels wrap that pair, and
 * tables indexed by mode hold them. The public functions clamp the mode before they index a table,
 * and no state is kept between calls.
 */
#include "engine/oscillators/synth/PhaseDistortion.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::phase_distortion
{

namespace shapes
{

inline float Wrap(float x) noexcept
{
    return WrapPhase(x);
}

/** What a shape needs of its amount, worked out once per amount. */
struct Setting
{
    float k = 0.0f;        // knee (PWM, bends), divisor (Fuzzy)
    float lowScale = 0.0f; // 1 / (2k)
    float midScale = 0.0f; // 1 / (2 - 2k)
    float e = 1.0f;        // exponent (PWM2+, PWM2)
    float gain = 1.0f;     // 1 + 7m (formants), r (ResoForm)
};

template <int Mode>
inline Setting MakeSetting(float m) noexcept
{
    m = std::clamp(m, 0.0f, 1.0f);
    Setting s;
    if constexpr (Mode == 0 || Mode == 3 || Mode == 4 || Mode == 5)
    {
        // For these modes k = 0.5 makes both scales 1 and the curve a straight line. Bend+ moves k
        // up from there, Bend- moves it down, and PWM and Bend+- cover the whole range with the
        // straight line in the middle.
        s.k = Mode == 0 ? m : (Mode == 3 ? 0.5f + 0.5f * m : (Mode == 4 ? 0.5f - 0.5f * m : m));
        // At k = 0 or k = 1 one of the two scales is infinite. The segment that would use it is
        // then empty for phases in [0, 1): with PWM at m = 0, no phase lies below k.
        s.lowScale = 1.0f / (2.0f * s.k);
        s.midScale = 1.0f / (2.0f - 2.0f * s.k);
    }
    else if constexpr (Mode == 1)
        s.e = std::exp2(2.0f * m);
    else if constexpr (Mode == 2)
        s.e = std::exp2(4.0f * m - 2.0f);
    else if constexpr (Mode == 6 || Mode == 7)
        s.gain = 1.0f + 7.0f * m;
    else if constexpr (Mode == 8)
        s.k = std::max(m, 0.001f);
    else if constexpr (Mode == 9)
        s.gain = 4.0f * m + 0.5f;
    return s;
}

// For PWM2 with e below 1, the second form is the inverse of the curve for 1/e, so amounts either
// side of 0.5 undo each other: e = 2 takes 0.2 to 0.6, and e = 0.5 takes 0.6 back to 0.2.
// ResoForm's halves meet at the gain and the second one ends at 1, so the cycle closes at any
// amount.
template <int Mode>
inline float Shape(float a, const Setting& s) noexcept
{
    float y = a;
    // The knee a = k lands on 0.5. With m = 0.25 the scales are 2 and 2/3: a = 0.125 gives 0.25,
    // and a = 0.25 gives (1.25 - 0.5) * 2/3 = 0.5.
    if constexpr (Mode == 0)
        y = a < s.k ? a * s.lowScale : (a + 1.0f - 2.0f * s.k) * s.midScale;
    else if constexpr (Mode == 1)
        y = std::pow(1.0f - std::pow(1.0f - a, s.e), 1.0f / s.e);
    else if constexpr (Mode == 2)
        y = s.e >= 1.0f ? std::pow(1.0f - std::pow(1.0f - a, s.e), 1.0f / s.e)
                        : 1.0f - std::pow(1.0f - std::pow(a, 1.0f / s.e), s.e);
    else if constexpr (Mode == 3 || Mode == 4 || Mode == 5)
    {
        // Three segments: [0, h) onto [0, 0.25), the middle onto [0.25, 0.75), the rest onto
        // [0.75, 1).
        const float h = 0.5f * s.k;
        // With Bend+ at m = 0.6, k is 0.8 and h is 0.4, so the scales are 0.625 and 2.5: a = 0.2
        // gives 0.125, and a = 0.4 starts the middle at 0.25.
        y = a < h ? a * s.lowScale
                  : (a < 1.0f - h ? (a - 0.5f) * s.midScale + 0.5f : (a - (1.0f - h)) * s.lowScale + 0.75f);
    }
    else if constexpr (Mode == 6)
        y = Wrap(a * s.gain);
    else if constexpr (Mode == 7)
        y = Wrap(std::fabs(2.0f * a - 1.0f) * s.gain);
    else if constexpr (Mode == 8)
        y = Wrap(2.0f * a - s.k * static_cast<float>(static_cast<int>(std::clamp(a / s.k, 0.0f, 1.0e6f))));
    else if constexpr (Mode == 9)
        y = a < 0.5f ? Wrap(2.0f * s.gain * a) : Wrap(s.gain + (2.0f - 2.0f * s.gain) * (a - 0.5f));
    // Rounding at a segment's end can step a hair outside; the reader's range is [0, 1].
    return y >= 0.0f ? std::min(y, 1.0f) : 0.0f;
}

template <int Mode>
void ShapeFixed(float* phases, std::uint32_t n, float amount) noexcept
{
    const Setting s = MakeSetting<Mode>(amount);
    std::uint32_t j = 0;
#if defined(__SSE2__)
    if constexpr (Mode == 3 || Mode == 4 || Mode == 5)
    {
        // The three segments computed side by side and selected, as Shape does one by one.
        const float h = 0.5f * s.k;
        const __m128 knee = _mm_set1_ps(h);
        const __m128 upper = _mm_set1_ps(1.0f - h);
        const __m128 lowScale = _mm_set1_ps(s.lowScale);
        const __m128 midScale = _mm_set1_ps(s.midScale);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 threeQuarters = _mm_set1_ps(0.75f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 zero = _mm_setzero_ps();
        for (; j + 4 <= n; j += 4)
        {
            const __m128 a = _mm_loadu_ps(phases + j);
            const __m128 first = _mm_mul_ps(a, lowScale);
            const __m128 middle = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, half), midScale), half);
            const __m128 last = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, upper), lowScale), threeQuarters);
            const __m128 inFirst = _mm_cmplt_ps(a, knee);
            const __m128 inMiddle = _mm_cmplt_ps(a, upper);
            // A lane whose scale is infinite can hold infinity or NaN for that segment. The masks
            // drop it, because no phase falls into the empty segment.
            const __m128 rest = _mm_or_ps(_mm_and_ps(inMiddle, middle), _mm_andnot_ps(inMiddle, last));
            const __m128 y = _mm_or_ps(_mm_and_ps(inFirst, first), _mm_andnot_ps(inFirst, rest));
            // y >= 0 ? min(y, 1) : 0, NaN to 0.
            const __m128 clamped = _mm_and_ps(_mm_cmpge_ps(y, zero), _mm_min_ps(y, one));
            _mm_storeu_ps(phases + j, clamped);
        }
    }
#endif
    // Finishes the last zero to three phases after the vector loop, or the whole block for modes
    // and targets without one.
    for (; j < n; ++j)
        phases[j] = Shape<Mode>(phases[j], s);
}

template <int Mode>
void ShapePerSample(float* phases, const float* amounts, std::uint32_t n) noexcept
{
    std::uint32_t j = 0;
    for (; j + 4 <= n; j += 4)
        for (std::uint32_t k = 0; k < 4; ++k)
            phases[j + k] = Shape<Mode>(phases[j + k], MakeSetting<Mode>(amounts[j + k]));
    for (; j < n; ++j)
        phases[j] = Shape<Mode>(phases[j], MakeSetting<Mode>(amounts[j]));
}

template <int Mode>
float ShapeOne(float a, float m) noexcept
{
    return Shape<Mode>(a, MakeSetting<Mode>(m));
}

using FixedKernel = void (*)(float*, std::uint32_t, float) noexcept;
using PerSampleKernel = void (*)(float*, const float*, std::uint32_t) noexcept;
using ScalarKernel = float (*)(float, float) noexcept;

// The position in each table is the mode number that Shape tests, so a new mode has to be added at
// the same place in all of them and in neutralAmounts.
constexpr FixedKernel fixedKernels[numModes] = { ShapeFixed<0>, ShapeFixed<1>, ShapeFixed<2>, ShapeFixed<3>,
                                                 ShapeFixed<4>, ShapeFixed<5>, ShapeFixed<6>, ShapeFixed<7>,
                                                 ShapeFixed<8>, ShapeFixed<9> };
constexpr PerSampleKernel perSampleKernels[numModes] = {
    ShapePerSample<0>, ShapePerSample<1>, ShapePerSample<2>, ShapePerSample<3>, ShapePerSample<4>,
    ShapePerSample<5>, ShapePerSample<6>, ShapePerSample<7>, ShapePerSample<8>, ShapePerSample<9>
};
constexpr ScalarKernel scalarKernels[numModes] = { ShapeOne<0>, ShapeOne<1>, ShapeOne<2>, ShapeOne<3>, ShapeOne<4>,
                                                   ShapeOne<5>, ShapeOne<6>, ShapeOne<7>, ShapeOne<8>, ShapeOne<9> };

/** The amount at which a mode's fixed-amount form leaves the phases alone; -1 for none. */
constexpr float neutralAmounts[numModes] = { 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.0f };

} // namespace shapes

float ShapePhase(int mode, float a, float m) noexcept
{
    return shapes::scalarKernels[ClampMode(mode)](a, m);
}

void ShapeWithAmounts(int mode, float* phases, const float* amounts, std::uint32_t n) noexcept
{
    shapes::perSampleKernels[ClampMode(mode)](phases, amounts, n);
}

void ShapeWithAmount(int mode, float* phases, std::uint32_t n, float amount) noexcept
{
    // The clamp has to come first, as the mode indexes neutralAmounts as well as the kernels.
    mode = ClampMode(mode);
    if (amount == shapes::neutralAmounts[mode])
        return;
    shapes::fixedKernels[mode](phases, n, amount);
}

} // namespace qel::phase_distortion
