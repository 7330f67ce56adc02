/*
 * Derives envelope points from the sound of an audio file. Extract is the blocking entry point:
 * for transients it turns loop markers into notes, while the other methods decode the whole file
 * into memory, measure a brightness or level curve and thin it with SimplifyCurve. The thinned
 * curve is then rewritten as steps relative to the previous point, in beats when the file has a
 * tempo. ExtractAsync runs the same work on its own thread and hands the result to the message
 * thread.
 */
#include "ui/widgets/AudioEnvelopeImport.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include <juce_events/juce_events.h>

#include "dsp/AudioAnalysis.h"
#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopSlicing.h"
#include "engine/sample/SampleReader.h"
#include "vfs/Path.h"

namespace qel::AudioEnvelopeImport
{
namespace
{

/** Longest file analysed: one hour at 192 kHz. */
constexpr std::uint64_t maxFrames = 192000ull * 3600ull;

EnvelopeFileImport::Result Failure(const char* text)
{
    EnvelopeFileImport::Result result;
    result.error = text;
    return result;
}

// The decoded file, one buffer per channel. The entries of pointers refer into channels, so the
// buffers must not be resized once Decode has filled them, and a copy would still point into the
// original. A tempo of 0 means that the file gave no usable one.
struct Decoded
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;
    double sampleRate = 44100.0;
    float tempo = 0.0f;
    bool wholeBars = false;

    // The view owns nothing and is valid only while this object lives unchanged.
    [[nodiscard]] AudioEnvelope::AudioView View() const
    {
        return { pointers.data(), static_cast<std::uint32_t>(pointers.size()),
                 channels.empty() ? 0u : static_cast<std::uint64_t>(channels.front().size()), sampleRate };
    }
};

bool Decode(const Path& path, Decoded& out)
{
    std::unique_ptr<SampleReader> reader(path.CreateSampleReader());
    if (reader == nullptr)
        return false;
    const auto properties = reader->GetProperties();
    const std::uint32_t channelCount = properties.GetChannelCount();
    const std::uint64_t frameCount = properties.GetFrameCount();
    // All limits are tested before any memory is reserved for the sound. The negated comparison
    // also turns down a sample rate that is not a number.
    if (channelCount == 0 || channelCount > 64 || frameCount == 0 || frameCount > maxFrames
        || ! (properties.GetSampleRate() > 0.0f))
        return false;
    out.sampleRate = properties.GetSampleRate();
    out.tempo = std::isfinite(properties.GetTempo()) && properties.GetTempo() > 0.0f ? properties.GetTempo() : 0.0f;
    // True only for a length of complete bars: 2 bars and 0 beats qualify, 2 bars and 1 beat do
    // not.
    out.wholeBars = properties.HasMeter() && properties.GetMeter().bars != 0 && properties.GetMeter().beats == 0;

    out.channels.assign(channelCount, std::vector<float>(frameCount));
    constexpr std::uint32_t chunk = 4096;
    std::vector<float> interleaved(static_cast<std::size_t>(chunk) * channelCount);
    for (std::uint64_t first = 0; first < frameCount; first += chunk)
    {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, frameCount - first));
        // Clearing the buffer makes frames the reader leaves unwritten silent, instead of
        // repeating the previous chunk.
        std::fill(interleaved.begin(), interleaved.end(), 0.0f);
        // The narrowing cast loses nothing: maxFrames is 691,200,000, well inside 32 bits.
        reader->ReadFrames(static_cast<std::uint32_t>(first), count, interleaved.data());
        for (std::uint32_t f = 0; f < count; ++f)
            for (std::uint32_t c = 0; c < channelCount; ++c)
                out.channels[c][first + f] = interleaved[static_cast<std::size_t>(f) * channelCount + c];
    }
    for (const auto& channel : out.channels)
        out.pointers.push_back(channel.data());
    return true;
}

/** The slicing settings and meter of the file: its stored loop data when it carries some, else the
    loop analysis of its sound. False when neither can be had. */
bool ReadLoop(SampleReader& reader, const SampleProperties& properties, LooperScooper::SlicingSettings& slicing,
              LooperScooper::TempoInfo& tempo)
{
    if (properties.HasLoopAnalysis() && ! properties.GetLoopData().empty())
    {
        LooperScooper::RenderSettings render;
        return LooperScooper::Loop::ReadLoopData(properties.GetLoopData(), slicing, tempo, render);
    }
    const std::unique_ptr<MemorySample> sample = reader.ReadMemorySample();
    if (sample == nullptr)
        return false;
    const LooperScooper::Loop loop(*sample, true);
    slicing = loop.slicing;
    tempo = loop.tempoInfo;
    return true;
}

} // namespace

const char* WarningTitle(Method method) noexcept
{
    return method == Method::transients ? transientsWarningTitle : extractionWarningTitle;
}

// Each active marker becomes a note that starts at its position in beats and lasts until the next
// one; the last note lasts until the end of the loop. An unreadable file, missing loop data or an
// exception gives an empty list.
std::vector<EnvelopeFileImport::Note> ExtractTransientNotes(const Path& path)
{
    std::vector<EnvelopeFileImport::Note> notes;
    try
    {
        std::unique_ptr<SampleReader> reader(path.CreateSampleReader());
        if (reader == nullptr)
            return notes;
        const SampleProperties properties = reader->GetProperties();
        const std::uint32_t frameCount = properties.GetFrameCount();
        LooperScooper::SlicingSettings slicing;
        LooperScooper::TempoInfo tempo;
        if (frameCount == 0 || ! ReadLoop(*reader, properties, slicing, tempo))
            return notes;

        const auto beats = static_cast<double>(tempo.TotalBeats());
        // Only active markers count towards the maximum, so a strong but inactive one cannot make
        // the sounding notes quieter.
        float strongest = 0.0f;
        for (std::size_t i = 0; i < slicing.markers.size(); ++i)
            if (LooperScooper::IsMarkerActive(slicing, i, false))
                strongest = std::max(strongest, slicing.markers[i].strength);
        // Forced markers of strength 0 alone would divide by zero: they sound at full level.
        const double scale = strongest > 0.0f && std::isfinite(strongest) ? 1.0 / strongest : 0.0;
        for (std::size_t i = 0; i < slicing.markers.size(); ++i)
        {
            if (! LooperScooper::IsMarkerActive(slicing, i, false))
                continue;
            const auto& marker = slicing.markers[i];
            // Frames become beats by proportion: in a file of 88200 frames and 4 beats, a marker
            // at frame 22050 starts at beat 1.
            const double start = static_cast<double>(marker.position) * beats / static_cast<double>(frameCount);
            // Detected onsets may precede their predecessor by a few frames: no negative durations.
            if (! notes.empty())
                notes.back().duration = std::max(0.0, start - notes.back().start);
            // Levels are relative to the strongest marker: strengths 0.2 and 0.8 give 0.25 and 1.
            // A strength that is not a number ends up as 0.
            const double level = scale > 0.0 ? std::clamp(marker.strength * scale, 0.0, 1.0) : 1.0;
            notes.push_back({ start, 0.0, std::isfinite(level) ? level : 0.0 });
        }
        if (! notes.empty())
            notes.back().duration = std::max(0.0, beats - notes.back().start);
    }
    catch (const std::exception&)
    {
        // Notes gathered before the exception are dropped, since the last one would still lack its
        // duration.
        notes.clear();
    }
    return notes;
}

// Ramer-Douglas-Peucker thinning: starting from the two end points, each range is split at the
// point farthest from its chord, as long as that distance exceeds the tolerance. Of (0,0), (1,1),
// (2,0) the middle point lies 1 from the chord and stays at tolerance 0.01; at (1,0) it would be
// dropped. A queue replaces recursion, so long curves need no deep call stack.
std::vector<CurvePoint> SimplifyCurve(const std::vector<CurvePoint>& points, std::uint64_t budget, float tolerance)
{
    const std::size_t n = points.size();
    if (n <= 2)
        return points;
    std::vector<bool> kept(n, false);
    kept.front() = kept.back() = true;
    std::deque<std::pair<std::size_t, std::size_t>> ranges{ { 0, n - 1 } };
    while (! ranges.empty())
    {
        const auto [i, j] = ranges.front();
        ranges.pop_front();
        if (j <= i + 1)
            continue;
        const double x0 = points[i].x, y0 = points[i].y;
        const double dx = points[j].x - x0, dy = points[j].y - y0;
        const double length = std::sqrt(dx * dx + dy * dy);
        // Starts below any real distance, so that even a point lying on the chord is taken as a
        // candidate.
        double best = -1.0;
        std::size_t k = i;
        for (std::size_t m = i + 1; m < j; ++m)
        {
            const double px = points[m].x - x0, py = points[m].y - y0;
            // When both ends coincide there is no chord to measure from, and the distance to that
            // shared point is used instead.
            const double distance = length > 0.0 ? std::abs(dx * py - dy * px) / length : std::sqrt(px * px + py * py);
            if (distance > best)
            {
                best = distance;
                k = m;
            }
        }
        if (best > static_cast<double>(tolerance) && budget >= 3)
        {
            // The split point lies strictly between i and j, so both new ranges are shorter and
            // the loop must end.
            kept[k] = true;
            ranges.emplace_back(i, k);
            ranges.emplace_back(k, j);
        }
    }
    std::vector<CurvePoint> result;
    for (std::size_t m = 0; m < n; ++m)
        if (kept[m])
            result.push_back(points[m]);
    return result;
}

// The index serves as x, so the caller has to scale it to time; Extract does this with timeScale.
std::vector<CurvePoint> SimplifyValues(const std::vector<float>& values, std::uint64_t budget, float tolerance)
{
    std::vector<CurvePoint> points;
    points.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({ static_cast<float>(i), values[i] });
    return SimplifyCurve(points, budget, tolerance);
}

EnvelopeFileImport::Result Extract(const Path& path, Method method)
{
    if (method == Method::transients)
    {
        auto result = EnvelopeFileImport::NotesToResult(ExtractTransientNotes(path));
        if (! result.Ok())
            result.error = String(transientsWarningText).Arg(path.GetString());
        return result;
    }
    Decoded decoded;
    if (! Decode(path, decoded))
        return Failure(errorUnreadable);

    std::vector<CurvePoint> points;
    double timeScale = 1.0;
    float divisor = 1.0f;
    if (method == Method::brightness)
    {
        // Brightness keeps timeScale and divisor at 1: its times are used as they come, and its
        // values are only clamped, not raised to full scale.
        std::vector<CurvePoint> curve;
        for (const auto& point : AudioEnvelope::ExtractBrightness(decoded.View(), 1024))
            curve.push_back({ point.time, point.brightness });
        points = SimplifyCurve(curve, 128, 0.01f);
    }
    else
    {
        float rate = 0.0f;
        const auto levels = AudioEnvelope::ExtractLevel(decoded.View(), 256, method == Method::peak ? 1 : 0, rate, 1.0f, 100.0f);
        // This test must precede the next step, because max_element on an empty list gives an
        // iterator that may not be read.
        if (levels.empty() || ! (rate > 0.0f))
            return Failure(errorUnreadable);
        // Dividing by the highest level later puts the peak of the envelope at 1, however quiet
        // the file is.
        divisor = *std::max_element(levels.begin(), levels.end());
        if (! (divisor > 0.0f) || ! std::isfinite(divisor))
            return Failure(errorSilent);
        // From here an index step counts as seconds: at a rate of 100 levels per second, index 50
        // is 0.5 s.
        timeScale = 1.0 / rate;
        points = SimplifyValues(levels, 128, 0.01f);
    }

    EnvelopeFileImport::Result result;
    result.syncToHost = decoded.tempo != 0.0f;
    // The factor is 1/60, which turns seconds into beats: at tempo 120, 0.5 s becomes 0.5 / 60 *
    // 120 = 1 beat.
    if (result.syncToHost)
        timeScale = timeScale * 0.016666666666666666 * decoded.tempo;
    float prevX = 0.0f;
    for (std::size_t i = 0; i < points.size() && result.points.size() < EnvelopeFileImport::maxPoints; ++i)
    {
        const auto dt = static_cast<float>(timeScale * static_cast<double>(points[i].x - prevX));
        // Points that do not advance in time are left out. The first is kept even with a step of
        // 0, because it sets the starting level.
        if (dt > 0.0f || i == 0)
            result.points.push_back({ dt, std::clamp(points[i].y / divisor, 0.0f, 1.0f), 0.0f });
        prevX = points[i].x;
    }
    if (result.points.empty())
        return Failure(errorUnreadable);
    // The subtraction cannot wrap around, as an empty list has returned just above.
    const auto last = static_cast<std::uint32_t>(result.points.size() - 1);
    // The whole envelope loops only if the file has a tempo and its length is in complete bars;
    // otherwise the loop fields keep their defaults.
    if (result.syncToHost && decoded.wholeBars)
    {
        result.loopStart = 0;
        result.loopEnd = last;
    }
    result.releaseIndex = last;
    return result;
}

// The thread is detached and cannot be cancelled or joined, so whatever done refers to must still
// exist when it runs later on the message thread. The path is captured by copy, so the caller's
// may go away at once.
void ExtractAsync(const Path& path, Method method, std::function<void(EnvelopeFileImport::Result)> done)
{
    std::thread([path, method, done = std::move(done)]() mutable {
        // Shared ownership carries the result across threads without copying its points; the
        // callback then moves them out, as it runs only once.
        auto result = std::make_shared<EnvelopeFileImport::Result>(Extract(path, method));
        juce::MessageManager::callAsync([result, done = std::move(done)] { done(std::move(*result)); });
    }).detach();
}

} // namespace qel::AudioEnvelopeImport
