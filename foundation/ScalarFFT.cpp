#include "foundation/ScalarFFT.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace qel
{
namespace
{
bool IsPowerOfTwo(std::uint32_t n) noexcept
{
    return n != 0 && (n & (n - 1)) == 0;
}

// Fills count interleaved complex values first, first * step, .. by a double-precision rotation
// recurrence, stored in single precision.
void FillRotation(std::vector<float>& table, std::size_t count, double angle0, double stepAngle)
{
    table.resize(2 * count);
    double re = std::cos(angle0), im = std::sin(angle0);
    const double stepRe = std::cos(stepAngle), stepIm = std::sin(stepAngle);
    for (std::size_t k = 0; k < count; ++k)
    {
        table[2 * k] = static_cast<float>(re);
        table[2 * k + 1] = static_cast<float>(im);
        const double nextRe = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nextRe;
    }
}
} // namespace

ScalarFFT::ScalarFFT(std::uint32_t n, Mode m) : size(n), mode(m)
{
    if (! IsPowerOfTwo(n) || (m == Mode::Real && n < 2))
        throw std::invalid_argument("ScalarFFT size must be a power of two");

    while ((std::uint64_t { 1 } << log2Size) < n)
        ++log2Size;

    constexpr double twoPi = 2.0 * std::numbers::pi;
    const std::size_t nn = n;

    if (mode == Mode::Complex)
    {
        bitReversal.resize(nn - 1);
        for (std::uint32_t j = 0; j + 1 < n; ++j)
        {
            std::uint32_t r = 0;
            for (std::uint32_t bit = 0; bit < log2Size; ++bit)
                r |= ((j >> bit) & 1u) << (log2Size - 1 - bit);
            bitReversal[j] = r > j ? r : j;
        }
        const std::size_t full = std::size_t { 1 } << log2Size;
        FillRotation(twiddles, std::max<std::size_t>(full / 2, 1), 0.0, -twoPi / static_cast<double>(full));
        work.assign(2 * nn, 0.0f);
    }
    else
    {
        half = std::make_unique<ScalarFFT>(n / 2, Mode::Complex);
        const double angle = -twoPi / static_cast<double>(n);
        FillRotation(splitTwiddles, nn / 2 - 1, angle, angle);
        realWork.assign(2 * nn + 2, 0.0f);
        spectrumWork.assign(2 * nn + 2, 0.0f);
    }
}

ScalarFFT::~ScalarFFT() = default;

void ScalarFFT::TransformWork() noexcept
{
    const std::size_t n = size;
    float* z = work.data();

    for (std::size_t j = 0; j + 1 < n; ++j)
    {
        const std::size_t k = bitReversal[j];
        if (k != j)
        {
            std::swap(z[2 * j], z[2 * k]);
            std::swap(z[2 * j + 1], z[2 * k + 1]);
        }
    }

    if (n >= 2)
    {
        for (std::size_t i = 0; i < 2 * n; i += 4)
        {
            const float ar = z[i], ai = z[i + 1], br = z[i + 2], bi = z[i + 3];
            z[i] = ar + br;
            z[i + 1] = ai + bi;
            z[i + 2] = ar - br;
            z[i + 3] = ai - bi;
        }
    }

    if (n >= 4)
    {
        // Twiddles 1 and -i: (x + iy) * -i = y - ix.
        for (std::size_t i = 0; i < 2 * n; i += 8)
        {
            float* p = z + i;
            const float a0r = p[0], a0i = p[1], a1r = p[2], a1i = p[3];
            const float a2r = p[4], a2i = p[5];
            const float tr = p[7], ti = -p[6];
            p[0] = a0r + a2r;
            p[1] = a0i + a2i;
            p[4] = a0r - a2r;
            p[5] = a0i - a2i;
            p[2] = a1r + tr;
            p[3] = a1i + ti;
            p[6] = a1r - tr;
            p[7] = a1i - ti;
        }
    }

    const float* w = twiddles.data();
    for (std::size_t span = 8, tableStep = n / 8; span <= n; span *= 2, tableStep /= 2)
    {
        const std::size_t halfSpan = span / 2;
        for (std::size_t group = 0; group < n; group += span)
        {
            float* a = z + 2 * group;
            float* b = a + 2 * halfSpan;
            for (std::size_t k = 0; k < halfSpan; ++k)
            {
                const float wr = w[2 * k * tableStep], wi = w[2 * k * tableStep + 1];
                const float br = b[2 * k] * wr - b[2 * k + 1] * wi;
                const float bi = b[2 * k] * wi + b[2 * k + 1] * wr;
                const float ar = a[2 * k], ai = a[2 * k + 1];
                a[2 * k] = ar + br;
                a[2 * k + 1] = ai + bi;
                b[2 * k] = ar - br;
                b[2 * k + 1] = ai - bi;
            }
        }
    }
}

void ScalarFFT::ForwardComplex(const float* in, float* out) noexcept
{
    assert(mode == Mode::Complex);
    std::copy_n(in, 2 * static_cast<std::size_t>(size), work.data());
    TransformWork();
    std::copy_n(work.data(), 2 * static_cast<std::size_t>(size), out);
}

void ScalarFFT::ForwardReal(const float* in, float* out) noexcept
{
    assert(mode == Mode::Real);
    const std::size_t n = size;

    if (n == 2)
    {
        const float x0 = in[0], x1 = in[1];
        out[0] = x0 + x1;
        out[1] = 0.0f;
        out[2] = x0 - x1;
        out[3] = 0.0f;
        return;
    }

    // The n reals are n/2 complex values z[j] = x[2j] + i x[2j + 1].
    std::copy_n(in, n, half->work.data());
    half->TransformWork();
    const float* z = half->work.data();
    const std::size_t h = n / 2;

    // X[k] = (Z[k] + conj Z[h - k]) / 2 + W^k (Z[k] - conj Z[h - k]) / 2i.
    float* x = spectrumWork.data();
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[n] = z[0] - z[1];
    x[n + 1] = 0.0f;
    for (std::size_t k = 1; k < h; ++k)
    {
        const float zr = z[2 * k], zi = z[2 * k + 1];
        const float cr = z[2 * (h - k)], ci = -z[2 * (h - k) + 1];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        // (Z - conj) / 2i = (d.im - i d.re) / 2 with d = Z - conj.
        const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        const float wr = splitTwiddles[2 * (k - 1)], wi = splitTwiddles[2 * (k - 1) + 1];
        x[2 * k] = er + (wr * orr - wi * oi);
        x[2 * k + 1] = ei + (wr * oi + wi * orr);
    }
    std::copy_n(x, n + 2, out);
}

void ScalarFFT::InverseReal(const float* in, float* out) noexcept
{
    assert(mode == Mode::Real);
    const std::size_t n = size;
    const float scale = 1.0f / static_cast<float>(n);

    if (n == 2)
    {
        const float x0 = in[0], x1 = in[2];
        out[0] = 0.5f * (x0 + x1);
        out[1] = 0.5f * (x0 - x1);
        return;
    }

    // Fold the Hermitian spectrum into a real sequence, transform it forward and unfold: the
    // Hartley transform is its own inverse up to the factor n.
    const std::size_t h = n / 2;
    float* fold = realWork.data();
    fold[0] = in[0];
    fold[h] = in[n];
    for (std::size_t k = 1; k < h; ++k)
    {
        fold[k] = in[2 * k] + in[2 * k + 1];
        fold[n - k] = in[2 * k] - in[2 * k + 1];
    }

    ForwardReal(fold, fold);

    out[0] = fold[0] * scale;
    out[h] = fold[n] * scale;
    for (std::size_t k = 1; k < h; ++k)
    {
        const float re = fold[2 * k], im = fold[2 * k + 1];
        out[k] = (re + im) * scale;
        out[n - k] = (re - im) * scale;
    }
}

} // namespace qel
