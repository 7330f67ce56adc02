#include "dsp/PolePairLowpass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{

namespace
{

using Lanes = PolePairLowpass::Lanes;
using Coefficients = PolePairLowpass::Coefficients;
using Channel = PolePairLowpass::Channel;

constexpr std::uint32_t groupFrames = 4;

// The four outputs of a group from the state at its start and its inputs x[0..3]: lane k reads
// the inputs up to frame k only. One definition for whole and split groups, so both round alike.
[[gnu::always_inline]] inline Lanes Outputs(const Coefficients& k, float y, float v, const float* x) noexcept
{
    const Lanes x0 = { x[0], x[0], x[0], x[0] };
    const Lanes x1 = { 0.0f, x[1], x[1], x[1] };
    const Lanes x2 = { 0.0f, 0.0f, x[2], x[2] };
    const Lanes x3 = { 0.0f, 0.0f, 0.0f, x[3] };
    const Lanes inputs = (k.fromX[0] * x0 + k.fromX[1] * x1) + (k.fromX[2] * x2 + k.fromX[3] * x3);
    return y + (inputs + (k.fromY * y + k.fromV * v));
}

// v after the group.
[[gnu::always_inline]] inline float NextV(const Coefficients& k, float y, float v, const float* x) noexcept
{
    const float inputs =
        (k.nextFromX[0] * x[0] + k.nextFromX[1] * x[1]) + (k.nextFromX[2] * x[2] + k.nextFromX[3] * x[3]);
    return v + (inputs + (k.nextFromY * y + k.nextFromV * v));
}

// Frames phase .. phase + count - 1 of the channel's current group (phase + count <= 4).
void ProcessPartGroup(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count) noexcept
{
    const std::uint32_t phase = channel.phase;
    float x[groupFrames] {};
    std::copy(channel.pending, channel.pending + phase, x);
    std::copy(buffer, buffer + count, x + phase);

    const Lanes out = Outputs(k, channel.y, channel.v, x);
    for (std::uint32_t i = 0; i < count; ++i)
        buffer[i] = out[phase + i];

    if (phase + count == groupFrames)
    {
        channel.v = NextV(k, channel.y, channel.v, x);
        channel.y = out[groupFrames - 1];
        channel.phase = 0;
        return;
    }
    std::copy(x + phase, x + phase + count, channel.pending + phase);
    channel.phase = phase + count;
}

// One whole group of a channel at phase 0, y and v held by the caller.
[[gnu::always_inline]] inline void ProcessWholeGroup(const Coefficients& k, float& y, float& v, float* frames) noexcept
{
    const Lanes out = Outputs(k, y, v, frames);
    v = NextV(k, y, v, frames);
    y = out[groupFrames - 1];
    std::memcpy(frames, &out, sizeof(out));
}

// The frames that finish a group begun in an earlier call; what is left starts on a group.
std::uint32_t FinishGroup(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count) noexcept
{
    if (channel.phase == 0 || count == 0)
        return 0;
    const std::uint32_t part = std::min(count, groupFrames - channel.phase);
    ProcessPartGroup(k, channel, buffer, part);
    return part;
}

} // namespace

void PolePairLowpass::Channel::ClearIfNotFinite() noexcept
{
    float sum = y + v;
    for (std::uint32_t i = 0; i < phase; ++i)
        sum += pending[i];
    if (! std::isfinite(sum))
    {
        const std::uint32_t kept = phase;
        Clear();
        phase = kept;
    }
}

PolePairLowpass::Coefficients PolePairLowpass::Design(float g, float r2) noexcept
{
    // State (y, v) after each frame: s' = A s + B x, with A = [1 - g, 1; -r2 g, r2] and
    // B = [g, r2 g]; output k of a group is y of A^(k+1) s + sum over j <= k of A^(k-j) B x_j.
    // The diagonal entries are kept less 1 (y and v are added back whole): with poles near 1
    // they lie close to 1, and their small differences would round away in float.
    struct Matrix
    {
        double a, b, c, d; // [a b; c d]
    };
    const double gd = g;
    const double rd = r2;
    const Matrix step { 1.0 - gd, 1.0, -rd * gd, rd };
    const double input[2] { gd, rd * gd };

    Matrix powers[groupFrames + 1];
    powers[0] = { 1.0, 0.0, 0.0, 1.0 };
    for (std::uint32_t m = 1; m <= groupFrames; ++m)
    {
        const Matrix& p = powers[m - 1];
        powers[m] = { step.a * p.a + step.b * p.c, step.a * p.b + step.b * p.d, step.c * p.a + step.d * p.c,
                      step.c * p.b + step.d * p.d };
    }
    // (A^m B), both rows.
    const auto applied = [&](std::uint32_t m, bool second) {
        const Matrix& p = powers[m];
        return second ? p.c * input[0] + p.d * input[1] : p.a * input[0] + p.b * input[1];
    };

    Coefficients k;
    for (std::uint32_t lane = 0; lane < groupFrames; ++lane)
    {
        k.fromY[lane] = static_cast<float>(powers[lane + 1].a - 1.0);
        k.fromV[lane] = static_cast<float>(powers[lane + 1].b);
        for (std::uint32_t j = 0; j < groupFrames; ++j)
            k.fromX[j][lane] = j <= lane ? static_cast<float>(applied(lane - j, false)) : 0.0f;
    }
    k.nextFromY = static_cast<float>(powers[groupFrames].c);
    k.nextFromV = static_cast<float>(powers[groupFrames].d - 1.0);
    for (std::uint32_t j = 0; j < groupFrames; ++j)
        k.nextFromX[j] = static_cast<float>(applied(groupFrames - 1 - j, true));
    return k;
}

void PolePairLowpass::Process(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count) noexcept
{
    std::uint32_t i = FinishGroup(k, channel, buffer, count);
    float y = channel.y;
    float v = channel.v;
    for (; i + groupFrames <= count; i += groupFrames)
        ProcessWholeGroup(k, y, v, buffer + i);
    channel.y = y;
    channel.v = v;
    if (i < count)
        ProcessPartGroup(k, channel, buffer + i, count - i);
}

void PolePairLowpass::ProcessPair(const Coefficients& k, Channel& first, Channel& second, float* firstBuffer,
                                  float* secondBuffer, std::uint32_t count) noexcept
{
    // Channels that have seen the same frames begin their groups together.
    if (first.phase != second.phase)
    {
        Process(k, first, firstBuffer, count);
        Process(k, second, secondBuffer, count);
        return;
    }
    std::uint32_t i = FinishGroup(k, first, firstBuffer, count);
    FinishGroup(k, second, secondBuffer, count);
    float y0 = first.y, v0 = first.v;
    float y1 = second.y, v1 = second.v;
    for (; i + groupFrames <= count; i += groupFrames)
    {
        ProcessWholeGroup(k, y0, v0, firstBuffer + i);
        ProcessWholeGroup(k, y1, v1, secondBuffer + i);
    }
    first.y = y0;
    first.v = v0;
    second.y = y1;
    second.v = v1;
    if (i < count)
    {
        ProcessPartGroup(k, first, firstBuffer + i, count - i);
        ProcessPartGroup(k, second, secondBuffer + i, count - i);
    }
}

} // namespace qel
