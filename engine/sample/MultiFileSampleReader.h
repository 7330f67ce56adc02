#pragma once

#include "engine/sample/SampleReader.h"
#include "vfs/Path.h"

#include <memory>
#include <vector>

namespace qel
{

/** One sample made of several part files, opened through their paths and presented with the
    channels of all parts side by side (part 0's channels first). Volumes make it for file names
    that begin with "*": in the folder "kits", "*L.wav*R.wav" names "kits/L.wav" and "kits/R.wav".

    Parts are usually mono files, one per channel; parts of several channels are taken whole. The
    parts must share one sample rate; a shorter part reads as silence after its end. The metadata
    (tempo, meter, instrument, loop) are those of the first part. Bits per sample are the parts'
    common depth, or 32-bit float when they differ.

    The stereo-pair flag is set for exactly two parts whose names carry the left and right speaker
    tags ("piano.L.wav" and "piano.R.wav"; "_L", "-L" and " L" count too) and that hold four
    channels in all: a true-stereo impulse.

    Thread safety: as SampleReader.
*/
class MultiFileSampleReader final : public SampleReader
{
public:
    /** Opens every part. Throws SampleException when a part cannot be opened or the parts do not
        fit together. An empty list gives a sample without channels. Parts opened through paths
        always own their streams; ownsStreams is kept for the callers that pass it. */
    MultiFileSampleReader(const String& name, const std::vector<Path>& parts, bool ownsStreams = true);
    ~MultiFileSampleReader() override;

    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination) override;
    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, std::int16_t* destination) override;
    /** Rests every channel's reader. */
    void Rest() noexcept override;

    /** True when the two names carry the left and the right speaker tag, in either order. */
    static bool AreLeftAndRight(const String& first, const String& second);

private:
    template <typename T>
    std::uint32_t Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination);

    std::vector<std::unique_ptr<SampleReader>> readers;
    std::vector<float> floatScratch;
    std::vector<std::int16_t> shortScratch;
};

} // namespace qel
