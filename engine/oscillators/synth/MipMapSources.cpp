// Where the waves of a mip-map come from: built-in tables, ".wt" files, images, sample files and
// folders of per-level files.

#include "engine/oscillators/synth/MipMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include <juce_graphics/juce_graphics.h>

#include "dsp/FFT.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReader.h"
#include "foundation/DecodedImageToJuce.h"
#include "foundation/ImageDecoder.h"
#include "foundation/InputStream.h"
#include "vfs/Path.h"

namespace qel
{

namespace mip_map_sources
{

// What the other wavetable tool writes into the "clm " chunk of its files after the cycle
// length, as the sample layer's chunk fixture carries it.
const char* const otherToolCycleMarker = " wavetable";

// Four bytes per amplitude. Such a file has no signature, so GetWtFileKind recognises it by this
// exact size.
constexpr std::int64_t harmonicFileBytes = MipMap::harmonicWaves * MipMap::harmonicCount * 4;
// Where the samples of an int16 file start.
constexpr std::int64_t int16HeaderBytes = 352;
// 64 MiB, checked before LoadImage allocates a buffer of the file's size.
constexpr std::int64_t maxImageFileBytes = 64 << 20;

// Reads in pieces of at most 1 MiB, because the stream takes a 32-bit count: 2.5 MiB becomes 1, 1
// and 0.5. One short piece fails the whole read, and the buffer may then be partly filled.
bool ReadExactly(InputStream& stream, void* buffer, std::size_t bytes)
{
    auto* out = static_cast<char*>(buffer);
    while (bytes > 0)
    {
        const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(bytes, 1u << 20));
        if (stream.Read(out, chunk) != chunk)
            return false;
        out += chunk;
        bytes -= static_cast<std::size_t>(chunk);
    }
    return true;
}

// Moves the stream to position first, so calls may come in any order. On failure value keeps what
// it held, which is why callers must test the result.
template <typename T>
bool ReadAt(InputStream& stream, std::int64_t position, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (! stream.SetPosition(position) || ! ReadExactly(stream, bytes, sizeof(T)))
        return false;
    std::memcpy(&value, bytes, sizeof(T)); // little-endian, as the platform
    return true;
}

/** True when text is 1 or more decimal digits; value receives them. */
bool ReadDecimal(std::string_view text, std::uint32_t& value)
{
    // Nine digits at most keep the sum below from overflowing: 999999999 fits in 32 bits, while
    // ten digits might not. value is written just on success, so a caller's default survives a
    // refusal.
    if (text.empty() || text.size() > 9)
        return false;
    std::uint32_t v = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    value = v;
    return true;
}

/** The first `kept` channels of frames frames, one after the other. */
bool ReadChannels(SampleReader& reader, std::uint32_t frames, std::uint32_t channels, std::uint32_t kept,
                  float* planar)
{
    constexpr std::uint32_t blockFrames = 4096;
    // The reader delivers interleaved frames of all channels, so the block needs room for every
    // channel even when one is kept. 10000 frames are read as 4096, 4096 and 1808.
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    for (std::uint32_t start = 0; start < frames; start += blockFrames)
    {
        const std::uint32_t count = std::min(blockFrames, frames - start);
        if (reader.ReadFrames(start, count, block.data()) != count)
            return false;
        // planar must hold kept * frames values. With 1000 frames per channel, frame 5 of channel
        // 1 goes to index 1005, taken from block[5 * channels + 1].
        for (std::uint32_t c = 0; c < kept; ++c)
            for (std::uint32_t j = 0; j < count; ++j)
                planar[static_cast<std::size_t>(c) * frames + start + j] = block[static_cast<std::size_t>(j) * channels + c];
    }
    return true;
}


} // namespace mip_map_sources


//==================================================================================================

bool MipMap::Load(const String& keyText)
{
    // The key is set before anything can fail and stays set after a failure, while the error text
    // of an earlier load is dropped.
    key = keyText;
    error = String();
    Clear();
    const bool loaded = LoadSource(keyText) && HasFiniteTables();
    transforms.clear();
    // A source can fail after some waves were added, so a failed load empties the tables again and
    // leaves nothing half built.
    if (! loaded)
        Clear();
    return loaded;
}

// Picks the loader by what the key names. An existing file or folder wins over a built-in table of
// the same name; a key that is neither ends in LoadBuiltIn, which refuses unknown names.
bool MipMap::LoadSource(const String& keyText)
{

    const Path path(keyText);
    const Path::Info info = path.GetInfo();
    if (! info.exists)
        return LoadBuiltIn(keyText);

    if (info.isDirectory)
    {
        // LoadFolder appends its levels without calling Finish, unlike the other loaders, so that
        // call is made here.
        if (! LoadFolder(keyText))
            return false;
        Finish();
        return true;
    }

    const String extension = path.GetExtension();
    if (extension == ".png" || extension == ".jpg")
        return LoadImage(keyText);

    if (extension.ToLower() == ".wt")
    {
        const std::unique_ptr<InputStream> stream = path.CreateInputStream();
        return stream != nullptr && LoadWtFile(*stream);
    }

    // Whatever is left is tried as a sample file; a null reader means the format was not
    // recognised or the file could not be opened.
    const std::unique_ptr<SampleReader> reader(path.CreateSampleReader());
    return reader != nullptr && LoadSampleFile(*reader, keyText);
}

bool MipMap::LoadBuiltIn(const String& name)
{
    const auto& tables = GetBuiltInTables();
    const auto found = tables.find(name);
    if (found == tables.end())
        return false;
    AddWave(found->second.data(), static_cast<std::uint32_t>(found->second.size()), false);
    Finish();
    return true;
}

bool MipMap::AddWavesChecked(const std::vector<float>& samples, std::uint32_t perWave, std::uint32_t count)
{
    // The product is taken in 64 bits: 65536 waves of 65536 samples would wrap to 0 in 32 bits and
    // pass. Samples beyond perWave * count are allowed and not used.
    if (perWave == 0 || count == 0 || static_cast<std::uint64_t>(perWave) * count > samples.size())
        return false;
    // NaN or infinite samples (or amplitudes that sum to them) would poison every level.
    if (! std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        return false;
    // Cleared after both checks, so refused samples leave the present tables as they were.
    Clear();
    Reserve(perWave, count);
    for (std::uint32_t w = 0; w < count; ++w)
        AddWave(samples.data() + static_cast<std::size_t>(w) * perWave, perWave, true);
    Finish();
    return true;
}

//==================================================================================================
// ".wt" files.

MipMap::WtKind MipMap::GetWtFileKind(InputStream& stream)
{
    // The tests run from the strongest sign to the weakest: the four-letter signature, then a
    // leading 64-bit integer of 2, then the bare file size. The stream is left at no particular
    // position, so each loader seeks for itself.
    const std::int64_t length = stream.GetTotalLength();
    std::array<unsigned char, 8> head {};
    const bool haveFour = stream.SetPosition(0) && mip_map_sources::ReadExactly(stream, head.data(), 4);
    if (haveFour && std::memcmp(head.data(), "vawt", 4) == 0)
        return WtKind::vawt;
    std::uint64_t first = 0;
    if (mip_map_sources::ReadAt(stream, 0, first) && first == 2)
        return WtKind::int16;
    if (length == mip_map_sources::harmonicFileBytes)
        return WtKind::harmonic;
    return WtKind::unknown;
}

bool MipMap::LoadWtFile(InputStream& stream)
{
    bool loaded = false;
    switch (GetWtFileKind(stream))
    {
    case WtKind::harmonic: loaded = LoadHarmonicFile(stream); break;
    case WtKind::vawt: loaded = LoadVawtFile(stream); break;
    case WtKind::int16: loaded = LoadInt16File(stream); break;
    case WtKind::unknown: break;
    }
    // Checked here as well as in Load, so that a direct caller also gets either finite tables or
    // empty ones.
    if (loaded && HasFiniteTables())
        return true;
    Clear();
    return false;
}

// Builds each wave by adding sines: amplitude k of a wave scales harmonic k + 1. The sums are
// normalised together and then go through AddWavesChecked.
bool MipMap::LoadHarmonicFile(InputStream& stream)
{
    std::vector<float> amplitudes(harmonicWaves * harmonicCount);
    if (! stream.SetPosition(0) || ! mip_map_sources::ReadExactly(stream, amplitudes.data(), amplitudes.size() * sizeof(float)))
        return false;

    std::vector<float> values(static_cast<std::size_t>(harmonicWaves) * harmonicWaveLength, 0.0f);
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < harmonicWaves; ++i)
        for (std::uint32_t j = 0; j < harmonicWaveLength; ++j)
        {
            // The angle is formed in double and rounded once. A quarter of the way through the
            // wave it is pi / 2, where the first harmonic peaks.
            const auto theta = static_cast<float>(static_cast<double>(j) * (2.0 * std::numbers::pi / harmonicWaveLength));
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < harmonicCount; ++k)
                sum += amplitudes[i * harmonicCount + k] * std::sin(theta * static_cast<float>(k + 1));
            values[static_cast<std::size_t>(i) * harmonicWaveLength + j] = sum;
            // A sum of sines mirrors itself with opposite sign, so its highest value is also, up
            // to rounding, its greatest magnitude. std::max keeps the old peak when sum is NaN;
            // such values are caught later by AddWavesChecked.
            peak = std::max(peak, sum);
        }

    // Nothing above zero: no level to normalise to (a silent or inverted file).
    if (! (peak > 0.0f) || ! std::isfinite(peak))
        return false;
    // One scale for all waves keeps their loudness relative to each other; the loudest reaches 1.
    const float scale = 1.0f / peak;
    for (float& v : values)
        v *= scale;
    return AddWavesChecked(values, harmonicWaveLength, harmonicWaves);
}

bool MipMap::LoadVawtFile(InputStream& stream)
{
    // The header is the signature at 0, the samples per wave at 4 and the wave count at 8; float
    // samples follow from 12.
    std::uint32_t samples = 0;
    std::uint16_t count = 0;
    if (! mip_map_sources::ReadAt(stream, 4, samples) || ! mip_map_sources::ReadAt(stream, 8, count))
        return false;
    // These limits come before any size is computed or memory taken, as both numbers are read
    // straight from the file.
    if (samples == 0 || count == 0 || samples > maxSamplesPerWave || count > maxWaves)
        return false;

    // The file must have exactly the announced size: 64 waves of 2048 samples take 524288 bytes,
    // so the length has to be 524300. Trailing data is refused as well as missing data.
    const std::uint64_t dataBytes = 4ull * samples * count;
    if (stream.GetTotalLength() != static_cast<std::int64_t>(12 + dataBytes) || ! CheckTableSize(samples, count))
        return false;

    std::vector<float> values(static_cast<std::size_t>(samples) * count);
    if (! stream.SetPosition(12) || ! mip_map_sources::ReadExactly(stream, values.data(), dataBytes))
        return false;
    return AddWavesChecked(values, samples, count);
}

bool MipMap::LoadInt16File(InputStream& stream)
{
    // The fields are signed, so a stored byte of 200 reads as -56 and is refused below; a file can
    // hold at most 127 waves.
    std::int16_t samples = 0;
    std::int8_t lengthFactor = 0;
    std::int8_t count = 0;
    if (! mip_map_sources::ReadAt(stream, 12, samples) || ! mip_map_sources::ReadAt(stream, 16, lengthFactor)
        || ! mip_map_sources::ReadAt(stream, 20, count))
        return false;
    if (samples <= 0 || count <= 0)
        return false;

    // The length the header announces takes the byte at 16 as a factor; the samples read are
    // 2 L N bytes whatever it says, so both must be in the file.
    const std::int64_t dataBytes = std::int64_t { 2 } * samples * count;
    // With 2048 samples, 64 waves and a factor of 2 this is 352 + 524288 = 524640 bytes, though
    // only 262144 bytes of samples are read. Longer files are accepted here, unlike in
    // LoadVawtFile.
    const std::int64_t announced = mip_map_sources::int16HeaderBytes + std::int64_t { 2 } * lengthFactor * samples * count;
    const std::int64_t length = stream.GetTotalLength();
    if (length < announced || length < mip_map_sources::int16HeaderBytes + dataBytes
        || ! CheckTableSize(static_cast<std::uint32_t>(samples), static_cast<std::uint32_t>(count)))
        return false;

    std::vector<std::int16_t> raw(static_cast<std::size_t>(samples) * static_cast<std::size_t>(count));
    if (! stream.SetPosition(mip_map_sources::int16HeaderBytes) || ! mip_map_sources::ReadExactly(stream, raw.data(), static_cast<std::size_t>(dataBytes)))
        return false;
    std::vector<float> values(raw.size());
    // Maps -32768 to -1 and 32767 to just under 1.
    for (std::size_t i = 0; i < raw.size(); ++i)
        values[i] = static_cast<float>(raw[i]) * (1.0f / 32768.0f);
    return AddWavesChecked(values, static_cast<std::uint32_t>(samples), static_cast<std::uint32_t>(count));
}

//==================================================================================================
// Images.

bool MipMap::LoadImage(const String& pathText)
{
    std::unique_ptr<InputStream> stream = Path(pathText).CreateInputStream();
    if (stream == nullptr)
        return false;
    const std::int64_t length = stream->GetTotalLength();
    if (length <= 0 || length > mip_map_sources::maxImageFileBytes)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (! stream->SetPosition(0) || ! mip_map_sources::ReadExactly(*stream, bytes.data(), bytes.size()))
        return false;
    // Our own decoder: the toolkit's loaders end the process on a damaged file.
    const ImageDecoder::Result decoded = ImageDecoder::Decode(bytes.data(), bytes.size());
    if (! decoded.Succeeded())
        return false;
    juce::Image image = DecodedImageToJuce(decoded.image);

    // The row count becomes the wave count. A picture with few rows keeps them all and is
    // stretched in width alone; one that is too tall is squeezed to maxImageRows.
    const int rows = std::min(image.getHeight(), maxImageRows);
    if (image.getWidth() != imageWidth || image.getHeight() > maxImageRows)
        image = image.rescaled(imageWidth, rows, juce::Graphics::mediumResamplingQuality);
    // The loops below index by imageWidth and rows, so a rescale that gave anything else must stop
    // here.
    if (! image.isValid() || image.getWidth() != imageWidth || image.getHeight() != rows)
        return false;

    std::vector<float> values(static_cast<std::size_t>(imageWidth) * static_cast<std::size_t>(rows));
    double sum = 0.0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < imageWidth; ++x)
        {
            const juce::Colour colour = image.getPixelAt(x, y);
            const float brightness =
                static_cast<float>(std::max({ colour.getRed(), colour.getGreen(), colour.getBlue() })) / 255.0f;
            // The strongest colour channel as 0 .. 1 times an alpha of 0 .. 255, so a fully
            // transparent pixel counts as black. The range does not matter, because the values are
            // divided by their peak below.
            const float v = brightness * static_cast<float>(colour.getAlpha());
            values[static_cast<std::size_t>(y) * imageWidth + static_cast<std::size_t>(x)] = v;
            sum += v;
        }
    // One mean and one peak serve the whole picture, not each row, so rows keep their differences
    // in brightness. The brightest pixel ends at 1.
    const auto mean = static_cast<float>(sum / static_cast<double>(values.size()));
    // Starts above zero so that a picture of one even colour does not divide by zero.
    float peak = 1e-20f;
    for (const float v : values)
        peak = std::max(peak, v - mean);

    std::vector<float> wave(imageWidth);
    Clear();
    Reserve(imageWidth, static_cast<std::uint64_t>(rows));
    // From the bottom up: the lowest row becomes wave 0 and the top row the last wave.
    for (int y = rows - 1; y >= 0; --y)
    {
        const float* row = values.data() + static_cast<std::size_t>(y) * imageWidth;
        for (int x = 0; x < imageWidth; ++x)
            wave[static_cast<std::size_t>(x)] = (row[x] - mean) / peak;
        AddWave(wave.data(), imageWidth, true);
    }
    Finish();
    return true;
}

//==================================================================================================
// Sample files.

std::uint32_t MipMap::GetCycleLength(const String& cycleMarkerText, const String& path)
{
    // The marker text is tried first and the file name second; 0 means that neither gives a
    // length. Text without the other tool's marker is passed over.
    const std::string_view text = cycleMarkerText.View();
    if (text.find(mip_map_sources::otherToolCycleMarker) != std::string_view::npos && text.size() > 3)
    {
        // The digits stand between index 3 and the first blank. With \"2048\" there the blank is
        // at 7, and substr(3, 4) picks the number. If it cannot be read, the file name still gets
        // its turn.
        const std::size_t blank = text.find(' ');
        std::uint32_t length = 0;
        if (blank != std::string_view::npos && blank > 3 && mip_map_sources::ReadDecimal(text.substr(3, blank - 3), length))
            return length;
    }

    // A name ending "_" and 2 to 5 digits: "Saw_2048".
    const String name = Path(path).GetFileNameWithoutExtension();
    const std::string_view stem = name.View();
    // The last underscore counts, so \"Soft_Saw_512\" gives 512.
    const std::size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos)
        return 0;
    const std::string_view digits = stem.substr(underscore + 1);
    std::uint32_t length = 0;
    // A single digit is taken as a plain file number, not a length: \"Saw_3\" gives 0.
    if (digits.size() < 2 || digits.size() > 5 || ! mip_map_sources::ReadDecimal(digits, length))
        return 0;
    return length;
}

bool MipMap::LoadSampleFile(SampleReader& reader, const String& pathText)
{
    const SampleProperties properties = reader.GetProperties();
    const std::uint32_t channels = properties.GetChannelCount();
    const std::uint32_t frames = properties.GetFrameCount();
    if (channels == 0 || frames == 0)
        return false;

    // The file is cut into waves when the cycle length divides it evenly: 524288 frames at 2048
    // give 256 waves. 1000 frames at 300 leave 100 over, so each channel becomes one whole wave
    // instead. Testing cycle >= 2 first keeps a length of 0 out of the modulo.
    const std::uint32_t cycle = GetCycleLength(properties.GetCycleMarkerText(), pathText);
    const bool cut = cycle >= 2 && frames % cycle == 0;
    if (cut)
    {
        if (cycle > maxSamplesPerWave || frames / cycle > maxWaves)
            return false;
    }
    else if (frames > maxFramesWithoutCycle)
    {
        return false;
    }
    // The channel limit applies to a cut file too, although one channel is kept, because
    // ReadChannels sizes its block by all channels.
    if (channels > maxWaves || ! (cut ? CheckTableSize(cycle, frames / cycle) : CheckTableSize(frames, channels)))
        return false;

    // Channel c of the file (all channels without a cycle length, else the first), read in
    // blocks so that a long file with many channels needs no interleaved copy of itself.
    const std::uint32_t kept = cut ? 1u : channels;
    std::vector<float> planar(static_cast<std::size_t>(frames) * kept);
    if (! mip_map_sources::ReadChannels(reader, frames, channels, kept, planar.data()))
        return false;

    // The waves go straight to AddWave below, without AddWavesChecked, so the finite test has to
    // be made here, before Clear.
    if (! std::all_of(planar.begin(), planar.end(), [](float v) { return std::isfinite(v); }))
        return false;
    Clear();
    if (cut)
    {
        Reserve(cycle, frames / cycle);
        for (std::uint32_t w = 0; w < frames / cycle; ++w)
            AddWave(planar.data() + static_cast<std::size_t>(w) * cycle, cycle, true);
    }
    else
    {
        Reserve(frames, channels);
        for (std::uint32_t c = 0; c < channels; ++c)
            AddWave(planar.data() + static_cast<std::size_t>(c) * frames, frames, true);
    }
    Finish();
    return true;
}

//==================================================================================================
// Folders of per-level files.

bool MipMap::LoadFolder(const String& pathText)
{
    Clear();

    const Path folder(pathText);
    const String stem = folder.GetFileNameWithoutExtension();
    std::map<std::uint32_t, Table> byKey;
    // Files are numbered from 0 and the first missing number ends the search: with 0, 1 and 3
    // present, 3 is not read. A file that exists but cannot be used fails the whole folder.
    for (std::uint32_t index = 0;; ++index)
    {
        const Path file(String("%1/%2_%3.wav").Arg(folder.GetString()).Arg(stem).Arg(index));
        if (! file.GetInfo().exists)
            break;
        const std::unique_ptr<SampleReader> reader(file.CreateSampleReader());
        if (reader == nullptr)
            return false;
        const SampleProperties properties = reader->GetProperties();
        const std::uint32_t channels = properties.GetChannelCount();
        // Longer files are cut to their first maxFramesWithoutCycle frames, and just the first
        // channel is read.
        const std::uint32_t n = std::min(properties.GetFrameCount(), maxFramesWithoutCycle);
        if (channels == 0 || n < minFolderFrames)
            return false;
        Table first(n);
        if (! mip_map_sources::ReadChannels(*reader, n, channels, 1, first.data()))
            return false;
        // The length rounded up to a power of two, as an exponent: 1500 and 2048 frames both give
        // 11. Two files with the same exponent share one slot, and the higher-numbered file
        // replaces the other.
        std::uint32_t keyBits = 0;
        while ((1u << keyBits) < n)
            ++keyBits;
        byKey[keyBits] = std::move(first);
    }
    if (byKey.empty())
        return false;

    // The longest table becomes level 0 and each halving moves one level on. Exponents 11 and 9
    // put 2048 values in wave[0] and 512 in wave[2], leaving wave[1] empty for the loop below.
    // File numbers play no part in this order.
    const std::uint32_t largest = byKey.rbegin()->first;
    std::vector<Table> wave(largest + 1);
    for (auto it = byKey.rbegin(); it != byKey.rend(); ++it)
    {
        // Brings a length such as 1500 to the full 2048, since the size test in the loop below and
        // the transforms count on powers of two.
        Resample(it->second, 1u << it->first);
        wave[largest - it->first] = std::move(it->second);
    }

    // Fill the missing levels from the nearest longer one.
    const auto s = static_cast<std::uint32_t>(wave.front().size());
    std::uint32_t source = 0;
    for (std::uint32_t j = 1; (s >> j) >= 2; ++j)
    {
        const std::uint32_t m = s >> j;
        if (j < wave.size() && wave[j].size() == m)
        {
            // source moves on only to levels that came from a file, so a filled level is derived
            // from a real one and never from another filled level.
            source = j;
            continue;
        }
        if (j >= wave.size())
            wave.resize(j + 1);
        const Table& from = wave[source];
        const auto t = static_cast<std::uint32_t>(from.size());
        // A real transform of t values gives t / 2 + 1 complex bins, hence t + 2 floats.
        std::vector<float> spectrum(t + 2, 0.0f);
        GetTransform(t).Forward(from.data(), spectrum.data());
        std::uint32_t level = 0;
        // Counts the halvings from the source down to this level: from t = 2048 to m = 512 level
        // becomes 2, and the transform passed to BuildLevel is 4096 >> 2 = 1024 long.
        while ((t >> level) > m)
            ++level;
        wave[j] = BuildLevel(spectrum, t, level, GetTransform((2 * t) >> level));
    }

    // Folders choose their levels by the first file's length s: 1 / (floor((s + 4) / 16) - 4).
    basePeriod = std::max(0.0, static_cast<double>((s + 4) / 16) - 4.0);
    return AppendWave(wave);
}

} // namespace qel
