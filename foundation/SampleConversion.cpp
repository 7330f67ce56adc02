#include "foundation/SampleConversion.h"

#include "foundation/VectorLoop.h"

#include <cstddef>
#include <cstring>

namespace qel
{

namespace
{

constexpr float int16Unit = 1.0f / 32768.0f;

void ScaleInt16(std::size_t n, const std::int16_t* src, float* dst, float scale) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]) * scale;
}

} // namespace

void Int16ToFloat(std::uint32_t n, const std::int16_t* src, float* dst, std::uint32_t bits) noexcept
{
    const float scale = 1.0f / static_cast<float>(std::uint32_t { 1 } << (bits % 32));
    ScaleInt16(n, src, dst, scale);
}

void Int16ToFloatUnit(const std::int16_t* src, float* dst, std::uint32_t n) noexcept
{
    ScaleInt16(n, src, dst, int16Unit);
}

void FloatToDouble(std::uint32_t n, const float* src, double* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<double>(src[i]);
}

void DoubleToFloat(std::uint32_t n, const double* src, float* dst) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

void InterleaveChannels(std::uint32_t nch, std::uint32_t n, const float* const* chans, float* dst) noexcept
{
    if (nch == 2)
    {
        const float* left = chans[0];
        const float* right = chans[1];
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
        {
            dst[2 * i] = left[i];
            dst[2 * i + 1] = right[i];
        }
        return;
    }

    for (std::size_t c = 0; c < nch; ++c)
    {
        const float* channel = chans[c];
        float* out = dst + c;
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
            out[i * nch] = channel[i];
    }
}

void DeinterleaveChannels(std::uint32_t nch, std::uint32_t n, const float* src, float* const* chans) noexcept
{
    if (nch == 1)
    {
        if (n != 0)
            std::memcpy(chans[0], src, std::size_t { n } * sizeof(float));
        return;
    }

    if (nch == 2)
    {
        float* left = chans[0];
        float* right = chans[1];
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
        {
            left[i] = src[2 * i];
            right[i] = src[2 * i + 1];
        }
        return;
    }

    for (std::size_t c = 0; c < nch; ++c)
    {
        float* channel = chans[c];
        const float* in = src + c;
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
            channel[i] = in[i * nch];
    }
}

void InterleaveInt16Pair(std::uint32_t n, const std::int16_t* a, const std::int16_t* b, std::int16_t* out) noexcept
{
    QEL_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < n; ++i)
    {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
    }
}

void DeinterleaveInt16ToFloat(const std::int16_t* src, float* const* chans, std::uint32_t nch,
                              std::uint32_t n) noexcept
{
    if (nch == 1)
    {
        ScaleInt16(n, src, chans[0], int16Unit);
        return;
    }

    if (nch == 2)
    {
        float* left = chans[0];
        float* right = chans[1];
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
        {
            left[i] = static_cast<float>(src[2 * i]) * int16Unit;
            right[i] = static_cast<float>(src[2 * i + 1]) * int16Unit;
        }
        return;
    }

    for (std::size_t c = 0; c < nch; ++c)
    {
        float* channel = chans[c];
        const std::int16_t* in = src + c;
        QEL_INDEPENDENT_ITERATIONS
        for (std::size_t i = 0; i < n; ++i)
            channel[i] = static_cast<float>(in[i * nch]) * int16Unit;
    }
}

} // namespace qel
