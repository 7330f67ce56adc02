/*
 * Chooses a reader by the first four bytes of a file and loads whole samples through the reader's
 * own ReadFrames. Open reports failure by exception, and Create turns those failures into null.
 * ReadMemorySample likewise turns them into null plus errorText.
 */
#include "engine/sample/SampleReader.h"

#include "engine/sample/AudioFileSampleReader.h"
#include "engine/sample/FlacSampleReader.h"
#include "engine/sample/SampleException.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel
{

SampleReader::~SampleReader() = default;

String SampleReader::FileNameOf(const String& pathText)
{
    const std::string_view text = pathText.View();
    // Both separators count on every platform: "a/b\c.wav" gives "c.wav", and a path ending in a
    // separator gives an empty name.
    const std::size_t slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? pathText : String(std::string(text.substr(slash + 1)));
}

std::unique_ptr<SampleReader> SampleReader::Open(const String& name, InputStream* stream, std::int64_t offset,
                                                 bool ownsStream)
{
    // Ownership is taken before the first throw, so an owned stream is deleted on every failure.
    // Without ownsStream this stays null and the caller keeps the stream.
    std::unique_ptr<InputStream> owned(ownsStream ? stream : nullptr);
    if (stream == nullptr)
        throw SampleException::ForFile(name, "there is no stream");

    char magic[4] = {};
    if (offset < 0 || ! stream->SetPosition(offset) || stream->Read(magic, 4) != 4)
        throw SampleException::ForFile(name, "the file is too short");

    // Anything but "fLaC" goes to the other reader, whose constructor gets the offset because the
    // magic bytes have already been consumed here. The raw pointer still names the same stream
    // after owned is moved.
    if (std::memcmp(magic, "fLaC", 4) == 0)
        return std::make_unique<FlacSampleReader>(name, std::move(owned), *stream, offset);
    return std::make_unique<AudioFileSampleReader>(name, std::move(owned), *stream, offset);
}

SampleReader* SampleReader::Create(const String& name, InputStream* stream, std::int64_t offset, bool ownsStream)
{
    if (stream == nullptr)
        return nullptr;
    try
    {
        return Open(name, stream, offset, ownsStream).release();
    }
    catch (const SampleException&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    // Open has deleted an owned stream on its way out.
    return nullptr;
}

std::unique_ptr<MemorySample> SampleReader::ReadMemorySample()
{
    errorText = String();
    const std::uint32_t channels = properties.GetChannelCount();
    const std::uint32_t frames = properties.GetFrameCount();
    if (channels == 0)
    {
        errorText = "The sample has no channels";
        return nullptr;
    }

    try
    {
        std::unique_ptr<MemorySample> sample = MemorySample::Create(properties);
        // Read in pieces of 65536 frames: 70000 stereo frames take pieces of 65536 and 4464, the
        // second starting at value 131072.
        constexpr std::uint32_t piece = 1 << 16;
        for (std::uint32_t done = 0; done < frames;)
        {
            const std::uint32_t count = std::min(piece, frames - done);
            // Widened before multiplying, since frames times channels can exceed 32 bits.
            const std::size_t at = static_cast<std::size_t>(done) * channels;
            // The pointer type selects the ReadFrames overload, so it must match the form in which
            // the sample was created.
            const std::uint32_t got =
                sample->HoldsInt16() ? ReadFrames(done, count, static_cast<std::int16_t*>(sample->GetFirstFrame()) + at)
                                     : ReadFrames(done, count, static_cast<float*>(sample->GetFirstFrame()) + at);
            // A short read fails the whole load; the partly filled sample is freed on return.
            if (got != count)
            {
                errorText = String("The sample data of '") + properties.GetName() + "' cannot be read";
                return nullptr;
            }
            done += count;
        }
        // Must follow the last piece, when the frames are in place.
        sample->UpdateGuardFrames();
        return sample;
    }
    catch (const std::bad_alloc&)
    {
        errorText = String("Not enough memory for the sample '") + properties.GetName() + "'";
    }
    catch (const SampleException& error)
    {
        errorText = error.GetMessage();
    }
    return nullptr;
}

} // namespace qel
