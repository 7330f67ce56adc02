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

/** Rounded half away from zero into a frame count: values from stored data may be negative, huge
    or not numbers, which give 0 or the largest count. */
std::uint32_t ToFrames(double value) noexcept
{
    if (! (value > 0.0))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

/** A signed frame count, for differences of rounded values. */
std::int64_t ToSignedFrames(double value) noexcept
{
    if (! std::isfinite(value))
        return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -1.0e15, 1.0e15)));
}

/** The sample's rate truncated to an integer, as the tempo computations take it; 0 for a rate that
    is not a positive number. */
std::uint32_t WholeRate(float rate) noexcept
{
    if (! (rate > 0.0f))
        return 0;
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
    BuildSlices();
    UpdateTiming();
}

void Loop::InitialiseSettings(bool useSimpleTempoHeuristic)
{
    if (! source->loopData.empty() && ReadLoopData(source->loopData, slicing, tempoInfo, renderSettings))
        return;

    const std::uint32_t frames = source->GetFrameCount();
    slicing = SlicingSettings{};
    slicing.rangeStart = 0;
    slicing.rangeEnd = frames;

    tempoInfo = TempoInfo{};
    if (source->beatsPerBar.value_or(0) != 0 && source->noteValue.value_or(0) != 0 && source->totalBeats.value_or(0) != 0)
    {
        tempoInfo.bars = *source->totalBeats / *source->beatsPerBar;
        tempoInfo.beats = *source->totalBeats % *source->beatsPerBar;
        tempoInfo.beatsPerBar = *source->beatsPerBar;
        tempoInfo.noteValue = *source->noteValue;
    }
    else if (useSimpleTempoHeuristic)
    {
        const std::uint32_t rate = WholeRate(GetSourceRate());
        // A slower loop than 60 beats per minute is taken for several bars.
        for (double tempo = ComputeTempo(rate, slicing, tempoInfo); tempo > 0.0 && tempo < 60.0 && tempoInfo.bars < (1u << 30);
             tempo = ComputeTempo(rate, slicing, tempoInfo))
            tempoInfo.bars *= 2;
    }
    tempoInfo.tempo = static_cast<float>(ComputeTempo(WholeRate(GetSourceRate()), slicing, tempoInfo));
    tempoInfo.tempoFlag = false;
    renderSettings = RenderSettings{};

    if (source->fileMarkers.empty())
    {
        slicing.kindEnabled[Marker::fileMarker] = false;
        DetectTransients();
        return;
    }
    for (const std::uint32_t position : source->fileMarkers)
        if (position < frames)
            slicing.markers.push_back({ Marker::fileMarker, position, position, true, false, false, fileMarkerStrength });
    std::sort(slicing.markers.begin(), slicing.markers.end(),
              [](const Marker& a, const Marker& b) { return a.position < b.position; });
}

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
    slicing = settings;
    tempoInfo = tempo;
    renderSettings = render;
    BuildSlices();
    UpdateTiming();
}

void Loop::SetTempoInfo(const TempoInfo& tempo)
{
    tempoInfo = tempo;
    UpdateTiming();
}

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
        if (position <= rangeStart || position <= cursor)
            continue;
        if (position >= rangeEnd)
            break;
        if (! IsMarkerActive(slicing, i, false))
            continue;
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
    const float sourceRate = GetSourceRate();
    const double wanted = tempoInfo.tempo;
    const double computed = ComputeTempo(WholeRate(sourceRate), slicing, tempoInfo);
    const double recorded = computed > 0.0 ? computed : wanted;
    // A stored wanted tempo may be a tiny positive number: the ratio saturates at the float range.
    const double ratio = wanted > 0.0 ? recorded / wanted : 0.0;
    stretchRatio = std::isfinite(ratio) ? static_cast<float>(std::min(ratio, static_cast<double>(std::numeric_limits<float>::max())))
                                        : static_cast<float>(ratio);

    const std::uint32_t rangeStart = slicing.rangeStart;
    const std::uint32_t rangeEnd = slicing.rangeEnd;
    const double span = rangeEnd > rangeStart ? static_cast<double>(rangeEnd - rangeStart) : 0.0;
    outputLength = sourceRate > 0.0f
                       ? ToFrames(static_cast<double>(stretchRatio) * span * GetSampleRate() / sourceRate)
                       : 0;

    if (outputLength != 0 && rangeStart < rangeEnd)
    {
        const double last = static_cast<double>(outputLength) - 1.0;
        const double divisor = span - 1.0;
        for (Slice& slice : slices)
        {
            if (slice.start < rangeStart || slice.start >= rangeEnd)
                continue;
            slice.outputPosition =
                divisor == 0.0 ? 0
                               : std::min(outputLength - 1, ToFrames(last * (slice.start - rangeStart) / divisor));
        }
    }
    UpdateSliceParameters();
    UpdateSliceTiming();
}

void Loop::UpdateRenderSettings() noexcept
{
    UpdateSliceParameters();
    UpdateSliceTiming();
}

void Loop::UpdateSliceParameters() noexcept
{
    const double outputRate = GetSampleRate();
    const double sourceRate = GetSourceRate();
    const RenderSettings& render = renderSettings;
    const double semitones = static_cast<double>(render.transpose) + render.fineTune * 0.01;
    for (Slice& slice : slices)
    {
        slice.attackFrames = ToFrames(render.attack * outputRate);
        slice.holdFrames = ToFrames(render.hold * outputRate);
        slice.decayFrames = ToFrames(render.decay * outputRate);
        slice.sustainLevel = render.sustainLevel;
        slice.envelopeOn = render.envelopeOn;
        double ratio = 0.0;
        slice.readIncrement = ComputeReadIncrement(semitones, sourceRate, outputRate, ratio);
        if (render.automaticExtension)
            slice.extensionStart = slice.audibleEnd - slice.start;
        else
        {
            const double x = std::isnan(render.extensionTime) ? 0.0 : std::clamp(static_cast<double>(render.extensionTime), 0.0, 1.0);
            slice.extensionStart = ToFrames(slice.length * (1.0 - x));
        }
        slice.fadeFrames = ToFrames(sourceRate * 0.005);
    }
}

void Loop::UpdateSliceTiming() noexcept
{
    const double sourceRate = GetSourceRate();
    const double framesPerMs = GetSampleRate() * 0.001;
    const RenderSettings& render = renderSettings;
    const double semitones = static_cast<double>(render.transpose) + render.fineTune * 0.01;
    for (Slice& slice : slices)
    {
        const double natural = sourceRate > 0.0 ? slice.length * 1000.0 / sourceRate : 0.0;
        const double slot = natural * stretchRatio;
        const double played = natural * std::exp2(-semitones / 12.0);
        double fadeIn = 0.0, fadeOut = 0.0, total = 0.0;
        if (slot >= played)
        {
            const double extension = std::min((slot - played) * render.extensionAmount, played);
            const double tail = std::min({ natural * 0.04, 20.0, played });
            fadeIn = std::min(played - tail, 0.2);
            fadeOut = extension + tail;
            total = extension + played;
        }
        else
        {
            fadeOut = std::min(played, 1.5);
            total = std::min(played, fadeOut + slot);
            fadeIn = std::min(played - fadeOut, 0.2);
        }
        slice.fadeInFrames = ToFrames(fadeIn * framesPerMs);
        slice.fadeOutFrames = ToFrames(fadeOut * framesPerMs);
        const std::int64_t body = ToSignedFrames(total * framesPerMs) - slice.fadeInFrames - slice.fadeOutFrames;
        slice.bodyFrames = static_cast<std::uint32_t>(std::clamp<std::int64_t>(body, 0, std::numeric_limits<std::uint32_t>::max()));
    }
}

bool Loop::WriteChunkData(std::vector<std::uint8_t>& bytes) const
{
    WriteLoopData(slicing, tempoInfo, renderSettings, bytes);
    return ! bytes.empty();
}

} // namespace qel::LooperScooper
