#pragma once

#include "engine/sample/Sample.h"
#include "engine/sample/SampleAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

/** A sample held in memory as interleaved frames: C values per frame for C channels, signed 16-bit
    when the properties' bits per sample is 16, else 32-bit float (MemorySampleImpl<short> and
    MemorySampleImpl<float>).

    The buffer holds C x (frames + 3) values: one guard frame before frame 0 (frame k of channel c
    is element C x (k + 1) + c) and two after the last frame, so that the interpolating readers may
    look one frame back and two ahead at both ends. The guard frames after the end hold the first
    frames of the loop when a forward loop ends at the last frame (the reader then runs on into the
    loop); all guard frames are zero otherwise.

    The memory sample also keeps weak references to the analyses made of it: the loop slicer's Loop
    and the time-stretch analysis, which the sample writer stores as the file's "Vave" chunk.

    Thread safety: filled and changed on the loading or message thread; the read operations are for
    any thread, the audio thread included, while the owner (the SampleRef's data lock) keeps writers
    away.
*/
class MemorySample : public Sample
{
public:
    /** A zero-filled memory sample of the shape the properties give (element type from their bits
        per sample). Loading thread; throws std::bad_alloc when memory runs out. */
    static std::unique_ptr<MemorySample> Create(const SampleProperties& properties);

    /** True when the values are signed 16-bit, false for 32-bit float. */
    [[nodiscard]] virtual bool HoldsInt16() const noexcept = 0;

    /** Copies frameCount interleaved frames from startFrame on as floats (16-bit values times
        2^-15) into destination, which holds frameCount x channel count floats. Frames beyond the
        last frame read as zeros. Audio thread: no allocation, no locks. */
    virtual void ReadFrames(std::uint32_t startFrame, float* destination, std::uint32_t frameCount) const noexcept = 0;

    /** The first real frame (after the leading guard frame), as the players read it: short or
        float values depending on HoldsInt16. Any thread. */
    [[nodiscard]] virtual const void* GetFirstFrame() const noexcept = 0;
    [[nodiscard]] virtual void* GetFirstFrame() noexcept = 0;

    /** Sets the guard frames after the data from the loop of the properties' playback options.
        Call after the frames or the loop changed. Loading or message thread, no allocation. */
    virtual void UpdateGuardFrames() noexcept = 0;

    /** Frames and channels of the buffer itself (the properties are not consulted). */
    [[nodiscard]] std::uint32_t GetBufferChannels() const noexcept { return channels; }
    [[nodiscard]] std::uint32_t GetBufferFrames() const noexcept { return frames; }

    /** The loop slicer's analysis attached to this sample; null when none or no longer alive. */
    [[nodiscard]] std::shared_ptr<SampleAnalysis> GetAttachedLoop() const { return attachedLoop.lock(); }
    void SetAttachedLoop(const std::weak_ptr<SampleAnalysis>& loop) { attachedLoop = loop; }

    /** The time-stretch analysis of this sample; null when none or no longer alive. */
    [[nodiscard]] std::shared_ptr<SampleAnalysis> GetStretchAnalysis() const { return stretchAnalysis.lock(); }
    void SetStretchAnalysis(const std::weak_ptr<SampleAnalysis>& analysis) { stretchAnalysis = analysis; }

    [[nodiscard]] double GetMemoryUsageMB() const noexcept override;

protected:
    MemorySample(SampleProperties sampleProperties, std::size_t bytesPerValue);

    [[nodiscard]] std::size_t GetValueCount() const noexcept
    {
        return static_cast<std::size_t>(channels) * (static_cast<std::size_t>(frames) + 3);
    }

    const std::uint32_t channels;
    const std::uint32_t frames;

private:
    std::size_t valueBytes;
    std::weak_ptr<SampleAnalysis> attachedLoop;
    std::weak_ptr<SampleAnalysis> stretchAnalysis;
};

} // namespace qel
