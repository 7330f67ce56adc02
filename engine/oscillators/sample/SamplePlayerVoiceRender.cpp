#include "engine/oscillators/sample/SamplePlayerVoice.h"

#include "engine/element/BlockArena.h"
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"
#include "foundation/Prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel
{

namespace
{
// A cross-fading run reads its second pass from position - loop length, taken at the run's
// start; runs are cut where the 32-frame sub-blocks of the call meet so that the result does not
// depend on how many sub-blocks one call covers.
constexpr std::uint32_t crossFadeRunFrames = 32;

void ReadRun(const SamplePlayerVoicePlan& plan, const SampleVoiceFrames& data, double& position, double rate,
             bool crossFade, std::uint32_t count, float* const* outputs, std::int32_t mode,
             BlockArena& scratch) noexcept
{
    if (! crossFade)
    {
        if (data.int16)
            ReadFramesInt16(static_cast<const std::int16_t*>(data.firstFrame), position, count, outputs, data.channels,
                            mode, rate);
        else
            ReadFramesFloat(static_cast<const float*>(data.firstFrame), position, count, outputs, data.channels, mode,
                            rate);
        return;
    }

    const auto loopLength = static_cast<std::int32_t>(plan.GetLoopEnd() - plan.GetLoopStart());
    const std::uint32_t zoneStart = plan.GetLoopEnd() - plan.GetCrossFadeLength();
    if (data.int16)
        ResampleInt16Frames(static_cast<const std::int16_t*>(data.firstFrame), position, count, outputs, data.channels,
                            plan.GetFadeIn(), plan.GetFadeOut(), loopLength, rate, zoneStart, mode, scratch);
    else
        ResampleFloatFrames(static_cast<const float*>(data.firstFrame), position, count, outputs, data.channels,
                            plan.GetFadeIn(), plan.GetFadeOut(), loopLength, rate, zoneStart, mode, scratch);
}
} // namespace

[[gnu::always_inline]] inline bool SamplePlayerVoice::RunFits(const SamplePlayerVoicePlan& plan,
                                                              std::uint32_t count) const noexcept
{
    // The same running sum the readers take, so that the last position checked is the one read.
    const double last = position + static_cast<double>(count - 1) * rate;
    const double lowest = std::min(position, last);
    const double highest = std::max(position, last);
    const auto frames = static_cast<double>(plan.GetFrameCount());
    // Four-point reads touch one frame before and two after: [0, frames) keeps them on the guard
    // frames at worst. The comparisons are false for NaN.
    if (! (lowest >= 0.0 && highest < frames))
        return false;
    if (! inCrossFade)
        return true;

    const auto loopEnd = static_cast<double>(plan.GetLoopEnd());
    const double zoneStart = loopEnd - static_cast<double>(plan.GetCrossFadeLength());
    const double back = static_cast<double>(plan.GetLoopEnd() - plan.GetLoopStart());
    // Table indexes floor(p - zoneStart) belong in [0, L). The readers' running sums may land a
    // rounding step off this product; the plan's tables have one readable entry on either side,
    // so half a frame of tolerance is safe. The second read, one loop length back, has no such
    // room: its frames must be real ones.
    return lowest >= zoneStart - 0.5 && highest < loopEnd + 0.5 && lowest - back >= 0.0;
}

std::uint32_t SamplePlayerVoice::RenderFromMemory(const SamplePlayerVoicePlan& plan, const SampleVoiceFrames& data,
                                                  float* const* outputs, std::uint32_t frames, std::int32_t mode,
                                                  BlockArena& scratch) noexcept
{
    if (finished || frames == 0)
        return 0;
    if (data.firstFrame == nullptr || data.channels == 0 || data.channels > maxChannels ||
        data.frames < plan.GetFrameCount())
    {
        Finish();
        return 0;
    }
    if (mode < frame_reader_modes::nearest || mode > frame_reader_modes::cubic)
        mode = frame_reader_modes::linear;

    // Every other voice's frames have come through the cache since this voice's last call, so its
    // own are rarely still there: asked for together now, they arrive while the read is planned.
    // The guard frame before frame 0 is row 0; two more follow the last frame.
    const std::size_t frameBytes = (data.int16 ? sizeof(std::int16_t) : sizeof(float)) * data.channels;
    PrefetchRowsForRead(static_cast<const char*>(data.firstFrame) - frameBytes, frameBytes,
                        static_cast<std::size_t>(data.frames) + 3, position + 1.0, rate, frames);

    // A run after the first writes from the frames done on (most calls take one run: no copy).
    float* out[maxChannels];

    std::uint32_t done = 0;
    std::uint32_t idleEvents = 0;
    while (done < frames && ! finished)
    {
        const std::uint32_t remaining = frames - done;
        std::uint32_t run = 0;
        if (framesToEvent > 0.0)
            run = framesToEvent >= static_cast<double>(remaining)
                      ? remaining
                      : static_cast<std::uint32_t>(std::ceil(framesToEvent));

        if (run > 0 && inCrossFade)
            run = std::min(run, crossFadeRunFrames - done % crossFadeRunFrames);

        if (run > 0)
        {
            if (! RunFits(plan, run))
            {
                Finish();
                break;
            }
            float* const* runOutputs = outputs;
            if (done > 0)
            {
                for (std::uint32_t c = 0; c < data.channels; ++c)
                    out[c] = outputs[c] + done;
                runOutputs = out;
            }
            ReadRun(plan, data, position, rate, inCrossFade, run, runOutputs, mode, scratch);
            framesToEvent -= static_cast<double>(run);
            done += run;
            idleEvents = 0;
            if (done == frames && framesToEvent > 0.0)
                break;
            if (framesToEvent > 0.0)
                continue; // cut at a sub-block edge: the event is still ahead
        }
        else if (++idleEvents > maxIdleEvents)
        {
            Finish();
            break;
        }
        FindNextEvent(plan);
    }
    return done;
}

} // namespace qel
