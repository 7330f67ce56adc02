#pragma once

#include "engine/sample/SampleProperties.h"

#include <cstdint>

namespace qel
{

/** The sound of one sample file, held in memory (MemorySample) or streamed from disk, with the
    properties read from its file.

    Thread safety: the properties are written on the loading or message thread while no audio
    thread reads the sample (the SampleRef's data lock); reads of the format fields are safe on any
    thread once the sample is published.
*/
class Sample
{
public:
    /** An edit of a sample's frames, as the modification signal of SampleRef reports it. */
    struct SampleModification
    {
        /** True when frames were inserted or removed (false: values changed in place). */
        bool framesChanged = false;
        /** First frame of the edit. */
        std::uint32_t startFrame = 0;
        /** Frames inserted, removed or changed. */
        std::uint32_t frameCount = 0;
        /** The sample's frame count after the edit. */
        std::uint32_t newFrameCount = 0;
        /** True for an insertion, false for a removal. */
        bool inserted = false;

        [[nodiscard]] bool operator==(const SampleModification& other) const noexcept = default;
    };

    virtual ~Sample() = default;

    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    [[nodiscard]] const SampleProperties& GetProperties() const noexcept { return properties; }
    /** For metadata edits. The format fields (channels, frames, rate, bits) describe the data and
        must not be changed through this. */
    [[nodiscard]] SampleProperties& GetMutableProperties() noexcept { return properties; }

    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return properties.GetChannelCount(); }
    [[nodiscard]] std::uint32_t GetFrameCount() const noexcept { return properties.GetFrameCount(); }
    [[nodiscard]] float GetSampleRate() const noexcept { return properties.GetSampleRate(); }

    /** Memory this sample holds, in megabytes. Any thread. */
    [[nodiscard]] virtual double GetMemoryUsageMB() const noexcept = 0;

protected:
    explicit Sample(SampleProperties sampleProperties) : properties(std::move(sampleProperties)) {}

    SampleProperties properties;
};

} // namespace qel
