/*
 * Converts the built-in 16-bit recordings from 44.1 kHz to float tables at the element's rate.
 * Build turns the two rates into one step and sends the dust, the scratches and the electrical
 * loop through the linear resamplers, while the mechanical loop is copied or handed to
 * ResampleSignal. The linear resamplers write into buffers sized beforehand with
 * LinearResampleLength and return how much they wrote, and Build trims the tables to that count.
 */
#include "effects/drive/VinylNoiseTables.h"

#include "dsp/ResampleSignal.h"

#include <cmath>

namespace qel
{

namespace
{
constexpr double kInt16Scale = 1.0 / 32768.0;

[[nodiscard]] float Scaled(std::int16_t value) noexcept
{
    return static_cast<float>(static_cast<double>(value) * kInt16Scale);
}

[[nodiscard]] float Fraction(double position) noexcept
{
    return static_cast<float>(position - std::floor(position));
}
} // namespace

std::uint32_t LinearResampleLength(std::int32_t count, float step) noexcept
{
    // The negated test refuses a NaN step along with zero and negative ones.
    if (count < 1 || ! (step > 0.0f))
        return 0;
    // For 5 values at step 1.5 this gives 4 / 1.5, cut to 2, while the resampler reads at 0, 1.5
    // and 3 and writes 3, so callers must add room.
    return static_cast<std::uint32_t>(static_cast<float>(count - 1) / step);
}

std::uint32_t ResampleInt16Linear(std::int32_t count, const std::int16_t* source, float* destination, float step) noexcept
{
    if (count < 2 || ! (step > 0.0f))
        return 0;
    std::uint32_t written = 0;
    double position = 0.0;
    // k is the whole part of position, so k + 1 stays within count - 1 and the read of the next
    // sample never leaves the source.
    for (std::int64_t k = 0; k < count - 1; k = static_cast<std::int64_t>(std::floor(position)))
    {
        const float a = Scaled(source[k]);
        const float b = Scaled(source[k + 1]);
        destination[written++] = std::fma(b - a, Fraction(position), a);
        position += static_cast<double>(step);
    }
    return written;
}

std::uint32_t ResampleInt16StereoLinear(std::int32_t count, const std::int16_t* source, float* left, float* right,
                                        float step) noexcept
{
    // An odd last value has no partner and drops out here.
    const std::int32_t frames = count / 2;
    if (frames < 2 || ! (step > 0.0f))
        return 0;
    std::uint32_t written = 0;
    double position = 0.0;
    for (std::int64_t k = 0; k < frames - 1; k = static_cast<std::int64_t>(std::floor(position)))
    {
        const float f = Fraction(position);
        const float l0 = Scaled(source[2 * k]);
        const float l1 = Scaled(source[2 * k + 2]);
        const float r0 = Scaled(source[2 * k + 1]);
        const float r1 = Scaled(source[2 * k + 3]);
        left[written] = std::fma(l1 - l0, f, l0);
        right[written] = std::fma(r1 - r0, f, r0);
        ++written;
        position += static_cast<double>(step);
    }
    return written;
}

void VinylNoiseTables::Build(float sampleRate)
{
    // A zero, negative or NaN rate keeps the tables as they were.
    if (! (sampleRate > 0.0f))
        return;
    const float step = 44100.0f / sampleRate;
    const auto linear = [step](const VinylNoiseSource& source, std::vector<float>& table)
    {
        table.assign(LinearResampleLength(source.sampleCount, step) + 5, 0.0f);
        // The argument fills the table before resize cuts it to the samples written.
        table.resize(ResampleInt16Linear(source.sampleCount, source.data, table.data(), step));
    };
    for (int d = 0; d < kVinylDustCount; ++d)
        linear(kVinylRecordings[d], tables[static_cast<std::size_t>(d)]);
    for (int s = 0; s < kVinylScratchCount; ++s)
    {
        const VinylNoiseSource& source = kVinylRecordings[kVinylFirstScratch + s];
        auto& left = tables[static_cast<std::size_t>(kFirstScratch + 2 * s)];
        auto& right = tables[static_cast<std::size_t>(kFirstScratch + 2 * s + 1)];
        const std::uint32_t room = LinearResampleLength(source.sampleCount / 2, step) + 5;
        left.assign(room, 0.0f);
        right.assign(room, 0.0f);
        const std::uint32_t frames = ResampleInt16StereoLinear(source.sampleCount, source.data, left.data(), right.data(), step);
        left.resize(frames);
        right.resize(frames);
    }

    const VinylNoiseSource& mechanical = kVinylRecordings[kVinylMechanical];
    auto& loop = tables[kMechanical];
    // At the recording's own rate a plain copy keeps every sample; the linear path would drop the
    // last one even at step 1.
    if (sampleRate == 44100.0f)
    {
        loop.resize(static_cast<std::size_t>(mechanical.sampleCount));
        for (std::int32_t i = 0; i < mechanical.sampleCount; ++i)
            loop[static_cast<std::size_t>(i)] = Scaled(mechanical.data[i]);
    }
    else
    {
        std::vector<float> floats(static_cast<std::size_t>(mechanical.sampleCount));
        for (std::int32_t i = 0; i < mechanical.sampleCount; ++i)
            floats[static_cast<std::size_t>(i)] = Scaled(mechanical.data[i]);
        ResampleSignal(44100u, static_cast<std::uint32_t>(sampleRate), static_cast<std::uint32_t>(floats.size()),
                       floats.data(), loop);
    }
    linear(kVinylRecordings[kVinylElectrical], tables[kElectrical]);
}

} // namespace qel
