// The loop-data chunk: the slicing settings with their markers, the tempo information and the
// render settings, little-endian, no padding. Version 2 adds the sustain level and the envelope
// switch after the decay.

#include <bit>
#include <cstring>
#include <new>

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopSlicing.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/ByteOrder.h"

namespace qel::LooperScooper
{
namespace
{

// Three 32-bit integers, three flag bytes and a 32-bit float: 12 + 3 + 4. It has to match the
// fields that WriteLoopData writes per marker.
constexpr std::size_t markerBytes = 19;

/** Reads little-endian fields and fails, without reading, past the end of the data. */
class LoopDataReader
{
public:
    // Keeps a reference, so the data must outlive the reader.
    explicit LoopDataReader(const std::vector<std::uint8_t>& data) : bytes(data) {}

    // The position moves only after this test has passed, so it never exceeds the size and the
    // subtraction cannot wrap.
    [[nodiscard]] bool Has(std::size_t count) const noexcept { return ok && bytes.size() - position >= count; }
    [[nodiscard]] std::size_t Remaining() const noexcept { return bytes.size() - position; }
    [[nodiscard]] bool Ok() const noexcept { return ok; }

    // A failed read returns 0 and makes all later reads fail too, so a caller can read a run of
    // fields and check Ok once at the end.
    std::uint32_t U32() noexcept
    {
        if (! Has(4))
            return Fail();
        const std::uint32_t value = byteorder::U32(bytes.data() + position, false);
        position += 4;
        return value;
    }
    std::int32_t I32() noexcept { return static_cast<std::int32_t>(U32()); }
    float F32() noexcept { return std::bit_cast<float>(U32()); }
    /** A flag is set when its byte, taken as signed, is above zero. */
    bool Flag() noexcept
    {
        // Fail returns 0, so this marks the reader as failed and yields false.
        if (! Has(1))
            return Fail() != 0;
        // Bytes 1 to 127 count as set; 0 and 128 to 255, negative when signed, do not.
        return static_cast<std::int8_t>(bytes[position++]) > 0;
    }

private:
    std::uint32_t Fail() noexcept
    {
        ok = false;
        return 0;
    }

    const std::vector<std::uint8_t>& bytes;
    std::size_t position = 0;
    bool ok = true;
};

} // namespace

// The order of the writes is the format. ReadLoopData takes the same fields in the same order, so
// the two have to change together.
void Loop::WriteLoopData(const SlicingSettings& settings, const TempoInfo& tempo, const RenderSettings& render,
                         std::vector<std::uint8_t>& out)
{
    try
    {
        byteorder::ByteWriter writer(false);
        const auto flag = [&writer](bool value) { writer.U8(value ? 1 : 0); };
        writer.U32(loopDataTag);
        writer.U32(loopDataVersion);
        writer.U32(0); // the length, once known
        writer.F32(settings.sensitivity);
        for (const bool enabled : settings.kindEnabled)
            flag(enabled);
        writer.U32(static_cast<std::uint32_t>(settings.markers.size()));
        for (const Marker& marker : settings.markers)
        {
            writer.U32(static_cast<std::uint32_t>(marker.kind));
            writer.U32(marker.firstPosition);
            writer.U32(marker.position);
            flag(marker.forced);
            flag(marker.excluded);
            flag(marker.removed);
            writer.F32(marker.strength);
        }
        writer.U32(settings.rangeStart);
        writer.U32(settings.rangeEnd);
        writer.U32(tempo.bars);
        writer.U32(tempo.beats);
        writer.U32(tempo.beatsPerBar);
        writer.U32(tempo.noteValue);
        writer.F32(tempo.tempo);
        writer.F32(render.attack);
        writer.F32(render.hold);
        writer.F32(render.decay);
        writer.F32(render.sustainLevel);
        flag(render.envelopeOn);
        writer.F32(render.extensionAmount);
        writer.F32(render.extensionTime);
        flag(render.automaticExtension);
        writer.F32(render.transpose);
        writer.F32(render.fineTune);
        writer.F32(render.gain);
        flag(tempo.tempoFlag);

        std::vector<std::uint8_t>& bytes = writer.Bytes();
        // The length counts everything after the tag and version, its own four bytes included. A
        // chunk without markers has 90 bytes and stores 82; two markers add 38 to both.
        const auto length = static_cast<std::uint32_t>(bytes.size() - 8);
        // Fills the placeholder at offset 8, lowest byte first: a length of 300 becomes 2C 01 00
        // 00.
        for (int i = 0; i < 4; ++i)
            bytes[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        // Assigned only once the chunk is complete, so running out of memory earlier cannot leave
        // a partial result.
        out = std::move(bytes);
    }
    catch (const std::bad_alloc&)
    {
        // out stays as it was
    }
}

bool Loop::ReadLoopData(const std::vector<std::uint8_t>& bytes, SlicingSettings& settings, TempoInfo& tempo,
                        RenderSettings& render)
{
    try
    {
        LoopDataReader reader(bytes);
        if (reader.U32() != loopDataTag || ! reader.Ok())
            return false;
        const std::uint32_t version = reader.U32();
        if (! reader.Ok() || version > loopDataVersion || bytes.size() <= 8)
            return false;
        // Compared as a signed value: a negative length passes, as stored files expect.
        const std::int32_t length = reader.I32();
        // The length is only an upper check: a 90-byte chunk may state at most 82. The fields are
        // read by their order, and bytes after the last one are ignored.
        if (! reader.Ok() || static_cast<std::int64_t>(length) > static_cast<std::int64_t>(bytes.size()) - 8)
            return false;

        settings.sensitivity = reader.F32();
        for (bool& enabled : settings.kindEnabled)
            enabled = reader.Flag();
        // The count is held against the bytes left: 57 remaining bytes have room for 3 markers, so
        // a count of 4 is refused before anything is allocated.
        const std::uint32_t count = reader.U32();
        // The markers must be there before the table grows for them.
        if (! reader.Ok() || count > maxStoredMarkers || reader.Remaining() / markerBytes < count)
            return false;
        // Entries already in the table are reused, and the loop overwrites each of their fields.
        settings.markers.resize(count);
        for (Marker& marker : settings.markers)
        {
            marker.kind = reader.I32();
            marker.firstPosition = reader.U32();
            marker.position = reader.U32();
            marker.forced = reader.Flag();
            marker.excluded = reader.Flag();
            marker.removed = reader.Flag();
            marker.strength = reader.F32();
        }
        // The sample's length is not known here, so the range is taken as stored; BuildSlices
        // limits the slices to the frames that exist.
        settings.rangeStart = reader.U32();
        settings.rangeEnd = reader.U32();
        tempo.bars = reader.U32();
        tempo.beats = reader.U32();
        tempo.beatsPerBar = reader.U32();
        tempo.noteValue = reader.U32();
        tempo.tempo = reader.F32();
        render.attack = reader.F32();
        render.hold = reader.F32();
        render.decay = reader.F32();
        // Older chunks lack these five bytes; reading them regardless would shift every field that
        // follows.
        if (version > 1)
        {
            render.sustainLevel = reader.F32();
            render.envelopeOn = reader.Flag();
        }
        else
        {
            // Set explicitly, because the caller's record may still hold values from earlier use.
            render.sustainLevel = 0.0f;
            render.envelopeOn = false;
        }
        render.extensionAmount = reader.F32();
        render.extensionTime = reader.F32();
        render.automaticExtension = reader.Flag();
        render.transpose = reader.F32();
        render.fineTune = reader.F32();
        render.gain = reader.F32();
        tempo.tempoFlag = reader.Flag();
        // One check covers all the fields since the marker count, as a failure anywhere among them
        // sticks.
        return reader.Ok();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void Loop::InstallLoopDataParser()
{
    // The records are local to each call, so a chunk that cannot be read leaves the caller's tempo
    // and meter untouched.
    SampleProperties::SetLoopDataParser(
        [](const std::vector<std::uint8_t>& bytes, float sampleRate, float& tempo, SampleProperties::Meter& meter) {
            SlicingSettings settings;
            TempoInfo info;
            RenderSettings render;
            if (! ReadLoopData(bytes, settings, info, render))
                return false;
            // The rate is truncated, so 44100.9 counts as 44100. NaN, zero, negative and very
            // large rates become 0, as converting them could be undefined.
            const auto rate = sampleRate > 0.0f && sampleRate < 4.0e9f ? static_cast<std::uint32_t>(sampleRate) : 0u;
            // Derived from the stored range and meter. The tempo field in the record is the wanted
            // playing tempo, which may differ from the recorded one.
            tempo = static_cast<float>(ComputeTempo(rate, settings, info));
            meter = { info.bars, info.beats, info.beatsPerBar, info.noteValue };
            return true;
        });
}

} // namespace qel::LooperScooper
