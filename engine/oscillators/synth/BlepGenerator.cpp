#include "engine/oscillators/synth/BlepGenerator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/oscillators/synth/BlepTables.h"

namespace qel
{

namespace
{

constexpr float kPi = 3.14159274f;
constexpr int kCorrected = BlepTables::correctedSamples;
constexpr std::uint32_t kPendingMask = 31;
static_assert(kCorrected == kPendingMask + 1 && BlepGenerator::delaySamples < kCorrected);

// The point where each table's ideal (naive) event lies: the naive signal runs two samples late.
constexpr int kStepPoint = 2 * BlepTables::pointsPerSample;
constexpr int kRampPoint = kStepPoint - 1;

// A time since an event, in samples, reduced into [0, 1).
float Wrapped(float fraction) noexcept
{
    return fraction >= 1.0f ? std::fmod(fraction, 1.0f) : fraction;
}

} // namespace

void BlepGenerator::Init(bool syncMaster) noexcept
{
    *this = BlepGenerator {};
    isSyncMaster = syncMaster;
}

void BlepGenerator::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    ClearPending();
}

void BlepGenerator::Reset(std::uint32_t noiseSeedA, std::uint32_t noiseSeedB) noexcept
{
    lastValue = 0.0f;
    ClearPending();
    restartPending = true;
    widthArmed = false;
    noiseA = noiseSeedA;
    noiseB = noiseSeedB;
}

void BlepGenerator::ClearPending() noexcept
{
    std::fill(std::begin(pending), std::end(pending), 0.0f);
    pendingStart = 0;
}

void BlepGenerator::Latch() noexcept
{
    widthCurrent = widthTarget;
    frequencyCurrent = frequencyTarget;
    UpdateIncrement();
}

void BlepGenerator::UpdateIncrement() noexcept
{
    const float pitch = pitchOffset + 12.0f * static_cast<float>(octave) + static_cast<float>(coarse) + 0.01f * fine;
    // The factor changes only with the pitch: worked out again only then.
    if (pitch != incrementPitch)
    {
        incrementPitch = pitch;
        pitchFactor = std::exp2(pitch * 0.083333336f);
    }
    float f = frequencyCurrent * pitchFactor;
    f = std::clamp(f, 0.0f, maxFrequencyRatio * sampleRate);
    // A generator without a rate stands still rather than dividing by zero.
    increment = sampleRate > 0.0f ? f / sampleRate : 0.0f;
    // At least two samples on either side of the width point; 0.5 from an increment of 0.25 on.
    width = std::min(std::max(1.0f - 2.0f * increment, 0.5f), std::max(widthCurrent, std::min(2.0f * increment, 0.5f)));
}

float BlepGenerator::NaiveValue() const noexcept
{
    const float p = phase;
    const float w = width;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        return p < w ? 0.5f * p / w - 0.5f : 0.5f * (p - w) / (1.0f - w);
    case BlepWaveform::square:
        return p < w ? 0.5f : -0.5f;
    case BlepWaveform::triangle:
        return p < w ? p / w - 0.5f : 0.5f - (p - w) / (1.0f - w);
    case BlepWaveform::sine:
        return p < w ? 0.5f * std::cos(kPi * p / w) : 0.5f * std::cos(kPi + kPi * (p - w) / (1.0f - w));
    case BlepWaveform::noise:
        return static_cast<float>(static_cast<std::int32_t>(noiseB)) * 0x1.0p-32f;
    case BlepWaveform::pulse:
        return 0.0f;
    }
    return 0.0f;
}

void BlepGenerator::AddCorrection(const double* table, int reference, float fraction, float amount) noexcept
{
    const float x = static_cast<float>(BlepTables::pointsPerSample) * fraction;
    const float j0 = std::floor(x);
    const double t = static_cast<double>(x - j0);
    if (!(t >= 0.0 && t < 1.0))
        return;
    if (invert)
        amount = -amount;
    const int first = static_cast<int>(j0);
    for (int k = 0; k < kCorrected; ++k)
    {
        const int j = first + BlepTables::pointsPerSample * k;
        double v = table[j] + (table[j + 1] - table[j]) * t;
        // Subtract the ideal event the naive signal already carries.
        if (reference == kStepPoint && j >= kStepPoint)
            v -= 1.0;
        else if (reference == kRampPoint && j >= kRampPoint)
            v -= static_cast<double>(j - kRampPoint) + t;
        pending[(pendingStart + static_cast<std::uint32_t>(k)) & kPendingMask] += amount * static_cast<float>(v);
    }
}

void BlepGenerator::Step(float amount, float fraction) noexcept
{
    AddCorrection(BlepTables::step, kStepPoint, fraction, amount);
}

void BlepGenerator::Ramp(float slopeChange, float fraction) noexcept
{
    AddCorrection(BlepTables::ramp, kRampPoint, fraction, slopeChange / static_cast<float>(BlepTables::pointsPerSample));
}

void BlepGenerator::Impulse(float amount, float fraction) noexcept
{
    AddCorrection(BlepTables::impulse, -1, fraction, amount);
}

void BlepGenerator::RestartCorrection(float fraction) noexcept
{
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
    case BlepWaveform::square:
    case BlepWaveform::triangle:
    case BlepWaveform::sine:
        Step(NaiveValue() - lastValue, fraction);
        break;
    case BlepWaveform::pulse:
        Impulse(0.5f - lastValue, fraction);
        break;
    case BlepWaveform::noise:
        break;
    }
}

void BlepGenerator::WrapCorrection(float fraction) noexcept
{
    const float w = width;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        Step(-1.0f, fraction);
        break;
    case BlepWaveform::square:
        Step((phase < w ? 0.5f : -0.5f) - lastValue, fraction);
        break;
    case BlepWaveform::triangle:
        Ramp((1.0f / w + 1.0f / (1.0f - w)) * increment, fraction);
        break;
    case BlepWaveform::pulse:
        Impulse(0.5f, fraction);
        break;
    case BlepWaveform::sine:
    case BlepWaveform::noise:
        break;
    }
}

void BlepGenerator::WidthCorrection(float fraction) noexcept
{
    const float w = width;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        Ramp((0.5f / (1.0f - w) - 0.5f / w) * increment, fraction);
        break;
    case BlepWaveform::square:
        Step((phase < w ? 0.5f : -0.5f) - lastValue, fraction);
        break;
    case BlepWaveform::triangle:
        Ramp(-(1.0f / w + 1.0f / (1.0f - w)) * increment, fraction);
        break;
    case BlepWaveform::pulse:
        Impulse(-0.5f, fraction);
        break;
    case BlepWaveform::sine:
    case BlepWaveform::noise:
        break;
    }
}

void BlepGenerator::Render(float* out, int count, BlepSyncList& syncList) noexcept
{
    if (isSyncMaster)
        syncList.Clear();
    if (count <= 0)
        return;

    // An unknown waveform plays out what is pending and stands still.
    if (waveform < static_cast<std::int32_t>(BlepWaveform::saw) || waveform > static_cast<std::int32_t>(BlepWaveform::pulse))
    {
        for (int i = 0; i < count; ++i)
            out[i] = TakeSample();
        return;
    }

    if (restartPending)
    {
        Latch();
        float offset = 0.0f;
        if (waveform == static_cast<std::int32_t>(BlepWaveform::saw))
            offset = widthCurrent;
        else if (waveform == static_cast<std::int32_t>(BlepWaveform::triangle) || waveform == static_cast<std::int32_t>(BlepWaveform::sine))
            offset = 0.5f * widthCurrent;
        phase = std::fmod(startPhase + offset, 1.0f);
        restartPending = false;
    }
    else
    {
        // Octave, coarse, fine and pitch offset act per block; frequency and width per period.
        UpdateIncrement();
    }

    const bool followsSync = !isSyncMaster && hardSync;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        RenderWaveform<BlepWaveform::saw>(out, count, syncList, followsSync);
        break;
    case BlepWaveform::square:
        RenderWaveform<BlepWaveform::square>(out, count, syncList, followsSync);
        break;
    case BlepWaveform::triangle:
        RenderWaveform<BlepWaveform::triangle>(out, count, syncList, followsSync);
        break;
    case BlepWaveform::sine:
        RenderWaveform<BlepWaveform::sine>(out, count, syncList, followsSync);
        break;
    case BlepWaveform::noise:
        RenderWaveform<BlepWaveform::noise>(out, count, syncList, followsSync);
        break;
    case BlepWaveform::pulse:
        RenderWaveform<BlepWaveform::pulse>(out, count, syncList, followsSync);
        break;
    }
}

template <BlepWaveform W>
void BlepGenerator::RenderWaveform(float* out, int count, BlepSyncList& syncList, bool followsSync) noexcept
{
    // The per-sample state in locals, written back around the rare events that read the record:
    // the stores to out cannot then touch it in between.
    float p = phase;
    float last = lastValue;
    float inc = increment;
    float w = width;
    bool armed = widthArmed;
    std::uint32_t a = noiseA;
    std::uint32_t b = noiseB;
    std::uint32_t start = pendingStart;
    const float sign = invert ? -1.0f : 1.0f;
    const auto store = [&]
    {
        phase = p;
        lastValue = last;
        widthArmed = armed;
        noiseA = a;
        noiseB = b;
        pendingStart = start;
    };
    const auto load = [&]
    {
        p = phase;
        inc = increment;
        w = width;
        armed = widthArmed;
    };
    int nextEvent = 0;
    for (int i = 0; i < count; ++i)
    {
        if (followsSync && nextEvent < syncList.GetSize() && syncList[nextEvent].sampleIndex == i)
        {
            store();
            const float fraction = syncList[nextEvent].fraction;
            ++nextEvent;
            Latch();
            phase = increment * fraction;
            // A restart is a period start: the new period's width point is due again.
            widthArmed = true;
            RestartCorrection(fraction);
            load();
        }
        else if (p == 0.0f && !armed)
        {
            store();
            Latch();
            widthArmed = true;
            RestartCorrection(0.0f);
            load();
        }
        else if (p >= 1.0f)
        {
            store();
            Latch();
            phase -= 1.0f;
            widthArmed = true;
            const float fraction = Wrapped(phase / increment);
            WrapCorrection(fraction);
            if (isSyncMaster)
                syncList.Add({ i, fraction });
            load();
        }
        else if (p >= w && armed)
        {
            store();
            widthArmed = false;
            WidthCorrection(Wrapped((phase - width) / increment));
            load();
        }

        float value = 0.0f;
        if constexpr (W == BlepWaveform::saw)
            value = p < w ? 0.5f * p / w - 0.5f : 0.5f * (p - w) / (1.0f - w);
        else if constexpr (W == BlepWaveform::square)
            value = p < w ? 0.5f : -0.5f;
        else if constexpr (W == BlepWaveform::triangle)
            value = p < w ? p / w - 0.5f : 0.5f - (p - w) / (1.0f - w);
        else if constexpr (W == BlepWaveform::sine)
            value = p < w ? 0.5f * std::cos(kPi * p / w) : 0.5f * std::cos(kPi + kPi * (p - w) / (1.0f - w));
        else if constexpr (W == BlepWaveform::noise)
        {
            value = static_cast<float>(static_cast<std::int32_t>(b)) * 0x1.0p-32f;
            a ^= b;
            b += a;
        }
        last = value;
        pending[(start + delaySamples) & kPendingMask] += sign * value;
        p += inc;
        const std::uint32_t slot = start & kPendingMask;
        out[i] = pending[slot];
        pending[slot] = 0.0f;
        start = (start + 1) & kPendingMask;
    }
    store();
}

} // namespace qel
