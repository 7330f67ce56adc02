/*
 * Turns a mono input into a stereo reverb pair by summing eight damped combs per side and passing
 * each sum through four all-pass stages in series. Prepare must run first: it allocates the delay
 * buffers and hands raw pointers into them to the combs and all-passes. SetCoefficients then sets
 * the decay and damping, which Prepare leaves as they were. Step advances the network by one
 * frame, and PreDelay can delay a stereo pair through two separate lines. The gate is independent
 * of the network: Trigger starts its opening, and Advance moves its gain one frame at a time.
 */
#include "effects/delay-reverb/ReverbNetwork.h"

#include <algorithm>
#include <cmath>

namespace qel
{

// The longer side alternates from comb to comb: right in comb 0, left in comb 1. The left side of
// comb 7 is the longest of all, and DecaySeconds relies on finding it there.
const std::array<std::array<float, 2>, 8> ReverbNetwork::kCombSeconds { {
    { 0.025306122f, 0.025827663f },
    { 0.027460316f, 0.026938776f },
    { 0.028956916f, 0.029478457f },
    { 0.03126984f, 0.030748298f },
    { 0.0322449f, 0.03276644f },
    { 0.034331065f, 0.033809524f },
    { 0.035306122f, 0.035827663f },
    { 0.03718821f, 0.036666665f },
} };

const std::array<std::array<float, 2>, 4> ReverbNetwork::kAllpassSeconds { {
    { 0.0126077095f, 0.013129251f },
    { 0.010521541f, 0.01f },
    { 0.0077324263f, 0.008253968f },
    { 0.0056235828f, 0.0051020407f },
} };

void ReverbComb::Init(float* left, float* right, std::int32_t leftFrames, std::int32_t rightFrames) noexcept
{
    // Stores borrowed pointers and leaves the positions alone, so Clear has to follow when the new
    // buffers may be shorter.
    leftBuffer = left, rightBuffer = right, leftLength = leftFrames, rightLength = rightFrames;
}

void ReverbComb::ZeroBuffers() noexcept
{
    // Before Init the pointers are null and the lengths 0, and nothing is touched.
    if (leftLength > 0)
        std::fill(leftBuffer, leftBuffer + leftLength, 0.0f);
    if (rightLength > 0)
        std::fill(rightBuffer, rightBuffer + rightLength, 0.0f);
}

void ReverbAllpass::Init(float* left, float* right, std::int32_t leftFrames, std::int32_t rightFrames) noexcept
{
    leftBuffer = left, rightBuffer = right, leftLength = leftFrames, rightLength = rightFrames;
}

void ReverbAllpass::ZeroBuffers() noexcept
{
    if (leftLength > 0)
        std::fill(leftBuffer, leftBuffer + leftLength, 0.0f);
    if (rightLength > 0)
        std::fill(rightBuffer, rightBuffer + rightLength, 0.0f);
}

void ReverbGate::Trigger(float peak, float sampleRate) noexcept
{
    // Written as a negated test so that a NaN peak is rejected as well.
    if (! (peak > 0.1f))
        return;
    target = 1.0f;
    // The opening takes 0.1 ms but at least 32 frames. At 48 kHz 0.1 ms is 4 frames, so 32
    // applies, and a closed gate rises by 1/32 = 0.03125 a frame.
    const std::int64_t n = std::max<std::int64_t>(static_cast<std::int64_t>(sampleRate * 0.0001f), 32);
    step = std::fabs(1.0f - gain) / static_cast<float>(n);
    attack = n;
    // A new peak cancels a closing in progress, and the gain climbs from wherever it stood.
    release = 0;
}

void ReverbGate::Advance(float holdFrames) noexcept
{
    if (release > 0 && --release == 0)
    {
        // The last frame of the closing lands exactly on the target. After 31 subtractions the
        // 32nd frame assigns the value, so no rounding residue is left in the gain.
        gain = target;
        step = 0.0f;
    }
    else if (release > 0)
    {
        gain -= step;
    }
    if (hold > 0 && --hold == 0)
    {
        // The gain takes the old target before the target becomes 0, since the closing step is
        // worked out from it. The return makes the fall start on the next frame.
        gain = target;
        target = 0.0f;
        step = std::fabs(gain / 32.0f);
        release = 32;
        attack = 0;
        return;
    }
    if (attack > 0)
    {
        gain += step;
        if (--attack == 0)
        {
            gain = target;
            hold = static_cast<std::int64_t>(holdFrames);
        }
    }
}

float ReverbNetwork::FeedbackFor(float decaySeconds) noexcept
{
    const float t = decaySeconds > 0.0f ? std::min(decaySeconds, 10.0f) : 0.0f;
    // A decay of 2.5 s gives 0.7 + 0.28 x 0.5 = 0.84. The result stays below 1, which keeps the
    // combs from growing and the logarithm in DecaySeconds negative.
    return 0.7f + 0.28f * std::sqrt(0.1f * t);
}

double ReverbNetwork::DecaySeconds(float decaySeconds) noexcept
{
    // 120 dB is six decades, and each round trip multiplies the echo by the feedback. A decay
    // setting of 0 gives about 38.7 rounds and 1.59 s in total; a setting of 10 s gives about 25.6
    // s.
    const double rounds = 6.0 / -std::log10(static_cast<double>(FeedbackFor(decaySeconds)));
    double allpasses = 0.0;
    for (const auto& pair : kAllpassSeconds)
        allpasses += std::max(pair[0], pair[1]);
    return rounds * static_cast<double>(kCombSeconds[7][0]) + 4.0 * allpasses;
}

namespace
{

std::size_t PreDelayFrames(float sampleRate) noexcept
{
    // Four frames is the least that the 4-point interpolation in ReadAndWrite can read without
    // using a frame twice.
    return std::max<std::size_t>(static_cast<std::size_t>(std::ceil(2.0 * static_cast<double>(sampleRate))), 4);
}

} // namespace

// Repeats the sizes used in Prepare without allocating. A change to the buffers there has to be
// made here too.
std::size_t ReverbNetwork::BytesFor(float sampleRate, PreDelayLines preDelayLines) noexcept
{
    std::size_t frames = preDelayLines == PreDelayLines::two ? 2 * PreDelayFrames(sampleRate) : 0;
    for (const auto& pair : kCombSeconds)
        for (const float seconds : pair)
            frames += static_cast<std::size_t>(std::max(1, LengthFor(sampleRate, seconds)));
    for (const auto& pair : kAllpassSeconds)
        for (const float seconds : pair)
            frames += static_cast<std::size_t>(std::max(1, LengthFor(sampleRate, seconds)));
    return frames * sizeof(float);
}

void ReverbNetwork::Prepare(float sampleRate, PreDelayLines preDelayLines)
{
    for (auto& line : lines)
        if (preDelayLines == PreDelayLines::two)
            line.assign(PreDelayFrames(sampleRate), 0.0f);
        else
            line = {};
    linePositions = {};
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t side = 0; side < 2; ++side)
            buffers[2 * k + side].assign(static_cast<std::size_t>(std::max(1, LengthFor(sampleRate, kCombSeconds[k][side]))), 0.0f);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t side = 0; side < 2; ++side)
            buffers[16 + 2 * k + side].assign(
                static_cast<std::size_t>(std::max(1, LengthFor(sampleRate, kAllpassSeconds[k][side]))), 0.0f);
    // Every position starts at 0: positions of a higher rate would lie beyond shorter buffers.
    for (std::size_t k = 0; k < 8; ++k)
    {
        auto& l = buffers[2 * k];
        auto& r = buffers[2 * k + 1];
        // The pointers are taken after the buffers have been sized, because assign may move their
        // storage.
        combs[k].Init(l.data(), r.data(), static_cast<std::int32_t>(l.size()), static_cast<std::int32_t>(r.size()));
        combs[k].Clear();
    }
    for (std::size_t k = 0; k < 4; ++k)
    {
        auto& l = buffers[16 + 2 * k];
        auto& r = buffers[17 + 2 * k];
        allpasses[k].Init(l.data(), r.data(), static_cast<std::int32_t>(l.size()), static_cast<std::int32_t>(r.size()));
        allpasses[k].Clear();
        allpasses[k].SetFeedback(0.5f);
    }
}

void ReverbNetwork::Reset() noexcept
{
    for (auto& comb : combs)
        comb.ZeroBuffers();
    for (auto& allpass : allpasses)
        allpass.ZeroBuffers();
}

void ReverbNetwork::Clear() noexcept
{
    Reset();
    // Zeroed buffers are not enough after a NaN: the low-pass multiplies its old memory into the
    // new one, and a NaN would survive even a factor of 0.
    for (auto& comb : combs)
        comb.leftMemory = comb.rightMemory = 0.0f;
    for (auto& line : lines)
        std::fill(line.begin(), line.end(), 0.0f);
}

void ReverbNetwork::SetCoefficients(float decaySeconds, float highDamp) noexcept
{
    const float feedback = FeedbackFor(decaySeconds);
    // Damping stays within 0 .. 0.4, so at least 0.6 of each new output enters the low-pass. A NaN
    // becomes 0.
    const float damp = 0.4f * (highDamp > 0.0f ? std::min(highDamp, 1.0f) : 0.0f);
    for (auto& comb : combs)
    {
        comb.SetFeedback(feedback);
        comb.SetDamp(damp);
    }
}

namespace
{

// One frame of one side. The oldest sample is read before its place is overwritten, which makes
// the buffer length the delay. The two damping factors add up to 1, so the low-pass does not raise
// the loop gain above the feedback.
inline float CombTick(float* buffer, std::int32_t length, std::int32_t& position, float& memory, float u,
                      const ReverbComb& comb) noexcept
{
    const float o = buffer[position];
    memory = memory * comb.damp1 + o * comb.damp2;
    buffer[position] = u + memory * comb.feedback;
    position = position + 1 < length ? position + 1 : 0;
    return o;
}

// With feedback 0.5 and an empty buffer, an input of 1 gives -1 at once. One buffer length later
// the output is 1, then 0.5, then 0.25.
inline float AllpassTick(float* buffer, std::int32_t length, std::int32_t& position, float i, float feedback) noexcept
{
    const float b = buffer[position];
    buffer[position] = i + b * feedback;
    position = position + 1 < length ? position + 1 : 0;
    return b - i;
}

} // namespace

// Both sides receive the same input and do not mix, so the stereo width comes from their different
// buffer lengths alone.
std::pair<float, float> ReverbNetwork::Step(float u) noexcept
{
    float sL = 0.0f, sR = 0.0f;
    for (auto& c : combs)
    {
        sL += CombTick(c.leftBuffer, c.leftLength, c.leftPosition, c.leftMemory, u, c);
        sR += CombTick(c.rightBuffer, c.rightLength, c.rightPosition, c.rightMemory, u, c);
    }
    for (auto& a : allpasses)
    {
        sL = AllpassTick(a.leftBuffer, a.leftLength, a.leftPosition, sL, a.feedback);
        sR = AllpassTick(a.rightBuffer, a.rightLength, a.rightPosition, sR, a.feedback);
    }
    return { sL, sR };
}

float ReverbNetwork::ReadAndWrite(std::size_t line, float value, double delayFrames) noexcept
{
    std::vector<float>& buffer = lines[line];
    const auto n = static_cast<std::int64_t>(buffer.size());
    std::size_t& w = linePositions[line];
    // The read point lies delayFrames behind the write position and wraps at the front. With 88200
    // frames, w = 10 and a delay of 100.5, d is -90.5 + 88200 = 88109.5, so i is 88109 and f is
    // 0.5.
    double d = static_cast<double>(w) - delayFrames;
    if (d < 0.0)
        d += static_cast<double>(n);
    const auto i = static_cast<std::int64_t>(d);
    const float f = static_cast<float>(d) - static_cast<float>(i);
    // One wrap in either direction is enough, as the indices reach at most one frame before the
    // buffer and two past its end.
    const auto at = [&](std::int64_t k) { return buffer[static_cast<std::size_t>(k < 0 ? k + n : k >= n ? k - n : k)]; };
    const float p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const float c1 = 0.5f * (p2 - p0);
    const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c3 = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
    // Evaluates the cubic between p1 and p2. At f = 0 it returns p1, and at f = 0.5 it gives 9/16
    // of p1 and p2 less 1/16 of p0 and p3.
    const float y = ((c3 * f + c2) * f + c1) * f + p1;
    buffer[w] = value;
    w = w + 1 < buffer.size() ? w + 1 : 0;
    return y;
}

void ReverbNetwork::PreDelay(float& left, float& right, double delayFrames) noexcept
{
    if (lines[0].empty())
        return;
    left = ReadAndWrite(0, left, delayFrames);
    right = ReadAndWrite(1, right, delayFrames);
}

// Checking the memories covers the all-passes too, since what reaches them from a comb enters its
// memory in the same frame. A NaN input shows up after one trip through the shortest comb, about
// 25 ms.
bool ReverbNetwork::IsFinite() const noexcept
{
    for (const auto& comb : combs)
        if (! std::isfinite(comb.leftMemory) || ! std::isfinite(comb.rightMemory))
            return false;
    return true;
}

} // namespace qel
