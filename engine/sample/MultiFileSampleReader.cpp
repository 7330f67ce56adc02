/*
 * Opens all parts up front, checks that they fit together and merges their properties, then serves
 * reads by interleaving the parts' channels. Both ReadFrames overloads share one template, which
 * fetches each part into a scratch buffer and copies it into its columns of the output. The order
 * of the readers fixes the channel order. The scratch buffers belong to the object, so two reads
 * on the same reader must not overlap.
 */
#include "engine/sample/MultiFileSampleReader.h"

#include "engine/sample/SampleException.h"

#include <algorithm>
#include <cstring>

namespace qel
{

namespace
{
// The speaker tag of a part name: the letter after the last separator of the name without its
// extension ("piano.L.wav" -> 'L'); 0 when there is none.
char SpeakerTag(const String& pathText)
{
    // The folder is cut off before the extension, so a dot in a folder name is not mistaken for
    // the start of an extension.
    std::string name = pathText.ToStdString();
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    // A tag needs a separator before it, so a plain "L.wav" has none.
    if (name.size() < 2)
        return 0;
    const char separator = name[name.size() - 2];
    const char tag = name.back();
    if (separator != '.' && separator != '_' && separator != '-' && separator != ' ')
        return 0;
    // Only capital letters count: "piano.l.wav" gives 0.
    return (tag == 'L' || tag == 'R') ? tag : 0;
}

// Chooses the scratch buffer matching the element type, so that repeated reads can reuse its
// capacity.
template <typename T>
std::vector<T>& ReaderScratchFor(std::vector<float>& floats, std::vector<std::int16_t>& shorts)
{
    if constexpr (std::is_same_v<T, float>)
        return floats;
    else
        return shorts;
}
} // namespace

bool MultiFileSampleReader::AreLeftAndRight(const String& first, const String& second)
{
    const char a = SpeakerTag(first);
    const char b = SpeakerTag(second);
    return (a == 'L' && b == 'R') || (a == 'R' && b == 'L');
}

MultiFileSampleReader::MultiFileSampleReader(const String& name, const std::vector<Path>& parts, bool)
{
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    std::uint32_t bits = 0;
    bool floatingPoint = false;
    bool sameDepth = true;

    for (const Path& part : parts)
    {
        std::unique_ptr<SampleReader> reader(part.CreateSampleReader());
        if (reader == nullptr)
            throw SampleException::ForFile(name, String("the part '") + part.GetString() + "' cannot be opened");
        const SampleProperties partProperties = reader->GetProperties();
        // The first part supplies the metadata and is the reference for rate and depth. Later
        // parts must match its rate, while a different depth only clears sameDepth.
        if (readers.empty())
        {
            properties = partProperties;
            bits = partProperties.GetBitsPerSample();
            floatingPoint = partProperties.IsFloatingPoint();
        }
        else
        {
            if (partProperties.GetSampleRate() != properties.GetSampleRate())
                throw SampleException::ForFile(name, "the parts have different sample rates");
            sameDepth = sameDepth && partProperties.GetBitsPerSample() == bits
                        && partProperties.IsFloatingPoint() == floatingPoint;
        }
        channels += partProperties.GetChannelCount();
        // Checked after each part, so the sum is stopped as soon as it passes the limit. A throw
        // here releases the readers opened so far.
        if (channels > maxChannels)
            throw SampleException::ForFile(name, "the parts have too many channels");
        frames = std::max(frames, partProperties.GetFrameCount());
        readers.push_back(std::move(reader));
    }

    // From here on the copied properties of the first part are changed to describe the combined
    // sample.
    properties.GetChunks().clear();
    properties.SetName(FileNameOf(name));
    properties.SetFilePath(name);
    properties.SetFileFormat(SampleProperties::FileFormat::MultiFile);
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    // With one 16-bit and one 24-bit part the result is reported as 32-bit float; equal parts keep
    // their own format.
    properties.SetBitsPerSample(sameDepth ? bits : 32);
    properties.SetFloatingPoint(sameDepth ? floatingPoint : true);
    properties.SetStereoPair(parts.size() == 2 && channels == 4
                             && AreLeftAndRight(parts[0].GetString(), parts[1].GetString()));
}

MultiFileSampleReader::~MultiFileSampleReader() = default;

// Returns the number of frames delivered, which is below the request at the end of the longest
// part or when a part fails to deliver.
template <typename T>
std::uint32_t MultiFileSampleReader::Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination)
{
    const std::uint32_t frames = properties.GetFrameCount();
    if (firstFrame >= frames)
        return 0;
    const std::uint32_t wanted = std::min(frameCount, frames - firstFrame);
    const std::uint32_t channels = properties.GetChannelCount();
    std::vector<T>& scratch = ReaderScratchFor<T>(floatScratch, shortScratch);

    // Working in pieces bounds the scratch buffer to 4096 frames of the widest part, however long
    // the request is.
    constexpr std::uint32_t piece = 4096;
    for (std::uint32_t done = 0; done < wanted;)
    {
        const std::uint32_t count = std::min(piece, wanted - done);
        T* out = destination + static_cast<std::size_t>(done) * channels;
        std::uint32_t channel = 0;
        for (const auto& reader : readers)
        {
            const std::uint32_t partChannels = reader->GetProperties().GetChannelCount();
            const std::uint32_t partFrames = reader->GetProperties().GetFrameCount();
            const std::uint32_t start = firstFrame + done;
            // A part that has already ended is not read at all. For a 600-frame part, 200 frames
            // from frame 500 on give 100 to read.
            const std::uint32_t expected = start < partFrames ? std::min(count, partFrames - start) : 0;
            // Clearing the whole piece first is what turns the frames after a shorter part's end
            // into silence.
            scratch.assign(static_cast<std::size_t>(count) * partChannels, T {});
            // Only completed pieces are counted. Earlier parts may already have written their
            // channels of the current piece, so frames past the returned count are not valid.
            if (expected != 0 && reader->ReadFrames(start, expected, scratch.data()) != expected)
                return done;
            // Each part fills its own columns: with two mono parts, frame f of the second goes to
            // element 2 x f + 1.
            for (std::uint32_t f = 0; f < count; ++f)
                std::copy_n(scratch.data() + static_cast<std::size_t>(f) * partChannels, partChannels,
                            out + static_cast<std::size_t>(f) * channels + channel);
            channel += partChannels;
        }
        done += count;
    }
    return wanted;
}

std::uint32_t MultiFileSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination)
{
    return Read(firstFrame, frameCount, destination);
}

std::uint32_t MultiFileSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount,
                                                std::int16_t* destination)
{
    return Read(firstFrame, frameCount, destination);
}

// Passes the call on to the parts; the readers stay in the list and the scratch buffers keep their
// memory.
void MultiFileSampleReader::Rest() noexcept
{
    for (const auto& reader : readers)
        reader->Rest();
}

} // namespace qel
