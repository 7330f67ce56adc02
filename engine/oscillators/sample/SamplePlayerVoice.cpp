/*
 * Sets up a voice's playback state and refits it when the plan changes under it. On a fresh voice
 * SetStartPosition comes first because it gives the rate its sign, SetRateMagnitude then replaces
 * only the size, and BeginMemoryPlay derives framesToEvent from position and rate. Once finished
 * is set, only Reset clears it here.
 */
#include "engine/oscillators/sample/SamplePlayerVoice.h"

#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"

#include <algorithm>
#include <cmath>

namespace qel
{

void SamplePlayerVoice::Reset() noexcept
{
    position = 0.0;
    rate = 0.0;
    framesToEvent = 0.0;
    inCrossFade = false;
    inLoop = false;
    released = false;
    finished = false;
}

void SamplePlayerVoice::SetStartPosition(const SamplePlayerVoicePlan& plan, float sampleStart, float startMilliseconds,
                                         float fileSampleRate) noexcept
{
    // The offsets are single-precision products, the position a double.
    const auto span = static_cast<float>(plan.GetStop() - plan.GetStart());
    // With Start 1000, Stop 5000 and sampleStart 0.25 the offset is 1000 frames: forward begins at
    // 2000, reverse at 4000.
    const float offset = sampleStart * span;
    const float millisecondFrames = startMilliseconds * 0.001f * fileSampleRate;

    switch (plan.GetPlayDirection())
    {
        case SamplePlayerVoicePlan::forward:
            rate = 1.0;
            position = static_cast<double>(plan.GetStart()) + static_cast<double>(offset);
            position += static_cast<double>(millisecondFrames);
            break;
        case SamplePlayerVoicePlan::reverse:
            rate = -1.0;
            position = static_cast<double>(plan.GetStop()) - static_cast<double>(offset);
            position -= static_cast<double>(millisecondFrames);
            // Stop is often the frame count itself, one past the last frame: a reverse voice then
            // starts on the last frame rather than on the guard frames beyond it.
            if (plan.GetFrameCount() > 0)
                position = std::min(position, static_cast<double>(plan.GetFrameCount() - 1));
            break;
        default:
            break;
    }
}

void SamplePlayerVoice::SetRateMagnitude(double magnitude) noexcept
{
    // The event searches divide by the rate, so zero must not get through.
    if (! std::isfinite(magnitude) || ! (magnitude > 0.0))
    {
        Finish();
        return;
    }
    const double newRate = rate > 0.0 ? magnitude : -magnitude;
    // Going from rate 1 to 2 with 100 output frames left gives 50, still 100 sample frames away.
    // From rate 0 the factor would wipe the count.
    if (newRate != rate && rate != 0.0)
        framesToEvent *= std::abs(rate / newRate);
    rate = newRate;
}

void SamplePlayerVoice::BeginMemoryPlay(const SamplePlayerVoicePlan& plan) noexcept
{
    if (finished)
        return;
    FindNextEvent(plan);
}

void SamplePlayerVoice::ApplyRevisionChange(const SamplePlayerVoicePlan& plan) noexcept
{
    if (finished)
        return;

    if (inLoop && plan.HasLoop())
    {
        const auto loopStart = static_cast<double>(plan.GetLoopStart());
        const auto loopEnd = static_cast<double>(plan.GetLoopEnd());
        if (position >= loopStart && position < loopEnd)
        {
            // A released voice with PlayRelease 0 can leave the search below before the flag is
            // recomputed, so a stale true must be dropped here.
            inCrossFade = inCrossFade && plan.HasCrossFade() &&
                          position >= loopEnd - static_cast<double>(plan.GetCrossFadeLength());
        }
        else if (position >= loopEnd)
        {
            // Left past the end with inLoop cleared, the voice would run on to Stop. From
            // loopStart the search enters the loop again.
            position = loopStart;
            inLoop = false;
            inCrossFade = false;
        }
        else
        {
            // With inLoop cleared, the search counts the frames up to loopStart as a first entry.
            inLoop = false;
            inCrossFade = false;
            // An alternating loop's backward pass continues forward from before the loop.
            if (plan.GetPlayDirection() == SamplePlayerVoicePlan::forward && rate < 0.0)
                rate = -rate;
        }
    }
    else
    {
        inLoop = false;
        inCrossFade = false;
    }
    FindNextEvent(plan);
}

} // namespace qel
