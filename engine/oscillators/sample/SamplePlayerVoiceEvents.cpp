#include "engine/oscillators/sample/SamplePlayerVoice.h"

#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"
#include "engine/sample/SampleLoop.h"

#include <cmath>

namespace qel
{

void SamplePlayerVoice::EndWhenBelowOneFrame() noexcept
{
    // Also true for NaN: a voice whose position or rate went bad ends here.
    if (! (framesToEvent >= 1.0))
        Finish();
}

void SamplePlayerVoice::FindNextEvent(const SamplePlayerVoicePlan& plan) noexcept
{
    switch (plan.GetPlayDirection())
    {
        case SamplePlayerVoicePlan::forward:
            FindNextEventForward(plan);
            break;
        case SamplePlayerVoicePlan::reverse:
            // Reverse play ignores the loop: down to Start and done.
            framesToEvent = (static_cast<double>(plan.GetStart()) - position) / rate;
            EndWhenBelowOneFrame();
            break;
        default:
            // A direction the voice cannot follow: it has no next event.
            Finish();
            break;
    }
}

void SamplePlayerVoice::FindNextEventForward(const SamplePlayerVoicePlan& plan) noexcept
{
    const auto stop = static_cast<double>(plan.GetStop());
    if (! plan.HasLoop() || plan.GetLoopType() == SampleLoop::oneShotType)
    {
        // One frame short of Stop, so that the frame after the last one read exists.
        framesToEvent = (stop - 1.0 - position) / rate;
        EndWhenBelowOneFrame();
        return;
    }

    const auto loopStart = static_cast<double>(plan.GetLoopStart());
    const auto loopEnd = static_cast<double>(plan.GetLoopEnd());
    if (position < loopStart && ! inLoop)
    {
        framesToEvent = (loopStart - position) / rate;
        return;
    }
    if (position >= loopEnd && ! inLoop)
    {
        inCrossFade = false;
        framesToEvent = (stop - position) / rate;
        EndWhenBelowOneFrame();
        return;
    }

    inLoop = true;
    if (released)
    {
        switch (plan.GetPlayRelease())
        {
            case 0:
                if (rate >= 0.0)
                {
                    framesToEvent = (loopEnd - position) / rate;
                    if (framesToEvent < 1.0)
                    {
                        // Out of the loop and on to Stop.
                        inLoop = false;
                        inCrossFade = false;
                        framesToEvent = (stop - position) / rate;
                        EndWhenBelowOneFrame();
                    }
                    return;
                }
                break; // an alternating loop's backward pass runs on to its turn
            case 1:
                break;
            default:
                // A release rule the voice cannot follow: it has no next event.
                Finish();
                return;
        }
    }

    if (plan.HasCrossFade())
        WrapCrossFadeLoop(plan);
    else
        WrapLoop(plan);
}

void SamplePlayerVoice::WrapForward(double loopStart, double loopEnd) noexcept
{
    if (position < loopEnd)
        return;
    position -= loopEnd - loopStart;
    // A loop shorter than one rate step (a few frames played many octaves up) can leave the
    // position past the end after one subtraction: wrap it by the remainder instead.
    if (position >= loopEnd)
        position = loopStart + std::fmod(position - loopStart, loopEnd - loopStart);
}

void SamplePlayerVoice::WrapLoop(const SamplePlayerVoicePlan& plan) noexcept
{
    const auto loopStart = static_cast<double>(plan.GetLoopStart());
    const auto loopEnd = static_cast<double>(plan.GetLoopEnd());
    inCrossFade = false;

    if (plan.GetLoopType() == SampleLoop::forwardType)
    {
        WrapForward(loopStart, loopEnd);
        framesToEvent = (loopEnd - position) / rate;
        return;
    }

    // Alternating: the turn reflects about the boundary and steps back one rate increment.
    if (rate > 0.0)
    {
        if (position < loopEnd)
        {
            framesToEvent = (loopEnd - position) / rate;
            return;
        }
        position = 2.0 * loopEnd - position - rate;
        rate = -rate;
        framesToEvent = (loopStart - position) / rate;
        return;
    }
    if (position > loopStart)
    {
        framesToEvent = (loopStart - position) / rate;
        return;
    }
    position = 2.0 * loopStart - position - rate;
    rate = -rate;
    framesToEvent = (loopEnd - position) / rate;
}

void SamplePlayerVoice::WrapCrossFadeLoop(const SamplePlayerVoicePlan& plan) noexcept
{
    const auto loopStart = static_cast<double>(plan.GetLoopStart());
    const auto loopEnd = static_cast<double>(plan.GetLoopEnd());
    const double zoneStart = loopEnd - static_cast<double>(plan.GetCrossFadeLength());

    if (plan.GetLoopType() == SampleLoop::forwardType)
    {
        WrapForward(loopStart, loopEnd);
        inCrossFade = position >= zoneStart;
        framesToEvent = ((inCrossFade ? loopEnd : zoneStart) - position) / rate;
        return;
    }

    double target = loopEnd;
    for (std::uint32_t i = 0; i < maxIdleEvents; ++i)
    {
        if (rate > 0.0)
        {
            if (position < loopEnd)
            {
                inCrossFade = position >= zoneStart;
                target = inCrossFade ? loopEnd : zoneStart;
                break;
            }
            position = 2.0 * loopEnd - position - rate;
            rate = -rate;
        }
        else
        {
            if (position > loopStart)
            {
                inCrossFade = position > zoneStart;
                target = inCrossFade ? zoneStart : loopStart;
                break;
            }
            position = 2.0 * loopStart - position - rate;
            rate = -rate;
        }
    }
    framesToEvent = (target - position) / rate;
}

} // namespace qel
