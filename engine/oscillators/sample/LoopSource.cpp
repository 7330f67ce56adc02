/*
 * Gives loop analysis one view of a decoded sample: the constructor fills the marker, meter and
 * loop-data members once, while rate, size and values are read through the sample pointer on each
 * call. Without a sample, each getter answers zero.
 */
#include "engine/oscillators/sample/LoopSource.h"

#include "engine/sample/MemorySample.h"

namespace qel::LooperScooper
{

LoopSource::LoopSource(const MemorySample* memorySample) : sample(memorySample)
{
    if (sample == nullptr)
        return;
    const SampleProperties& properties = sample->GetProperties();
    fileMarkers = properties.GetSliceMarkers();
    loopData = properties.GetLoopData();
    const SampleProperties::Meter& meter = properties.GetMeter();
    if ((meter.bars != 0 || meter.beats != 0) && meter.numerator != 0)
    {
        // Whole bars become beats: 2 bars and 1 beat with numerator 4 give 9. When the guard
        // fails, all three optionals stay empty.
        totalBeats = meter.beats + meter.bars * meter.numerator;
        beatsPerBar = meter.numerator;
        noteValue = meter.denominator;
    }
}

float LoopSource::GetSampleRate() const noexcept
{
    return sample != nullptr ? sample->GetSampleRate() : 0.0f;
}

std::uint32_t LoopSource::GetChannelCount() const noexcept
{
    return sample != nullptr ? sample->GetBufferChannels() : 0;
}

std::uint32_t LoopSource::GetFrameCount() const noexcept
{
    return sample != nullptr ? sample->GetBufferFrames() : 0;
}

float LoopSource::GetValue(std::uint32_t channel, std::uint32_t frame) const noexcept
{
    if (sample == nullptr || channel >= GetChannelCount() || frame >= GetFrameCount())
        return 0.0f;
    // Channels are interleaved: frame 10, channel 1 of stereo is value 21. Widening before the
    // multiplication keeps long samples from overflowing 32 bits.
    const std::size_t index = static_cast<std::size_t>(frame) * GetChannelCount() + channel;
    if (sample->HoldsInt16())
        return static_cast<float>(static_cast<const std::int16_t*>(sample->GetFirstFrame())[index]) * (1.0f / 32768.0f);
    return static_cast<const float*>(sample->GetFirstFrame())[index];
}

} // namespace qel::LooperScooper
