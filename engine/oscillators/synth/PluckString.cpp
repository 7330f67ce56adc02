#include "engine/oscillators/synth/PluckString.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace
{

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

} // namespace

std::uint32_t PluckStringModel::LineLength(float rate) noexcept
{
    const auto needed = static_cast<std::uint32_t>(std::ceil(rate * longestPeriodSeconds));
    std::uint32_t length = 1;
    while (length < needed)
        length <<= 1;
    return length;
}

std::size_t PluckStringModel::MemoryFloats(float rate) noexcept
{
    return 2 * static_cast<std::size_t>(LineLength(rate)) + 2 * static_cast<std::size_t>(pickLineLength);
}

float PluckStringModel::LongestPeriod(float rate) noexcept
{
    return std::ceil(rate * longestPeriodSeconds) - 1.0f;
}

void PluckStringModel::AttachMemory(float* memory, float rate) noexcept
{
    sampleRate = rate;
    if (memory == nullptr)
    {
        strings[0].line = strings[1].line = nullptr;
        pickLines[0] = pickLines[1] = nullptr;
        lineMask = 0;
        return;
    }
    const std::uint32_t length = LineLength(rate);
    std::fill(memory, memory + MemoryFloats(rate), 0.0f);
    strings[0].line = memory;
    strings[1].line = memory + length;
    pickLines[0] = memory + 2 * static_cast<std::size_t>(length);
    pickLines[1] = pickLines[0] + pickLineLength;
    lineMask = length - 1;
}

void PluckStringModel::SetFrequency(float hz) noexcept
{
    const float longest = LongestPeriod(sampleRate);
    period = hz > 0.0f ? std::min(longest, sampleRate / hz) : longest;
}

void PluckStringModel::UpdateDelays(bool immediate) noexcept
{
    const int length = immediate ? 0 : glideSamples;
    const float second = period * std::exp2(-(detune + 100.0f * static_cast<float>(stringCoarseTune)) / 1200.0f);
    const float filterDelay = decayType == 1 ? 0.5f : decayType == 2 ? 1.0f : 0.0f;
    for (int s = 0; s < 2; ++s)
    {
        const float q = s == 0 ? period : second;
        const float w = q > 0.0f ? twoPi / q : 0.0f;
        const float d = AllpassPhaseDelay(-inharmonicity, w) + filterDelay;
        const float whole = std::trunc(q - d - 1.0f + 0.5f);
        strings[s].integerDelay.SetTarget(length, whole);
        strings[s].fraction.SetTarget(length, (q - d) - whole);
    }
}

void PluckStringModel::Begin(float levelDb) noexcept
{
    released = false;
    pickDelay = static_cast<std::int32_t>(std::floor(pickPosition * period + 0.5f));
    const float f0 = std::min(period > 0.0f ? 1.0f / period : 0.5f, 0.499f);
    const float highpass = static_cast<float>(OnePoleCoefficient(0.25 / static_cast<double>(period)));
    const float lowpass = static_cast<float>(OnePoleCoefficient(static_cast<double>(excitationCutoff / sampleRate)));
    for (int c = 0; c < 2; ++c)
    {
        toneFilters[c].SetCoefficients(DesignFirstOrderShelf(f0, 1.0, std::pow(10.0, levelDb / 20.0)));
        toneFilters[c].Reset();
        excitationHighpass[c].Clear();
        excitationHighpass[c].SetCoefficient(highpass);
        excitationLowpass[c].Clear();
        excitationLowpass[c].SetCoefficient(lowpass);
    }
    writeIndex = static_cast<std::int32_t>(period);
    excitationCounter = 0;
    const float dcPole = std::exp(-twoPi * 10.0f / sampleRate);
    for (PluckWaveguide& string : strings)
    {
        string.loopState = 0.0f;
        string.twoTap = string.threeTap1 = string.threeTap2 = 0.0f;
        string.tuning.Reset();
        string.dispersion.Reset();
        string.dcCoefficient = dcPole;
        string.dcState = 0.0f;
    }
    bridge1 = bridge2 = 0.0f;
    UpdateDelays(true);
    decayTime.Init(decay);
}

void PluckStringModel::Release() noexcept
{
    released = true;
    RetargetDecay();
}

void PluckStringModel::RetargetDecay() noexcept
{
    decayTime.SetTarget(static_cast<int>(static_cast<unsigned>(sampleRate * 0.1f)), released ? release : decay);
}

float PluckStringModel::NextExcitation() noexcept
{
    float v = 0.0f;
    const auto c = static_cast<float>(excitationCounter);
    if (excitationLength > c)
    {
        v = synthVolume * (0.5f - 0.5f * std::cos(twoPi * c / excitationLength));
        ++excitationCounter;
    }
    if (noiseVolume > 0.0f && (sustained || excitationCounter < static_cast<std::uint32_t>(period)))
    {
        ++excitationCounter;
        v += (random.NextU32() >> 31) != 0 ? noiseVolume : -noiseVolume;
    }
    return v;
}

void PluckStringModel::RenderStrings(float* const* channels, std::uint32_t m, std::uint32_t excitationChannels,
                                     std::uint32_t outputChannels) noexcept
{
    if (! HasMemory())
        return;

    // Per-chunk values.
    const float tau = period / sampleRate;
    const float decaySeconds = decayTime.GetValue();
    decayTime.Advance(static_cast<int>(m));
    const float g = std::pow(10.0f, -3.0f * tau / decaySeconds);
    const float loss = 6000.0f * (1.0f - brightness) * tau + hfBridgeLoss;
    const float h = std::pow(10.0f, -loss / 20.0f);
    const float f = std::min(decayFreqHigh / sampleRate, 0.499f);
    FirstOrderCoeffs loop;
    if (decayType == 0)
    {
        const auto a = static_cast<float>(PoleFromDecay(-loss, f));
        loop = {1.0f - a, 0.0f, -a};
    }
    else if (decayType == 3)
    {
        loop = DesignFirstOrderShelf(f, 1.0, h);
    }
    for (PluckWaveguide& string : strings)
    {
        string.loopCoeffs = loop;
        string.dispersion.SetCoefficient(-inharmonicity);
    }
    const float ks = -std::log(g) / std::log(3.0f);
    const float longest = std::min(period, 0.01f * sampleRate);
    excitationLength = longest * std::pow(0.0001f * sampleRate / longest, excitationBrightness);

    // Excitation, then its conditioning.
    const std::uint32_t e = std::clamp(excitationChannels, 1u, 2u);
    const float shapePower = std::exp2(4.0f * shape);
    for (std::uint32_t j = 0; j < m; ++j)
    {
        float v = NextExcitation();
        if (shape != 0.0f)
            v = std::copysign(std::pow(std::abs(v), shapePower), v > 0.0f ? 1.0f : -1.0f);
        for (std::uint32_t c = 0; c < e; ++c)
            channels[c][j] += v;
    }
    for (std::uint32_t c = 0; c < e; ++c)
    {
        float* const x = channels[c];
        excitationLowpass[c].ProcessLowpass(x, m);
        excitationHighpass[c].ProcessHighpass(x, m);
        if (pickFilterEnabled)
        {
            float* const line = pickLines[c];
            std::int32_t& i = pickIndex[c];
            for (std::uint32_t j = 0; j < m; ++j)
            {
                const float in = x[j];
                x[j] = in - pickDepth * line[static_cast<std::uint32_t>(i - pickDelay) & (pickLineLength - 1)];
                line[i] = in;
                i = (i + 1) & static_cast<std::int32_t>(pickLineLength - 1);
            }
        }
        toneFilters[c].Process(x, m);
    }

    // Strings.
    const float theta = couplingMode == 6 ? twoPi * coupling * period / sampleRate : twoPi * coupling;
    const float cosTheta = std::cos(theta);
    const float sinTheta = std::sin(theta);
    const int count = numStrings == 1 || numStrings == 2 ? numStrings : 0;
    const float c = coupling;
    for (std::uint32_t j = 0; j < m; ++j)
    {
        float o[2] = {0.0f, 0.0f};
        for (int s = 0; s < count; ++s)
        {
            PluckWaveguide& string = strings[s];
            const float n = string.integerDelay.GetValue();
            const float d = string.fraction.GetValue();
            string.integerDelay.Advance(1);
            string.fraction.Advance(1);
            const auto k = static_cast<std::int32_t>(n);
            const float t = n - static_cast<float>(k);
            const float* const line = string.line;
            const float a0 = line[static_cast<std::uint32_t>(writeIndex - k) & lineMask];
            const float a1 = line[static_cast<std::uint32_t>(writeIndex - k - 1) & lineMask];
            float x = a0 + (a1 - a0) * t;
            if (harmonicRatio >= 1.01f)
            {
                const auto tap = static_cast<std::int32_t>(std::floor(static_cast<float>(k) / harmonicRatio + 0.5f));
                x = (x + harmonicDamp * line[static_cast<std::uint32_t>(writeIndex - tap) & lineMask]) /
                    (harmonicDamp + 1.0f);
            }
            float y = 0.0f;
            if (decayType == 1)
            {
                y = 0.5f * (x + string.twoTap);
                string.twoTap = x;
            }
            else if (decayType == 2)
            {
                y = 0.5f * (1.0f + h) * string.threeTap1 + 0.25f * (1.0f - h) * (x + string.threeTap2);
                string.threeTap2 = string.threeTap1;
                string.threeTap1 = x;
            }
            else
            {
                y = string.loopCoeffs.b0 * x + string.loopState;
                string.loopState = string.loopCoeffs.b1 * x - string.loopCoeffs.a1 * y;
            }
            y *= g;
            // Stretching skips the loop filter on some samples, never the loop gain.
            if (stretch && random.NextUnit() < stretchProb)
                y = x * g;
            string.tuning.SetCoefficient((1.0f - d) / (1.0f + d));
            o[s] = string.dispersion.Tick(string.tuning.Tick(y));
        }

        const float e1 = channels[0][j];
        const float e2 = e > 1 ? channels[1][j] : e1;
        // The DC blocker filters what leaves the loop, not the loop itself: inside, its phase lead
        // at low notes would tune the fundamental sharp and leave the partials behind.
        const auto block = [](PluckWaveguide& string, float v)
        {
            string.dcState += (1.0f - string.dcCoefficient) * (v - string.dcState);
            return v - string.dcState;
        };
        if (count == 1)
        {
            const float loopValue = o[0] + e1;
            const float v = block(strings[0], loopValue);
            strings[0].line[writeIndex] = loopValue;
            channels[0][j] = v;
            if (outputChannels > 1)
                channels[1][j] = v;
        }
        else if (count == 2)
        {
            float m1 = o[0];
            float m2 = o[1];
            switch (couplingMode)
            {
                case 4:
                    m1 = o[0] + 0.5f * (e1 + e2);
                    m2 = o[1] + ks * o[0];
                    break;
                case 5:
                {
                    const float b = 0.5f * (o[0] + o[1]);
                    const float q = b + 0.5f * (c - 2.0f) * bridge1 - 0.25f * c * (b + bridge2);
                    bridge2 = bridge1;
                    bridge1 = b;
                    m1 = o[0] - q + e1;
                    m2 = o[1] - q + e2;
                    break;
                }
                case 6:
                case 7:
                    m1 = cosTheta * o[0] + sinTheta * o[1] + 0.5f * (e1 + e2);
                    m2 = cosTheta * o[1] - sinTheta * o[0] + 0.5f * (e1 - e2);
                    break;
                default:
                    break;
            }
            const float y1 = block(strings[0], m1);
            const float y2 = block(strings[1], m2);
            strings[0].line[writeIndex] = m1;
            strings[1].line[writeIndex] = m2;
            if (outputChannels > 1)
            {
                if (couplingMode == 4)
                {
                    channels[0][j] = y1 + c * (y2 - y1);
                    channels[1][j] = c * (y1 + y2) - y1;
                }
                else if (couplingMode == 6 || couplingMode == 7)
                {
                    channels[0][j] = y1 + y2;
                    channels[1][j] = y1 - y2;
                }
                else
                {
                    channels[0][j] = y1;
                    channels[1][j] = y2;
                }
            }
            else
            {
                channels[0][j] = couplingMode == 4 ? y1 + c * (y2 - y1) : 0.5f * (y1 + y2);
            }
        }
        writeIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(writeIndex + 1) & lineMask);
    }
}

} // namespace qel
