/*
 * Refuses every construction with an exception, so the ReadFrames overrides, which deliver no
 * frames, only complete the interface.
 */
#include "engine/sample/Qel1SampleReader.h"

#include "engine/sample/SampleException.h"

namespace qel
{

Qel1SampleReader::Qel1SampleReader(const String& fileName, InputStream* stream, std::int64_t, bool ownsStream)
    : ownedStream(ownsStream ? stream : nullptr)
{
    properties.SetName(FileNameOf(fileName));
    properties.SetFilePath(fileName);
    properties.SetFileFormat(SampleProperties::FileFormat::Legacy);
    // The destructor body does not run after this throw, but the members already built are
    // destroyed, which frees an owned stream.
    throw SampleException::ForFile(fileName, "samples of legacy banks are not supported");
}

Qel1SampleReader::~Qel1SampleReader() = default;

std::uint32_t Qel1SampleReader::ReadFrames(std::uint32_t, std::uint32_t, float*)
{
    return 0;
}

std::uint32_t Qel1SampleReader::ReadFrames(std::uint32_t, std::uint32_t, std::int16_t*)
{
    return 0;
}

} // namespace qel
