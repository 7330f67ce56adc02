#pragma once

#include "engine/sample/SampleReader.h"

#include <memory>

namespace qel
{

/** Reader of one sample stored in a version-1 legacy bank, starting at its data position in the
    bank's stream. The layout of those samples is not known to this system yet, so construction
    raises SampleException with that reason (deleting an owned stream); the legacy volume turns it
    into "no reader".

    Thread safety: as SampleReader.
*/
class Qel1SampleReader final : public SampleReader
{
public:
    Qel1SampleReader(const String& fileName, InputStream* stream, std::int64_t dataPosition, bool ownsStream);
    ~Qel1SampleReader() override;

    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination) override;
    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, std::int16_t* destination) override;

private:
    std::unique_ptr<InputStream> ownedStream;
};

} // namespace qel
