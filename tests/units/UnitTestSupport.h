#pragma once

// Drives a utility unit as the root of a render: the host's musical context is filled for each
// block the way the standalone host does (beat position -> samples to the next bar and beat), the
// unit renders into two long channels, and onsets are found in what it played.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/element/ProcessingElement.h"
#include "support/BlockDriver.h"

namespace qel::test
{

class UnitDriver
{
public:
    UnitDriver(ProcessingElement& unit, double seconds, float rate, std::uint32_t maxBlock)
        : root(unit), sampleRate(rate), driver(static_cast<std::size_t>(seconds * rate) + maxBlock, rate)
    {
        driver.Attach(root, static_cast<std::uint16_t>(maxBlock), rate);
    }

    /** One block at the running beat position (4/4 at the given tempo). */
    void RenderBlock(std::uint32_t frames, double bpm)
    {
        const double samplesPerBeat = 60.0 / bpm * sampleRate;
        const double withinBar = std::fmod(beats, 4.0);
        const double toNextBar = std::fmod(4.0 - withinBar, 4.0);
        MusicalContext& host = driver.host;
        host.tempo = static_cast<float>(bpm);
        host.playState = PlayState::Playing;
        host.beatPosition = beats;
        host.barPosition = withinBar;
        host.samplesToNextBar = samplesPerBeat * toNextBar;
        host.samplesToNextBeat = samplesPerBeat * (toNextBar - std::floor(toNextBar));
        driver.RenderBlock(root, frames);
        beats += frames / samplesPerBeat;
    }

    /** Renders until the channels are full, in blocks of the pattern (repeated). */
    void RenderAll(const std::vector<std::uint32_t>& pattern, double bpm)
    {
        for (std::size_t i = 0; driver.rendered + pattern[i % pattern.size()] <= driver.left.size(); ++i)
            RenderBlock(pattern[i % pattern.size()], bpm);
    }

    /** Frames where the left channel rises above threshold after at least gap silent frames. */
    [[nodiscard]] std::vector<std::uint64_t> Onsets(float threshold, std::uint64_t gap) const
    {
        std::vector<std::uint64_t> onsets;
        std::uint64_t quiet = gap;
        for (std::uint64_t k = 0; k < driver.rendered; ++k)
        {
            if (std::fabs(driver.left[k]) > threshold)
            {
                if (quiet >= gap)
                    onsets.push_back(k);
                quiet = 0;
            }
            else
                ++quiet;
        }
        return onsets;
    }

    ProcessingElement& root;
    const float sampleRate;
    BlockDriver driver;
    double beats = 0.0;
};

} // namespace qel::test
