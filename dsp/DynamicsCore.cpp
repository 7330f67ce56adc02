#include "dsp/DynamicsCore.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qel
{
namespace
{

// The detector never reads below this level, so silence sits at -100 dB.
constexpr float kDynamicsFloor = 1e-5f;

float DynamicsDbToGain(float dB) noexcept
{
    return std::pow(10.0f, dB / 20.0f);
}

/** 1 - exp(-k / (R h)), 1 when h is not above 0. */
float DynamicsSmoothing(float k, float rate, float h) noexcept
{
    return h > 0.0f ? 1.0f - std::exp(-k / (rate * h)) : 1.0f;
}

} // namespace

float DynamicsCore::TimeCoefficient(float ms) const noexcept
{
    return ms > 0.0f ? std::exp(-1000.0f / (ms * 0.5f * rate)) : 0.0f;
}

void DynamicsCore::Prepare(std::uint32_t /*blockSize*/, std::uint32_t channels, float sampleRate)
{
    prepared = true;
    rate = sampleRate;
    channelCount = std::min(channels, kMaxChannels);
    ringLength = std::uint32_t(double(std::uint32_t(sampleRate)) * 0.001 + 0.5);
    // Every channel a bus can have gets its ring now, so a later channel count needs no memory.
    rings.resize(kMaxChannels);
    for (auto& ring : rings)
        if (ring.size() < ringLength)
            ring.resize(ringLength);
    // The position outlives the preparation; a shorter ring must not be written past its end.
    ringPosition = ringLength == 0 ? 0 : ringPosition % ringLength;

    inverseChannels = channelCount == 0 ? 1.0f : 1.0f / float(channelCount);
    compThreshold = DynamicsDbToGain(compThresholdDb);
    gateThreshold = DynamicsDbToGain(gateThresholdDb);
    inverseRatio = 1.0f / compRatio;
    UpdateAutoMakeUp();
    UpdateCompTimes();
    UpdateGateTimes();
    makeUp = DynamicsDbToGain(makeUpDb);
    Reset();
}

void DynamicsCore::SetChannelCount(std::uint32_t channels) noexcept
{
    channels = std::min(channels, kMaxChannels);
    if (!prepared || channels == channelCount)
        return;
    channelCount = channels;
    inverseChannels = channels == 0 ? 1.0f : 1.0f / float(channels);
    for (auto& ring : rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
}

void DynamicsCore::Reset() noexcept
{
    power = 0.0f;
    compGain = smoothedCompGain = gateGain = smoothedGateGain = 1.0f;
    lastGain = 1.0f;
    appliedAutoDivisor = autoMakeUp ? autoMakeUpDivisor : 1.0f;
    atRest = true;
    for (auto& ring : rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
}

void DynamicsCore::UpdateAutoMakeUp() noexcept
{
    autoMakeUpDivisor = inverseRatio == 1.0f ? 1.0f : std::pow(1.0f / compThreshold, inverseRatio - 1.0f);
}

void DynamicsCore::UpdateCompTimes() noexcept
{
    if (!prepared)
        return;
    attack = TimeCoefficient(compAttackMs);
    release = TimeCoefficient(compReleaseMs);
    const float h = std::min(compAttackMs, compReleaseMs) * 0.5f;
    compSmoothing = DynamicsSmoothing(2000.0f, rate, h);
    detector = DynamicsSmoothing(8000.0f, rate, h);
}

void DynamicsCore::UpdateGateTimes() noexcept
{
    if (!prepared)
        return;
    gateAttack = TimeCoefficient(gateAttackMs);
    gateRelease = TimeCoefficient(gateReleaseMs);
    gateSmoothing = DynamicsSmoothing(2000.0f, rate, std::min(gateAttackMs, gateReleaseMs) * 0.5f);
}

void DynamicsCore::SetCompThreshold(float dB) noexcept
{
    compThresholdDb = dB;
    compThreshold = DynamicsDbToGain(dB);
    UpdateAutoMakeUp();
}

void DynamicsCore::SetCompRatio(float ratio) noexcept
{
    compRatio = ratio;
    inverseRatio = 1.0f / ratio;
    UpdateAutoMakeUp();
}

void DynamicsCore::SetCompAttack(float ms) noexcept
{
    compAttackMs = ms;
    UpdateCompTimes();
}

void DynamicsCore::SetCompRelease(float ms) noexcept
{
    compReleaseMs = ms;
    UpdateCompTimes();
}

void DynamicsCore::SetGateThreshold(float dB) noexcept
{
    gateThresholdDb = dB;
    gateThreshold = DynamicsDbToGain(dB);
}

void DynamicsCore::SetGateAttack(float ms) noexcept
{
    gateAttackMs = ms;
    UpdateGateTimes();
}

void DynamicsCore::SetGateRelease(float ms) noexcept
{
    gateReleaseMs = ms;
    UpdateGateTimes();
}

void DynamicsCore::SetMakeUpGain(float dB) noexcept
{
    makeUpDb = dB;
    makeUp = DynamicsDbToGain(dB);
}

void DynamicsCore::CarryGainsToTheAutoMakeUp() noexcept
{
    // A new automatic make-up (a threshold, a ratio, the switch) would multiply the gain the
    // compressor has reached under the old one: up to 120 dB more at once, while the attack takes
    // up to half a second to pull it down. The compressor's gains take the change instead, so the
    // gain applied stays where it is and moves to the new curve at the attack and release times.
    const float divisor = autoMakeUp ? autoMakeUpDivisor : 1.0f;
    if (divisor == appliedAutoDivisor)
        return;
    const float scale = divisor / appliedAutoDivisor;
    if (! atRest && std::isfinite(scale) && scale > 0.0f)
    {
        compGain = std::min(compGain * scale, 1.0f);
        smoothedCompGain = std::min(smoothedCompGain * scale, 1.0f);
    }
    appliedAutoDivisor = divisor;
}

void DynamicsCore::Process(std::uint32_t frames, float* const* buffers) noexcept
{
    if (!prepared || channelCount == 0)
        return;
    assert(ringPosition < ringLength || ringLength == 0);
    const float compExponent = inverseRatio - 1.0f;
    const float gateExponent = gateRatio - 1.0f;
    const float makeUpGain = autoMakeUp ? makeUp / autoMakeUpDivisor : makeUp;
    CarryGainsToTheAutoMakeUp();
    atRest = atRest && frames == 0;
    const float detectorScale = inverseChannels * detectorPower;
    float gain = lastGain;
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channelCount; ++c)
            sum += buffers[c][i] * buffers[c][i];
        power += (sum * detectorScale - power) * detector;
        if (!std::isfinite(power))
            power = 0.0f; // a NaN or infinite sample would stop the detector for good
        const float level = std::max(std::sqrt(power), kDynamicsFloor);

        const float compTarget = level >= compThreshold && inverseRatio != 1.0f
                                     ? std::pow(level / compThreshold, compExponent)
                                     : 1.0f;
        // At the detector's floor (silence, -100 dB and below) the expander opens again.
        const float gateTarget = level < gateThreshold && gateRatio != 1.0f && level > kDynamicsFloor
                                     ? std::pow(level / gateThreshold, gateExponent)
                                     : 1.0f;

        if (level > gateThreshold)
        {
            if (gateGain != 1.0f)
                gateGain = gateAttack * gateGain + (1.0f - gateAttack);
        }
        else
            gateGain += (gateTarget - gateGain) * (1.0f - gateRelease);

        if (compGain <= compTarget)
            compGain = release * compGain + (1.0f - release);
        else
            compGain += (compTarget - compGain) * (1.0f - attack);

        smoothedGateGain += (gateGain - smoothedGateGain) * gateSmoothing;
        smoothedCompGain += (compGain - smoothedCompGain) * compSmoothing;
        gain = smoothedCompGain * smoothedGateGain * makeUpGain;
        const float applied = mix * (gain - 1.0f) + 1.0f;

        if (ringLength == 0)
        {
            for (std::uint32_t c = 0; c < channelCount; ++c)
                buffers[c][i] *= applied;
            continue;
        }
        const std::uint32_t next = ringPosition + 1 == ringLength ? 0 : ringPosition + 1;
        for (std::uint32_t c = 0; c < channelCount; ++c)
        {
            float* ring = rings[c].data();
            ring[ringPosition] = buffers[c][i];
            buffers[c][i] = ring[next] * applied;
        }
        ringPosition = next;
    }
    lastGain = gain;
}

} // namespace qel
