#include "engine/synth/SamplingJob.h"

namespace qel
{

SamplingJob::SamplingJob(const String& filePath, std::unique_ptr<OutputStream> output,
                         std::unique_ptr<SampleWriter> sampleWriter, float startThreshold, std::int32_t fadeFrames)
    : path(filePath), stream(std::move(output)), writer(std::move(sampleWriter)), threshold(startThreshold),
      fadeLength(fadeFrames < 0 ? 0 : fadeFrames)
{
}

std::unique_ptr<SamplingJob> SamplingJob::Create(const String& filePath, std::unique_ptr<OutputStream> stream,
                                                 std::int32_t format, std::uint32_t channels, float sampleRate,
                                                 float threshold, std::int32_t fadeFrames)
{
    std::unique_ptr<SampleWriter> writer = SampleWriter::Create(stream.get(), format);
    if (writer == nullptr)
        return nullptr;
    SampleProperties header;
    header.SetChannelCount(channels);
    header.SetSampleRate(sampleRate);
    header.SetBitsPerSample(32);
    header.SetFloatingPoint(true);
    if (! writer->WriteHeader(header))
        return nullptr;
    return std::make_unique<SamplingJob>(filePath, std::move(stream), std::move(writer), threshold, fadeFrames);
}

SamplingJob::~SamplingJob()
{
    // The writer goes before its stream: it completes the header sizes through it.
    if (writer != nullptr)
        writer->Finish();
    writer.reset();
    if (stream != nullptr)
        stream->Flush();
}

void SamplingJob::FadeIn(float* values, std::uint32_t channels, std::uint32_t frames) noexcept
{
    for (std::uint32_t f = 0; f < frames && fadePosition < fadeLength; ++f, ++fadePosition)
    {
        const float gain = static_cast<float>(fadePosition) / static_cast<float>(fadeLength);
        for (std::uint32_t c = 0; c < channels; ++c)
            values[f * channels + c] *= gain;
    }
}

bool SamplingJob::Feed(const float* interleaved, std::uint32_t channels, std::uint32_t frames)
{
    std::uint32_t first = 0;
    bool started = false;
    if (! IsTriggered())
    {
        // The earliest frame where any channel reaches the threshold; nothing before it is kept.
        first = frames;
        for (std::uint32_t f = 0; f < frames && first == frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                if (interleaved[f * channels + c] >= threshold)
                {
                    first = f;
                    break;
                }
        if (first == frames)
            return false;
        started = true;
    }

    const float* values = interleaved + static_cast<std::size_t>(first) * channels;
    const std::uint32_t count = frames - first;
    const std::uint64_t n = static_cast<std::uint64_t>(count) * channels;
    if (fadePosition < fadeLength)
    {
        faded.assign(values, values + n);
        FadeIn(faded.data(), channels, count);
        values = faded.data();
    }
    if (writer != nullptr)
        writer->WriteFrames(values, n, valuesWritten);
    valuesWritten += n;
    framesWritten.fetch_add(count, std::memory_order_release);
    if (started)
        triggered.store(true, std::memory_order_release);
    return started;
}

} // namespace qel
