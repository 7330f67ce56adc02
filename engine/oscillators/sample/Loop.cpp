/*
 * Turns one sample into slices and keeps them timed for a wanted tempo. Work runs in a fixed
 * order: the records are filled, BuildSlices cuts the range at the markers that count, then
 * UpdateTiming places the slices in the output and lets UpdateSliceParameters work out their
 * envelopes and read speed. Each step reads what the one before it left in the members, so a
 * change to the markers needs the whole chain, while a new tempo or output rate needs only the
 * timing. Edits to the render record reach GetRenderSettings only once they are stored in the
 * published copy.
 */
#include "engine/oscillators/sample/Loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/oscillators/sample/LoopSlicing.h"
#include "engine/oscillators/sample/OnsetDetection.h"
#include "engine/sample/MemorySample.h"

namespace qel::LooperScooper
{
namespace
{

constexpr std::size_t reservedSlices = 200;
/** Strength of a marker taken from the sample file. */
constexpr float fileMarkerStrength = 0.75f;

/** The sample's rate truncated to an integer, as the tempo computations take it; 0 for a rate that
    is not a positive number. */
std::uint32_t WholeRate(float rate) noexcept
{
    // Written as a negated comparison so that NaN, which fails every comparison, also yields 0.
    if (! (rate > 0.0f))
        return 0;
    // The cap keeps the conversion within 32 bits; converting a larger float or infinity would be
    // undefined.
    return rate >= 4.0e9f ? 4'000'000'000u : static_cast<std::uint32_t>(rate);
}

} // namespace

Loop::Loop(const MemorySample& sample, bool useSimpleTempoHeuristic)
{
    slices.reserve(reservedSlices);
    SetSource(std::make_unique<LoopSource>(&sample), useSimpleTempoHeuristic);
}

Loop::~Loop() = default;

float Loop::GetSourceRate() const noexcept
{
    return source != nullptr ? source->GetSampleRate() : 0.0f;
}

float Loop::GetSampleRate() const noexcept
{
    if (outputSampleRate > 0.0f)
        return outputSampleRate;
    if (source != nullptr)
        return source->GetSampleRate();
    return 44100.0f;
}

void Loop::SetSampleRate(float rate)
{
    // Slices are cut in source frames, so a new output rate needs retiming but no rebuilding.
    if (rate == outputSampleRate)
        return;
    outputSampleRate = rate;
    if (source != nullptr)
        UpdateTiming();
}

void Loop::SetSource(std::unique_ptr<LoopSource> newSource, bool useSimpleTempoHeuristic)
{
    source = std::move(newSource);
    if (source == nullptr)
        return;
    InitialiseSettings(useSimpleTempoHeuristic);
    // The whole sample, even when stored loop data gave a range of its own (SetLoopData applies it).
    slicing.rangeStart = 0;
    slicing.rangeEnd = source->GetFrameCount();
    // The slices have to exist before they are timed, because UpdateTiming writes into the table's
    // entries.
    BuildSlices();
    UpdateTiming();
    published.Store(renderSettings);
}

void Loop::InitialiseSettings(bool useSimpleTempoHeuristic)
{
    // A failed read can leave the records half filled, which is why all three are assigned afresh
    // further down.
    if (! source->loopData.empty() && ReadLoopData(source->loopData, slicing, tempoInfo, renderSettings))
        return;

    const std::uint32_t frames = source->GetFrameCount();
    slicing = SlicingSettings{};
    slicing.rangeStart = 0;
    slicing.rangeEnd = frames;

    tempoInfo = TempoInfo{};
    // An absent value and a stored zero are treated alike; this also keeps the divisor below from
    // being zero.
    if (source->beatsPerBar.value_or(0) != 0 && source->noteValue.value_or(0) != 0 && source->totalBeats.value_or(0) != 0)
    {
        // Whole bars plus the beats left over: 18 beats at 4 per bar give 4 bars and 2 beats.
        tempoInfo.bars = *source->totalBeats / *source->beatsPerBar;
        tempoInfo.beats = *source->totalBeats % *source->beatsPerBar;
        tempoInfo.beatsPerBar = *source->beatsPerBar;
        tempoInfo.noteValue = *source->noteValue;
    }
    else if (useSimpleTempoHeuristic)
    {
        // Doubling the bars doubles the tempo over the same frames: one 4/4 bar lasting 8 seconds
        // is 30 beats per minute, two bars make it 60 and the loop ends. The limit on the bars
        // keeps the doubling within 32 bits.
        const std::uint32_t rate = WholeRate(GetSourceRate());
        // A slower loop than 60 beats per minute is taken for several bars.
        for (double tempo = ComputeTempo(rate, slicing, tempoInfo); tempo > 0.0 && tempo < 60.0 && tempoInfo.bars < (1u << 30);
             tempo = ComputeTempo(rate, slicing, tempoInfo))
            tempoInfo.bars *= 2;
    }
    // The wanted tempo starts out as the recorded one, computed here for whichever meter was
    // chosen above.
    tempoInfo.tempo = static_cast<float>(ComputeTempo(WholeRate(GetSourceRate()), slicing, tempoInfo));
    tempoInfo.tempoFlag = false;
    renderSettings = RenderSettings{};

    if (source->fileMarkers.empty())
    {
        slicing.kindEnabled[Marker::fileMarker] = false;
        DetectTransients();
        return;
    }
    // Positions at or past the sample's end are dropped. The markers are created as forced, so
    // sensitivity does not decide about them. Sorting matters because BuildSlices walks the table
    // once, forwards.
    for (const std::uint32_t position : source->fileMarkers)
        if (position < frames)
            slicing.markers.push_back({ Marker::fileMarker, position, position, true, false, false, fileMarkerStrength });
    // Equal positions keep the file's order, so the table is the same from run to run.
    std::stable_sort(slicing.markers.begin(), slicing.markers.end(),
                     [](const Marker& a, const Marker& b) { return a.position < b.position; });
}

// Only the marker table changes here; the slices stay as they are until BuildSlices runs again.
void Loop::DetectTransients()
{
    slicing.markers.clear();
    if (source == nullptr)
        return;
    const std::uint32_t channels = source->GetChannelCount();
    const std::uint32_t frames = source->GetFrameCount();
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(frames));
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t k = 0; k < frames; ++k)
            buffers[c][k] = source->GetValue(c, k);
    std::vector<const float*> pointers;
    for (const auto& buffer : buffers)
        pointers.push_back(buffer.data());

    std::vector<Onset> onsets;
    DetectOnsets(GetSourceRate(), channels, frames, pointers.data(), onsets, detectionBaseTime);
    // An onset in the first 2 ms is dropped, since a slice begins at the range start anyway. At
    // 44100 Hz the limit is 88 frames: an onset at 87 goes, one at 88 stays.
    std::size_t first = 0;
    if (! onsets.empty() && static_cast<double>(onsets.front().first) < std::floor(GetSourceRate() * 0.002))
        first = 1;
    for (std::size_t i = first; i < onsets.size(); ++i)
        slicing.markers.push_back(
            { Marker::transient, onsets[i].first, onsets[i].first, false, false, false, onsets[i].second });
}

bool Loop::IsSliceActive(std::size_t index, bool includeExcluded) const noexcept
{
    return IsMarkerActive(slicing, index, includeExcluded);
}

void Loop::SetLoopData(const SlicingSettings& settings, const TempoInfo& tempo, const RenderSettings& render)
{
    // The given range is kept, unlike in SetSource. Without a source the slice table ends up empty
    // and the timing is left alone, but the render settings are still published.
    slicing = settings;
    tempoInfo = tempo;
    renderSettings = render;
    BuildSlices();
    UpdateTiming();
    published.Store(renderSettings);
}

void Loop::SetTempoInfo(const TempoInfo& tempo)
{
    tempoInfo = tempo;
    UpdateTiming();
}

// The cursor is the start of the slice still open; each active marker closes it and opens the
// next. With a range of 0 to 1000 and active markers at 0, 300 and 700, the slices are 0 to 300,
// 300 to 700 and 700 to 1000.
void Loop::BuildSlices()
{
    slices.clear();
    if (source == nullptr)
        return;
    const std::uint32_t frames = source->GetFrameCount();
    const std::uint32_t rangeStart = slicing.rangeStart;
    const std::uint32_t rangeEnd = slicing.rangeEnd;
    std::uint32_t cursor = rangeStart;
    for (std::size_t i = 0; i < slicing.markers.size(); ++i)
    {
        const std::uint32_t position = slicing.markers[i].position;
        // Skips a second marker at the same place, which would otherwise make a slice of length
        // zero.
        if (position <= rangeStart || position <= cursor)
            continue;
        if (position >= rangeEnd)
            break;
        if (! IsMarkerActive(slicing, i, false))
            continue;
        // A stored range may reach past the sample, so the length is cut to the frames that exist:
        // with 500 frames, a slice from 400 to 600 gets 100.
        if (cursor < frames)
            AddSlice(cursor, std::min(frames - cursor, position - cursor));
        cursor = position;
    }
    if (cursor < frames && cursor != rangeEnd)
        AddSlice(cursor, std::min(frames - cursor, rangeEnd - cursor));
}

void Loop::AddSlice(std::uint32_t start, std::uint32_t length)
{
    Slice slice;
    slice.start = start;
    slice.length = length;
    slice.audibleEnd = FindAudibleEnd(start, length, *source);
    slices.push_back(slice);
}

void Loop::UpdateTiming() noexcept
{
    if (source == nullptr)
        return;
    const LoopTiming timing = ComputeLoopTiming(*this, tempoInfo.tempo, GetSampleRate());
    stretchRatio = timing.stretchRatio;
    outputLength = timing.outputLength;
    const std::uint32_t rangeStart = slicing.rangeStart;
    const std::uint32_t rangeEnd = slicing.rangeEnd;
    // The range may have been changed in place without a rebuild, so slices outside it keep their
    // old output position.
    if (outputLength != 0 && rangeStart < rangeEnd)
        for (Slice& slice : slices)
            if (slice.start >= rangeStart && slice.start < rangeEnd)
                slice.outputPosition = ComputeOutputPosition(*this, timing, slice);
    // Has to come after stretchRatio and outputLength are stored, as it reads them from the
    // members.
    UpdateSliceParameters();
}

void Loop::UpdateRenderSettings() noexcept
{
    UpdateSliceParameters();
    published.Store(renderSettings);
}

void Loop::UpdateSliceParameters() noexcept
{
    LoopTiming timing;
    timing.outputRate = GetSampleRate();
    timing.stretchRatio = stretchRatio;
    timing.outputLength = outputLength;
    for (Slice& slice : slices)
    {
        // The same function plans slices for LoopRenderer; there the plan also supplies the gain,
        // which the table does not hold.
        const SlicePlan plan = PlanSlice(*this, timing, renderSettings, slice);
        slice.attackFrames = plan.attackFrames;
        slice.holdFrames = plan.holdFrames;
        slice.decayFrames = plan.decayFrames;
        slice.sustainLevel = plan.sustainLevel;
        slice.envelopeOn = plan.envelopeOn;
        slice.readIncrement = plan.readIncrement;
        slice.extensionStart = plan.extensionStart;
        slice.fadeFrames = plan.fadeFrames;
        slice.fadeInFrames = plan.fadeInFrames;
        slice.bodyFrames = plan.bodyFrames;
        slice.fadeOutFrames = plan.fadeOutFrames;
    }
}

bool Loop::WriteChunkData(std::vector<std::uint8_t>& bytes) const
{
    // WriteLoopData leaves the vector alone when memory runs out, so the test below tells success
    // from failure for a vector that came in empty.
    WriteLoopData(slicing, tempoInfo, GetRenderSettings(), bytes);
    return ! bytes.empty();
}

} // namespace qel::LooperScooper
