#include "HostTransport.h"

#include <cmath>

namespace qel
{

namespace
{

constexpr double startWindow = 0.05; // beats after 0 that still count as a start from the top
constexpr double snapWindow = 0.05;  // beats after a whole beat that snap to it on a jump

} // namespace

void HostTransport::Reset() noexcept
{
    lastPosition = 0.0;
    lastContext = MusicalContext {};
    lastReport.reset();
}

std::optional<MusicalContext> HostTransport::Sync(bool hasPlayHead,
                                                  const std::optional<juce::AudioPlayHead::PositionInfo>& reported,
                                                  std::uint32_t numFrames, std::uint32_t sampleRate, bool offline) noexcept
{
    if (! hasPlayHead)
        return std::nullopt;

    // A block without a report continues from the last one.
    if (reported.has_value())
        lastReport = reported;

    juce::AudioPlayHead::PositionInfo info = lastReport.value_or(juce::AudioPlayHead::PositionInfo {});

    MusicalContext context;
    context.tempo = static_cast<float>(info.getBpm().orFallback(120.0));
    if (! (context.tempo > 0.0f) || ! std::isfinite(context.tempo))
        context.tempo = 120.0f;
    const bool playing = info.getIsPlaying();
    context.playState = playing ? PlayState::Playing : PlayState::Stopped;
    const auto signature = info.getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature {});
    context.numerator = signature.numerator > 0 ? signature.numerator : 4;
    context.denominator = 4;
    const double hostPosition = info.getPpqPosition().orFallback(0.0);
    context.songPosition = hostPosition;
    context.beatPosition = hostPosition;
    if (const auto loop = info.getLoopPoints())
    {
        context.loopStart = loop->ppqStart;
        context.loopEnd = loop->ppqEnd;
    }
    context.looping = info.getIsLooping();
    context.offline = offline;

    const double beatsPerSecond = static_cast<double>(context.tempo) / 60.0;
    const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 44100.0;
    const double position = hostPosition;

    if (context.playState != lastContext.playState && lastPosition == 0.0 && position < startWindow)
    {
        context.beatPosition = 0.0;
        context.positionChanged = true;
    }

    const double samplesPerBeat = rate / beatsPerSecond;
    if (std::abs(lastPosition - position) > 1.0)
    {
        context.positionChanged = true;
        // As the host's own fraction: before 0 it is negative, so the snap goes toward 0.
        if (std::fmod(position, 1.0) < snapWindow)
            context.beatPosition = std::trunc(position);
    }

    // Distances from where the host stands at the block start (the start and jump rules move only
    // the engine's beat position). The fraction is taken toward minus infinity, so a position
    // before 0 still gives the distance to the next beat, not more than a beat.
    const double fraction = position - std::floor(position);
    context.samplesToNextBeat = samplesPerBeat * (1.0 - fraction);
    const double barLength = static_cast<double>(context.numerator);
    const double intoBar = position - std::floor(position / barLength) * barLength;
    context.samplesToNextBar = samplesPerBeat * (barLength - intoBar);
    if (const auto barStart = info.getPpqPositionOfLastBarStart())
        context.barPosition = hostPosition - *barStart;
    else
        context.barPosition = hostPosition - std::floor(hostPosition / barLength) * barLength;

    const double blockBeats = beatsPerSecond * static_cast<double>(numFrames) / rate;
    lastPosition = playing ? context.beatPosition + blockBeats : hostPosition;
    lastContext = context;

    // Where the host should stand at the next block if it keeps playing without a new report.
    if (playing && lastReport.has_value())
    {
        lastReport->setPpqPosition(hostPosition + blockBeats);
        if (const auto samples = lastReport->getTimeInSamples())
            lastReport->setTimeInSamples(*samples + static_cast<std::int64_t>(numFrames));
        if (const auto seconds = lastReport->getTimeInSeconds())
            lastReport->setTimeInSeconds(*seconds + static_cast<double>(numFrames) / rate);
        if (const auto barStart = lastReport->getPpqPositionOfLastBarStart())
        {
            const double next = hostPosition + blockBeats;
            const double bars = std::floor((next - *barStart) / barLength);
            if (bars > 0.0)
                lastReport->setPpqPositionOfLastBarStart(*barStart + bars * barLength);
        }
    }
    return context;
}

} // namespace qel
