#include "dsp/ZdfSvf.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <numbers>

namespace qel
{

namespace zdf_svf
{

inline float Saturate(float s) noexcept
{
    const float s2 = s * s;
    return s * (s2 + 27.0f) / (9.0f * s2 + 27.0f);
}

template <int Mode, bool Soft>
void Run(float* buffer, std::uint32_t count, float g, float damping, float& s1, float& s2) noexcept
{
    const float k = 2.0f * damping + g;
    const float d = 1.0f / (1.0f + k * g);
    float z1 = s1;
    float z2 = s2;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float x = buffer[i];
        const float hp = (x - k * z1 - z2) * d;
        const float bp = (g * (x - z2) + z1) * d;
        const float lp = g * bp + z2;
        z1 += 2.0f * g * hp;
        z2 += 2.0f * g * bp;
        if constexpr (Soft)
        {
            z1 = Saturate(z1);
            z2 = Saturate(z2);
        }
        if constexpr (Mode == 1)
            buffer[i] = bp;
        else if constexpr (Mode == 2)
            buffer[i] = hp;
        else if constexpr (Mode == 3)
            buffer[i] = lp - hp;
        else if constexpr (Mode == 4)
            buffer[i] = lp + hp;
        else
            buffer[i] = lp;
    }
    s1 = z1;
    s2 = z2;
}

template <bool Soft>
void Dispatch(int mode, float* buffer, std::uint32_t count, float g, float damping, float& s1, float& s2) noexcept
{
    switch (mode)
    {
        case 1: Run<1, Soft>(buffer, count, g, damping, s1, s2); break;
        case 2: Run<2, Soft>(buffer, count, g, damping, s1, s2); break;
        case 3: Run<3, Soft>(buffer, count, g, damping, s1, s2); break;
        case 4: Run<4, Soft>(buffer, count, g, damping, s1, s2); break;
        default: Run<0, Soft>(buffer, count, g, damping, s1, s2); break;
    }
}

} // namespace zdf_svf

void ZdfSvf::Clear() noexcept
{
    damping = cutoff = g = s1 = s2 = 0.0f;
}

void ZdfSvf::SetCutoff(float hz, float sampleRate) noexcept
{
    cutoff = hz;
    g = float(std::tan(std::numbers::pi * ClampDesignFrequency(double(hz) / double(sampleRate))));
}

void ZdfSvf::Process(float* buffer, std::uint32_t count, int mode, int saturate) noexcept
{
    if (saturate == 1)
        zdf_svf::Dispatch<true>(mode, buffer, count, g, damping, s1, s2);
    else
        zdf_svf::Dispatch<false>(mode, buffer, count, g, damping, s1, s2);
}

} // namespace qel
