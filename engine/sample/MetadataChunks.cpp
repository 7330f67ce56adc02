/*
 * Translates between raw chunk payloads and SampleProperties. The Read functions check the size of
 * the fixed part before they touch a field, then set only the properties their chunk supplies, so
 * what earlier chunks set otherwise stays. The Make functions lay out the same fields at the same
 * offsets, little-endian for "smpl" and big-endian for AIFF. Loops are held with an exclusive end
 * throughout, and only the "smpl" code converts to and from an inclusive one. HasWritableLoop
 * decides for all writers whether a loop goes out, which keeps the AIFF markers and the instrument
 * chunk that refers to them in step.
 */
#include "engine/sample/MetadataChunks.h"

#include "engine/sample/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qel::metadatachunks
{

namespace
{
// Least sizes in bytes that the readers accept; longer chunks pass and their extra bytes are
// ignored. A "smpl" chunk with one loop takes 36 + 24 = 60 bytes.
constexpr std::size_t instSize = 7;
constexpr std::size_t smplFixedSize = 36;
constexpr std::size_t smplLoopSize = 24;
constexpr std::size_t acidSize = 24;
constexpr std::size_t aiffInstrumentSize = 20;
constexpr std::uint32_t acidRootNoteFlag = 0x02;

// Ids the writer gives its own markers. The reader takes the ids from the instrument chunk
// instead, so files with other numbering work too.
constexpr std::int16_t loopStartMarker = 1;
constexpr std::int16_t loopEndMarker = 2;

// Keeps a tuning outside the signed byte range from wrapping: 200 becomes 127. The writers store
// the result as a raw byte, and the readers cast it back, so -5 travels as 251.
std::int8_t ClampToInt8(std::int32_t value) noexcept
{
    return static_cast<std::int8_t>(std::clamp(value, -128, 127));
}

// Walks the variable-length marker records in file order and returns the frame of the first one
// with the given id. The declared count is not relied on: a list that ends early gives no result.
std::optional<std::uint32_t> FindMarker(std::span<const std::uint8_t> markers, std::int16_t id) noexcept
{
    if (markers.size() < 2)
        return std::nullopt;
    const std::uint16_t count = byteorder::U16(markers.data(), true);
    std::size_t position = 2;
    for (std::uint16_t i = 0; i < count; ++i)
    {
        // Id, frame and name length take 7 bytes. The position never passes the end of the list,
        // so this subtraction cannot wrap.
        if (markers.size() - position < 7)
            return std::nullopt;
        const std::int16_t markerId = byteorder::I16(markers.data() + position, true);
        const std::uint32_t frame = byteorder::U32(markers.data() + position + 2, true);
        const std::size_t nameLength = markers[position + 6];
        // Tested before the name is skipped, so a matching last marker is found even when its name
        // is cut short.
        if (markerId == id)
            return frame;
        // The name is a Pascal string padded to an even total length.
        const std::size_t nameBytes = (1 + nameLength + 1) & ~std::size_t(1);
        // Moves to the length byte, which counts as part of the name's bytes. A name of 8 takes 1
        // + 8 + 1 pad = 10 bytes, a name of 3 takes 4 without a pad.
        position += 6;
        if (markers.size() - position < nameBytes)
            return std::nullopt;
        position += nameBytes;
    }
    return std::nullopt;
}

// Changes a copy of the current options and sets it back, so that playback options other than the
// loop are kept. The end is exclusive.
void SetLoop(SampleProperties& properties, std::int32_t type, std::uint32_t start, std::uint32_t end)
{
    PlaybackOptions options = properties.GetPlaybackOptions();
    options.loopEnabled = true;
    options.loop = SampleLoop(type, start, end);
    properties.SetPlaybackOptions(options);
}
} // namespace

// The end must lie after the start, which also lets MakeSmpl subtract 1 from the end without
// wrapping.
bool HasWritableLoop(const PlaybackOptions& options) noexcept
{
    return options.loopEnabled && options.loop.GetType() != SampleLoop::oneShotType
           && options.loop.GetEnd() > options.loop.GetStart();
}

// Byte 2, the gain, is skipped. The tuning byte is signed, hence the cast: 251 means -5 cents.
bool ReadInst(std::span<const std::uint8_t> chunk, SampleProperties& properties)
{
    if (chunk.size() < instSize)
        return false;
    SampleProperties::Instrument instrument;
    instrument.rootKey = chunk[0];
    instrument.lowKey = chunk[3];
    instrument.highKey = chunk[4];
    instrument.lowVelocity = chunk[5];
    instrument.highVelocity = chunk[6];
    properties.SetInstrument(instrument);
    properties.SetFineTune(static_cast<std::int8_t>(chunk[1]));
    return true;
}

bool ReadSmpl(std::span<const std::uint8_t> chunk, bool bigEndian, bool hasInst, SampleProperties& properties)
{
    if (chunk.size() < smplFixedSize)
        return false;
    const std::uint8_t* p = chunk.data();
    // The tuning from "inst" wins when that chunk exists. Otherwise a fraction of 0x80000000 is
    // half a semitone and gives 50 cents.
    if (! hasInst)
    {
        // The pitch fraction is a fraction of one semitone above the unity note, in 2^-32 steps.
        const std::uint32_t fraction = byteorder::U32(p + 16, bigEndian);
        properties.SetFineTune(static_cast<std::int32_t>(std::lround(std::ldexp(static_cast<double>(fraction), -32) * 100.0)));
    }

    const std::uint32_t declaredLoops = byteorder::U32(p + 28, bigEndian);
    // The declared count is capped by the loops that fit in the chunk, so a header claiming 5
    // loops with 24 bytes after the fixed part yields 1.
    const std::size_t loops = std::min<std::size_t>(declaredLoops, (chunk.size() - smplFixedSize) / smplLoopSize);
    if (loops == 0)
        return true;

    const std::uint8_t* loop = p + smplFixedSize;
    const std::uint32_t type = byteorder::U32(loop + 4, bigEndian);
    const std::uint32_t start = byteorder::U32(loop + 8, bigEndian);
    const std::uint32_t lastFrame = byteorder::U32(loop + 12, bigEndian);
    // The largest 32-bit value is refused because adding 1 for the exclusive end would wrap to 0.
    // Equal start and last frame are fine and make a one-frame loop. A refused loop still counts
    // as a successful read, since the tuning has been taken.
    if (lastFrame < start || lastFrame == 0xFFFFFFFFu)
        return true;
    SetLoop(properties, type == 1 ? SampleLoop::alternatingType : SampleLoop::forwardType, start, lastFrame + 1);
    return true;
}

std::optional<std::uint32_t> ReadSmplUnityNote(std::span<const std::uint8_t> chunk, bool bigEndian)
{
    // Needs only the bytes up to the end of this field, so it also answers for chunks that
    // ReadSmpl rejects as too short.
    if (chunk.size() < 16)
        return std::nullopt;
    return byteorder::U32(chunk.data() + 12, bigEndian);
}

bool ReadAcid(std::span<const std::uint8_t> chunk, bool bigEndian, bool hasInst, SampleProperties& properties)
{
    if (chunk.size() < acidSize)
        return false;
    const std::uint8_t* p = chunk.data();
    const std::uint32_t flags = byteorder::U32(p, bigEndian);
    const std::uint16_t rootNote = byteorder::U16(p + 4, bigEndian);
    const std::uint32_t beats = byteorder::U32(p + 12, bigEndian);
    const std::uint16_t denominator = byteorder::U16(p + 16, bigEndian);
    const std::uint16_t numerator = byteorder::U16(p + 18, bigEndian);
    const float tempo = byteorder::F32(p + 20, bigEndian);

    // Capped before narrowing to a byte, so a note of 300 becomes 255 and not 44.
    if ((flags & acidRootNoteFlag) != 0 && ! hasInst)
        properties.SetRootKey(static_cast<std::uint8_t>(std::min<std::uint16_t>(rootNote, 255)));

    // A zero numerator would divide by zero below, so the meter is then left as it was. In 4/4, 18
    // beats become 4 bars and 2 beats.
    if (numerator != 0 && denominator != 0)
    {
        SampleProperties::Meter meter;
        meter.numerator = numerator;
        meter.denominator = denominator;
        meter.bars = beats / numerator;
        meter.beats = beats % numerator;
        properties.SetMeter(meter);
    }
    // Rejects NaN, infinity, zero and negative values, leaving the earlier tempo in place.
    if (std::isfinite(tempo) && tempo > 0.0f)
        properties.SetTempo(tempo);
    return true;
}

bool ReadAiffInstrument(std::span<const std::uint8_t> instrumentChunk, std::span<const std::uint8_t> markers,
                        SampleProperties& properties)
{
    if (instrumentChunk.size() < aiffInstrumentSize)
        return false;
    const std::uint8_t* p = instrumentChunk.data();
    SampleProperties::Instrument instrument;
    instrument.rootKey = p[0];
    instrument.lowKey = p[2];
    instrument.highKey = p[3];
    instrument.lowVelocity = p[4];
    instrument.highVelocity = p[5];
    properties.SetInstrument(instrument);
    properties.SetFineTune(static_cast<std::int8_t>(p[1]));

    const std::int16_t playMode = byteorder::I16(p + 8, true);
    // Other play modes set no loop, but the instrument fields are already stored, so the read
    // succeeds.
    if (playMode != 1 && playMode != 2)
        return true;
    const auto start = FindMarker(markers, byteorder::I16(p + 10, true));
    const auto end = FindMarker(markers, byteorder::I16(p + 12, true));
    // Marker positions are used unchanged, the end marker being the exclusive end, unlike the
    // inclusive end in "smpl".
    if (start && end && *start < *end)
        SetLoop(properties, playMode == 2 ? SampleLoop::alternatingType : SampleLoop::forwardType, *start, *end);
    return true;
}

String ReadCycleMarker(std::span<const std::uint8_t> chunk)
{
    const auto* text = reinterpret_cast<const char*>(chunk.data());
    // Without a zero byte the search stops at the chunk's end and the whole chunk is the text.
    const std::size_t length = static_cast<std::size_t>(std::find(chunk.begin(), chunk.end(), 0) - chunk.begin());
    return String(std::string(text, length));
}

std::vector<std::uint8_t> MakeInst(const SampleProperties& properties)
{
    const SampleProperties::Instrument& instrument = properties.GetInstrument();
    return { instrument.rootKey,
             static_cast<std::uint8_t>(ClampToInt8(properties.GetFineTune())),
             0,
             instrument.lowKey,
             instrument.highKey,
             instrument.lowVelocity,
             instrument.highVelocity };
}

// Writes 36 bytes, or 60 with a loop. The loop count and the loop record depend on the same flag,
// so they agree.
std::vector<std::uint8_t> MakeSmpl(const SampleProperties& properties, bool withLoop)
{
    const PlaybackOptions& options = properties.GetPlaybackOptions();
    const bool loop = withLoop && HasWritableLoop(options);
    const double rate = properties.GetSampleRate();
    // The field holds only an upward fraction of a semitone, so tunings below 0 are written as 0
    // and those above 99 as 99.
    const std::int32_t fineTune = std::clamp(properties.GetFineTune(), 0, 99);

    byteorder::ByteWriter out(false);
    out.U32(0); // manufacturer
    out.U32(0); // product
    // The sample period in nanoseconds: 44100 Hz gives 22676. A rate of zero or less writes 0 to
    // avoid the division.
    out.U32(rate > 0.0 ? static_cast<std::uint32_t>(std::lround(1.0e9 / rate)) : 0);
    out.U32(properties.GetRootKey());
    out.U32(static_cast<std::uint32_t>(std::ldexp(fineTune / 100.0, 32)));
    out.U32(0); // SMPTE format
    out.U32(0); // SMPTE offset
    out.U32(loop ? 1 : 0);
    out.U32(0); // sampler data
    if (loop)
    {
        out.U32(0); // cue point id
        out.U32(options.loop.GetType() == SampleLoop::alternatingType ? 1 : 0);
        out.U32(options.loop.GetStart());
        // Back to the inclusive end: a loop from 100 to 200 is stored as 100 and 199, and ReadSmpl
        // adds the 1 again.
        out.U32(options.loop.GetEnd() - 1);
        out.U32(0); // fraction
        out.U32(0); // play count: endless
    }
    return std::move(out.Bytes());
}

std::vector<std::uint8_t> MakeAiffMarkers(const SampleProperties& properties, bool withLoop)
{
    const PlaybackOptions& options = properties.GetPlaybackOptions();
    if (! withLoop || ! HasWritableLoop(options))
        return {};
    byteorder::ByteWriter out(true);
    out.U16(2);
    // The pad byte makes length byte plus name even, as FindMarker expects: 1 + 8 gets one, so
    // each record here takes 16 bytes.
    const auto marker = [&out](std::int16_t id, std::uint32_t frame, std::string_view name) {
        out.U16(static_cast<std::uint16_t>(id));
        out.U32(frame);
        out.U8(static_cast<std::uint8_t>(name.size()));
        out.Raw(name.data(), name.size());
        if ((name.size() + 1) % 2 != 0)
            out.U8(0);
    };
    marker(loopStartMarker, options.loop.GetStart(), "beg loop");
    marker(loopEndMarker, options.loop.GetEnd(), "end loop");
    return std::move(out.Bytes());
}

// The marker ids refer to the chunk from MakeAiffMarkers, so both functions need the same withLoop
// value; otherwise the ids would name markers that are not written.
std::vector<std::uint8_t> MakeAiffInstrument(const SampleProperties& properties, bool withLoop)
{
    const SampleProperties::Instrument& instrument = properties.GetInstrument();
    const PlaybackOptions& options = properties.GetPlaybackOptions();
    const bool loop = withLoop && HasWritableLoop(options);

    byteorder::ByteWriter out(true);
    out.U8(instrument.rootKey);
    out.U8(static_cast<std::uint8_t>(ClampToInt8(properties.GetFineTune())));
    out.U8(instrument.lowKey);
    out.U8(instrument.highKey);
    out.U8(instrument.lowVelocity);
    out.U8(instrument.highVelocity);
    out.U16(0); // gain
    out.U16(loop ? (options.loop.GetType() == SampleLoop::alternatingType ? 2 : 1) : 0);
    out.U16(loop ? loopStartMarker : 0);
    out.U16(loop ? loopEndMarker : 0);
    out.Zeros(6); // release loop: none
    return std::move(out.Bytes());
}

} // namespace qel::metadatachunks
