/*
 * Runs one-pole filters in place over audio blocks and derives their coefficients from a cut-off,
 * a decay level or a time. Each run loads the state into locals, advances it sample by sample and
 * stores it back, so consecutive blocks join seamlessly. The bank repeats the section's high-pass
 * arithmetic.
 */
#include "dsp/OnePole.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace qel
{

void OnePoleSection::ProcessLowpass(float* buffer, std::uint32_t count) noexcept
{
    const float k = 1.0f - a;
    float z = y;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        z += (buffer[i] - z) * k;
        buffer[i] = z;
    }
    y = z;
}

void OnePoleSection::ProcessHighpass(float* buffer, std::uint32_t count) noexcept
{
    const float k = 1.0f - a;
    float z = y;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float x = buffer[i];
        z += (x - z) * k;
        buffer[i] = x - z;
    }
    y = z;
}

double OnePoleCoefficient(double normalisedFrequency) noexcept
{
    return std::exp(-2.0 * std::numbers::pi * normalisedFrequency);
}

double PoleFromDecay(double levelDb, double normalisedFrequency) noexcept
{
    // A level of 0 makes m zero, and the last line divides by it.
    if (levelDb == 0.0)
        return 0.0;
    const double c = std::pow(10.0, levelDb / 10.0);
    const double b = 2.0 * c * std::cos(2.0 * std::numbers::pi * normalisedFrequency) - 2.0;
    const double m = 1.0 - c;
    // Equating the power gain to c gives m p p + b p + m = 0, whose roots multiply to 1; for a
    // negative level this picks the smaller, stable one. With c = 0.25 at f = 0.5, b = -2.5 and m
    // = 0.75 give p = 1/3.
    return -(b + std::sqrt(std::max(0.0, b * b - 4.0 * m * m))) / (2.0 * m);
}

OnePoleTime OnePoleTimeCoefficient(float timeSeconds, float sampleRate) noexcept
{
    // Weight of the new input, the complement of the pole OnePoleCoefficient returns.
    return { 1.0f - std::exp(-1.0f / (timeSeconds * sampleRate)), 1.0f };
}

void OnePoleHighpassBank::Resize(std::uint32_t n)
{
    // At coefficient 0 a section tracks its input, so its output stays practically silent until
    // SetCoefficient.
    memories.assign(n, 0.0f);
    coefficients.assign(n, 0.0f);
}

void OnePoleHighpassBank::Clear() noexcept
{
    std::fill(memories.begin(), memories.end(), 0.0f);
}

void OnePoleHighpassBank::SetCoefficient(std::uint32_t i, float a) noexcept
{
    assert(i < coefficients.size());
    if (i < coefficients.size())
        coefficients[i] = a;
}

void OnePoleHighpassBank::Process(float* const* buffers, std::uint32_t count) noexcept
{
    const std::uint32_t n = GetSize();
    std::uint32_t g = 0;
    for (; g + 4 <= n; g += 4)
    {
        float k[4], z[4];
        float* x[4];
        for (std::uint32_t l = 0; l < 4; ++l)
        {
            k[l] = 1.0f - coefficients[g + l];
            z[l] = memories[g + l];
            x[l] = buffers[g + l];
        }
        for (std::uint32_t f = 0; f < count; ++f)
            for (std::uint32_t l = 0; l < 4; ++l)
            {
                const float in = x[l][f];
                z[l] += (in - z[l]) * k[l];
                x[l][f] = in - z[l];
            }
        for (std::uint32_t l = 0; l < 4; ++l)
            memories[g + l] = z[l];
    }
    // Up to three sections remain: with n = 6, sections 4 and 5.
    for (; g < n; ++g)
    {
        OnePoleSection s;
        s.SetCoefficient(coefficients[g]);
        s.SetState(memories[g]);
        s.ProcessHighpass(buffers[g], count);
        memories[g] = s.GetState();
    }
}

} // namespace qel
