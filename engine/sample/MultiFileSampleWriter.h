#pragma once

#include "engine/sample/SampleWriter.h"
#include "vfs/Path.h"

#include <memory>
#include <vector>

namespace qel
{

/** Writes one sample as several part files, one per component path: the channels are shared out
    evenly in order (one each for as many parts as channels; two each for four channels over two
    parts). Each part is a WAV file, or AIFF when its path ends in ".aif" or ".aiff", with the
    header of the sample and the part's channel count. The part files' streams are opened by
    WriteHeader and closed by Finish (or the destructor).

    Thread safety: as SampleWriter.
*/
class MultiFileSampleWriter final : public SampleWriter
{
public:
    explicit MultiFileSampleWriter(std::vector<Path> componentPaths, const Options& options = {});
    ~MultiFileSampleWriter() override;

    /** False when the channels cannot be shared out evenly or a part cannot be opened. */
    bool WriteHeader(const SampleProperties& properties) override;
    bool WriteFrames(const float* values, std::uint64_t count, std::uint64_t valuesWritten) override;
    bool WriteFrames(const std::int16_t* values, std::uint64_t count, std::uint64_t valuesWritten) override;
    bool SetStretchData(std::vector<std::uint8_t> bytes) override;
    bool Finish() override;

private:
    struct Part
    {
        std::unique_ptr<OutputStream> stream;
        std::unique_ptr<SampleWriter> writer;
    };

    template <typename T>
    bool Write(const T* values, std::uint64_t count);

    std::vector<Path> paths;
    Options options;
    std::vector<Part> parts;
    std::uint32_t channels = 0;
    std::uint32_t channelsPerPart = 0;
    std::uint64_t valuesTaken = 0;
    bool ok = true;
    bool finished = false;
    std::vector<float> floatScratch;
    std::vector<std::int16_t> shortScratch;
};

} // namespace qel
