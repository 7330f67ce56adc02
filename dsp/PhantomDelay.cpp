/*
 * Keeps recent samples in a ring whose first guardSize floats are repeated after its end, so a
 * block can be written or read as one contiguous run. SetSize must come first; then, for each
 * block, Write stores at writeIndex, Read looks back from that same index, and Advance moves it
 * on. Read limits the glide and copies directly when the delay is whole and steady, otherwise it
 * hands a start position and span to ReadInterpolated.
 */
#include "dsp/PhantomDelay.h"

#include "dsp/Windows.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace qel
{

void PhantomDelay::SetSize(std::uint32_t block, std::uint32_t maximum)
{
    blockSize = block;
    // Interpolation starts below L + 1, moves less than block samples by its last output and looks
    // two ahead, so it reaches index L + block + 2 at most, the buffer's last float.
    guardSize = block + 3;
    maximumDelay = std::max(maximum, guardSize);
    ringLength = maximumDelay + guardSize;
    const std::size_t needed = std::size_t(ringLength) + guardSize;
    if (buffer.size() < needed)
        buffer.resize(needed, 0.0f);
    // A shorter ring keeps the larger buffer; what lies beyond L + guard is never read.
    writeIndex = 0;
}

void PhantomDelay::Clear() noexcept
{
    // Covers the whole vector, so samples left from a longer ring cannot return when a later
    // SetSize takes that part in again.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

void PhantomDelay::Write(const float* source, std::uint32_t n) noexcept
{
    assert(n <= blockSize);
    if (ringLength == 0)
        return;
    n = std::min(n, blockSize);
    float* data = buffer.data();
    std::memcpy(data + writeIndex, source, n * sizeof(float));
    // One call never needs both copies: L is at least twice the guard, so a write starting inside
    // the guard zone ends before L.
    if (writeIndex < guardSize)
    {
        const std::uint32_t mirrored = std::min(n, guardSize - writeIndex);
        std::memcpy(data + writeIndex + ringLength, source, mirrored * sizeof(float));
    }
    else if (writeIndex + n > ringLength)
    {
        // With L = 167, a write of 10 at 160 spills 3 samples past the end, which are copied to
        // 0..2.
        const std::uint32_t over = writeIndex + n - ringLength;
        std::memcpy(data, data + ringLength, over * sizeof(float));
    }
}

void PhantomDelay::Advance(std::uint32_t n) noexcept
{
    if (ringLength != 0)
        writeIndex = std::uint32_t((std::uint64_t(writeIndex) + n) % ringLength);
}

void PhantomDelay::Read(float* destination, std::uint32_t n, float startDelay, float endDelay) const noexcept
{
    assert(n <= blockSize || ringLength == 0);
    if (ringLength == 0)
    {
        std::fill(destination, destination + n, 0.0f);
        return;
    }
    n = std::min(n, blockSize);
    if (n == 0)
        return;

    const double maxDelay = maximumDelay;
    double a = std::clamp(double(startDelay), 0.0, maxDelay);
    double b = std::clamp(double(endDelay), 0.0, maxDelay);
    // The read pointer may stand still (b = a + n) but never run backwards, and may move at most
    // block + 1 samples over the read: beyond either the interpolation would leave the buffer.
    assert(b - a <= double(n) + 1e-3 && a - b <= double(blockSize + 1 - n) + 1e-3);
    b = std::clamp(b, a - double(blockSize + 1 - n), a + double(n));
    // Since a is already in range, this can only move b towards a, so the glide limit still holds.
    b = std::clamp(b, 0.0, maxDelay);

    if (a == b && a == std::floor(a))
    {
        const auto d = std::uint32_t(a);
        // Adding L first keeps the unsigned difference from wrapping below zero.
        const std::uint32_t start = (writeIndex + ringLength - d) % ringLength;
        std::memcpy(destination, buffer.data() + start, n * sizeof(float));
        return;
    }

    // Position of (write - a) in 1..L, so the sample before it is always in the buffer.
    double p0 = double(writeIndex) + double(ringLength) - 1.0 - a;
    // With L = 167, writeIndex 10 and a = 2.5, 173.5 wraps to 6.5 and ends as 7.5.
    while (p0 >= double(ringLength))
        p0 -= double(ringLength);
    p0 += 1.0;
    // A growing delay slows the read: 64 samples gliding from 10 to 20 cover only 54.
    const double span = double(n) - (b - a);
    ReadInterpolated(destination, n, p0, span);
}

void PhantomDelay::ReadInterpolated(float* out, std::uint32_t n, double start, double span) const noexcept
{
    const float* data = buffer.data();
    const double step = span / double(n);
    switch (interpolation)
    {
    case DelayInterpolation::None:
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = data[std::size_t(start + step * double(i))];
        return;
    case DelayInterpolation::Lagrange:
    {
        // Positions relative to a base just before the read keep the fraction's precision in
        // single precision however long the ring is.
        const auto base = std::size_t(start) - 1;
        const double relative = start - double(base);
        ReadRampedCubic(out, data + base, int(n), float(relative), float(relative + span));
        return;
    }
    case DelayInterpolation::Hermite:
    case DelayInterpolation::BSpline:
        break;
    default:
    {
        const auto base = std::size_t(start) - 1;
        const double relative = start - double(base);
        ReadRampedLinear(out, data + base, int(n), float(relative), float(relative + span));
        return;
    }
    }

    const bool hermite = interpolation == DelayInterpolation::Hermite;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const double p = start + step * double(i);
        const auto k = std::size_t(p);
        const float h = float(p - double(k));
        const float xm = data[k - 1], x0 = data[k], x1 = data[k + 1], x2 = data[k + 2];
        const float cubic = 0.5f * (x2 - xm) + 1.5f * (x0 - x1);
        if (hermite)
            out[i] = x0 + h * (0.5f * (x1 - xm) + h * (xm - 2.5f * x0 + 2.0f * x1 - 0.5f * x2 + h * cubic));
        else
            out[i] = (xm + x1) / 6.0f + 2.0f * x0 / 3.0f
                     + h * (0.5f * (x1 - xm) + h * (0.5f * (x1 + xm) - x0 + h * ((x2 - xm) / 6.0f + 0.5f * (x0 - x1))));
    }
}

} // namespace qel
