#pragma once

#include "dsp/stretch/SegmentMixer.h"
#include "dsp/stretch/StretchTypes.h"

#include <cstdint>
#include <vector>

namespace qel::vARuzur
{

/** One playing note of the time-stretch engine: its rates and ratios, its region, the
    synthesis ring the segments are mixed into at the source rate, and the scheduler's state.
    Created with all its memory by the engine (set-up code); restarting and rendering allocate
    nothing. */
struct StretchVoice
{
    const SampleInfo* info = nullptr;
    float outputRate = 0.0f;
    double rateRatio = 1.0; // the sample's rate over the output rate
    float stretch = 1.0f;
    float pitchShift = 0.0f;
    float pitchRatio = 1.0f;
    float product = 1.0f;     // stretch x pitch ratio
    float lastProduct = 1.0f; // the product the timing was last computed with

    std::uint32_t start = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t end = 0;

    int poolSize = 0;
    int ringLength = 0;
    std::vector<std::vector<float>> ring;
    std::vector<float*> ringChannels;
    std::vector<float> scratch; // channels x maximum block, for interleaved renders
    std::vector<float*> scratchChannels;

    std::int64_t framesDelivered = 0;
    std::uint32_t position = 0; // the reported source position
    std::uint32_t loopCounter = 0;
    bool finished = false;

    std::int64_t nextSource = 0;    // E
    std::int64_t synthesisTime = 0; // T
    double timeOffset = 0.0;        // seconds
    bool skip = false;
    bool realign = false;
    bool first = true;
    std::int64_t lastTransient = -1;
    double readPosition = 0.0;

    struct PreviousSegment
    {
        std::int64_t source = 0;
        std::int64_t time = 0;
        int shape = 0;
        std::int64_t length = 0;
        bool first = true;
        bool centred = false;
        float gain = 1.0f;
    } previous;
    std::int64_t emittedTime = 0;

    SegmentMixer mixer;

    [[nodiscard]] bool Loops() const noexcept { return loopStart < end; }
};

} // namespace qel::vARuzur
