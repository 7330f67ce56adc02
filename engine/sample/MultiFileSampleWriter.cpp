/*
 * Deals interleaved values out to one writer and stream per path. WriteHeader comes first: it
 * works out the channel split and fills the list of parts that the other calls walk. Both
 * WriteFrames overloads share the Write template, which keeps its place in the interleaving in
 * valuesTaken. Once WriteHeader, Write or Finish fails, ok stays false and further frames are
 * refused.
 */
#include "engine/sample/MultiFileSampleWriter.h"

namespace qel
{

namespace
{
bool IsAiffPath(const Path& path)
{
    const String extension = path.GetExtension().ToLower();
    return extension == ".aif" || extension == ".aiff";
}

template <typename T>
std::vector<T>& WriterScratchFor(std::vector<float>& floats, std::vector<std::int16_t>& shorts)
{
    if constexpr (std::is_same_v<T, float>)
        return floats;
    else
        return shorts;
}
} // namespace

MultiFileSampleWriter::MultiFileSampleWriter(std::vector<Path> componentPaths, const Options& writerOptions)
    : paths(std::move(componentPaths)), options(writerOptions)
{
}

MultiFileSampleWriter::~MultiFileSampleWriter() = default;

bool MultiFileSampleWriter::WriteHeader(const SampleProperties& properties)
{
    channels = properties.GetChannelCount();
    // The empty test must precede the modulo, which would otherwise divide by zero. Filled parts
    // mean a second call, which fails too.
    if (! parts.empty() || paths.empty() || channels == 0 || channels % paths.size() != 0)
        return ok = false;
    channelsPerPart = channels / static_cast<std::uint32_t>(paths.size());

    SampleProperties partProperties = properties;
    partProperties.SetChannelCount(channelsPerPart);
    partProperties.SetStereoPair(false);
    for (const Path& path : paths)
    {
        Part part;
        part.stream = path.CreateOutputStream();
        if (part.stream == nullptr)
            return ok = false;
        part.writer = Create(part.stream.get(), IsAiffPath(path) ? aiffFormat : wavFormat, options);
        if (part.writer == nullptr || ! part.writer->WriteHeader(partProperties))
            return ok = false;
        parts.push_back(std::move(part));
    }
    return true;
}

bool MultiFileSampleWriter::SetStretchData(std::vector<std::uint8_t> bytes)
{
    bool all = ! parts.empty();
    // The call stands before && so that a refusal by one part does not keep the data from the
    // rest.
    for (Part& part : parts)
        all = part.writer->SetStretchData(bytes) && all;
    return all;
}

template <typename T>
bool MultiFileSampleWriter::Write(const T* values, std::uint64_t count)
{
    if (! ok || finished || parts.empty())
        return false;
    std::vector<T>& scratch = WriterScratchFor<T>(floatScratch, shortScratch);
    for (std::size_t p = 0; p < parts.size() && ok; ++p)
    {
        scratch.clear();
        for (std::uint64_t i = 0; i < count; ++i)
        {
            // Counting from valuesTaken lets a call begin or end inside a frame. With 4 channels
            // over 2 parts and 6 values taken, the next value is channel 2 and goes to part 1.
            const std::uint64_t channel = (valuesTaken + i) % channels;
            if (channel / channelsPerPart == p)
                scratch.push_back(values[i]);
        }
        ok = parts[p].writer->WriteFrames(scratch.data(), scratch.size(), 0);
    }
    valuesTaken += count;
    return ok;
}

bool MultiFileSampleWriter::WriteFrames(const float* values, std::uint64_t count, std::uint64_t)
{
    return Write(values, count);
}

bool MultiFileSampleWriter::WriteFrames(const std::int16_t* values, std::uint64_t count, std::uint64_t)
{
    return Write(values, count);
}

bool MultiFileSampleWriter::Finish()
{
    if (finished)
        return ok;
    finished = true;
    if (parts.empty())
        return ok = false;
    for (Part& part : parts)
    {
        // The writer holds a raw pointer to the stream, so it finishes and goes first.
        ok = part.writer->Finish() && ok;
        part.writer.reset();
        part.stream.reset(); // closes the file
    }
    return ok;
}

} // namespace qel
