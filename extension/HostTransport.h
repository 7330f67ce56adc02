#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>

#include "engine/element/MusicalContext.h"

namespace qel
{

/** Turns the host's play head into the plugin's musical context, block by block.

    Hosts differ in how often they say where they are: the VST3 client hands a position with every
    block, the LV2 client only in blocks that carry a time:Position atom. Between two reports the
    last one is kept and, while the host plays, advanced by the length of each block, so a block
    without a report does not fall back to 120 BPM, position 0, stopped.

    The rules that follow the host:
    - start: the transport state changes while the expected position is exactly 0 and the host
      stands before 0.05 beat: the engine restarts from 0 (relocated);
    - jump: the host stands more than one beat away from where the block was expected to start
      (relocated); within 0.05 beat after a whole beat the engine snaps to that beat.

    The time signature's denominator is always 4; samplesToNextBar is the real distance to the next
    bar of the host's numerator in quarter notes.

    Thread safety: audio thread only (one instance per processor).
*/
class HostTransport
{
public:
    /** The context for a block of numFrames at sampleRate, or nothing when there is no play head
        at all (the engine keeps its previous context). reported is what the play head said for
        this block, if anything. */
    [[nodiscard]] std::optional<MusicalContext> Sync(bool hasPlayHead,
                                                     const std::optional<juce::AudioPlayHead::PositionInfo>& reported,
                                                     std::uint32_t numFrames, std::uint32_t sampleRate, bool offline) noexcept;

    /** Forgets the host's last report and the expected position (after a new prepare). */
    void Reset() noexcept;

    [[nodiscard]] double GetExpectedPosition() const noexcept { return lastPosition; }

private:
    double lastPosition = 0.0;
    MusicalContext lastContext;
    std::optional<juce::AudioPlayHead::PositionInfo> lastReport;
};

} // namespace qel
