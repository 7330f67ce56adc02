#include "dsp/stretch/SegmentMixer.h"

#include "foundation/TargetClones.h"

#include <algorithm>
#include <bit>

namespace qel::vARuzur
{

namespace
{

/** The weight of each frame: the segment's gain times its fades, times the scale of 16-bit
    values (a power of two, so folding it in here rounds nothing differently). */
void FillWeights(float* weights, int n, float gain, const float* in, const float* out, float scale) noexcept
{
    if (in != nullptr && out != nullptr)
        for (int i = 0; i < n; ++i)
            weights[i] = gain * in[i] * out[i] * scale;
    else if (in != nullptr)
        for (int i = 0; i < n; ++i)
            weights[i] = gain * in[i] * scale;
    else if (out != nullptr)
        for (int i = 0; i < n; ++i)
            weights[i] = gain * out[i] * scale;
    else
        std::fill_n(weights, n, gain * scale);
}

// Products and sums one at a time in every clone, so that results do not depend on the processor.
template <typename Value>
QEL_CLONES_AVX2 void AddMono(float* __restrict target, const Value* __restrict x, int stride,
    const float* __restrict weights, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        target[i] += weights[i] * float(x[i * stride]);
}

template <typename Value>
QEL_CLONES_AVX2 void AddStereo(float* __restrict target0, float* __restrict target1, const Value* __restrict x,
    const float* __restrict weights, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        target0[i] += weights[i] * float(x[2 * i]);
        target1[i] += weights[i] * float(x[2 * i + 1]);
    }
}

} // namespace

void SegmentMixer::Setup(int poolSize, const float* const* planar_, const float* interleaved_,
    const std::int16_t* int16_, int channels_, float* const* ring_, int ringLength_, std::int64_t loopStart_,
    std::int64_t loopEnd_)
{
    planar = planar_;
    interleaved = planar_ != nullptr ? nullptr : interleaved_;
    int16 = planar_ != nullptr || interleaved_ != nullptr ? nullptr : int16_;
    channels = channels_;
    ring = ring_;
    ringLength = ringLength_;
    SetSourceRange(loopStart_, loopEnd_);
    currentTime = 0;
    poolSize = std::max(poolSize, 1);
    if (int(slots.size()) != poolSize)
    {
        slots.resize(std::size_t(poolSize));
        activeSlots.assign(std::size_t(poolSize + 63) / 64, 0);
        for (int i = 0; i < poolSize; ++i)
            SetActive(i, slots[std::size_t(i)].active);
    }
    lastSlot = poolSize - 1;
}

void SegmentMixer::SetActive(int index, bool active) noexcept
{
    const std::uint64_t bit = std::uint64_t(1) << (index & 63);
    std::uint64_t& word = activeSlots[std::size_t(index >> 6)];
    word = active ? word | bit : word & ~bit;
    slots[std::size_t(index)].active = active;
}

void SegmentMixer::SetSourceRange(std::int64_t loopStart_, std::int64_t loopEnd_) noexcept
{
    loopStart = loopStart_;
    loopEnd = loopEnd_;
}

void SegmentMixer::AddSegment(std::int64_t startTime, std::int64_t sourceOffset, int length, int fadeInStart,
    int fadeInLength, const float* fadeIn, int fadeOutStart, int fadeOutLength, const float* fadeOut, float gain) noexcept
{
    if (slots.empty())
        return;
    lastSlot = lastSlot + 1 >= int(slots.size()) ? 0 : lastSlot + 1;
    Segment& slot = slots[std::size_t(lastSlot)];
    if (slot.active)
        ++overwrites;
    slot = Segment { true, false, std::max(startTime, currentTime), sourceOffset, length, fadeInStart, fadeInLength,
        fadeOutStart, fadeOutLength, fadeIn, fadeOut, gain, 0 };
    SetActive(lastSlot, length > 0);
}

int SegmentMixer::GetActiveCount() const noexcept
{
    return int(std::count_if(slots.begin(), slots.end(), [](const Segment& s) { return s.active; }));
}

void SegmentMixer::Render(int n) noexcept
{
    if (n <= 0 || ringLength <= 0)
        return;
    const int at = int(currentTime % ringLength);
    const int first = std::min(n, ringLength - at);
    for (int c = 0; c < channels; ++c)
    {
        std::fill_n(ring[c] + at, first, 0.0f);
        for (int done = first; done < n; done += ringLength)
            std::fill_n(ring[c], std::min(n - done, ringLength), 0.0f);
    }
    // In slot order, as every render sums them.
    for (std::size_t w = 0; w < activeSlots.size(); ++w)
        for (std::uint64_t bits = activeSlots[w]; bits != 0; bits &= bits - 1)
        {
            const int index = int(w * 64) + std::countr_zero(bits);
            Segment& slot = slots[std::size_t(index)];
            if (slot.started)
                Mix(slot, n, currentTime);
            else if (slot.startTime >= currentTime && slot.startTime < currentTime + n)
            {
                slot.started = true;
                Mix(slot, int(currentTime + n - slot.startTime), slot.startTime);
            }
            if (!slot.active)
                SetActive(index, false);
        }
    currentTime += n;
}

void SegmentMixer::AdvanceTo(std::int64_t time) noexcept
{
    while (time > currentTime)
        Render(int(std::min<std::int64_t>(time - currentTime, 1 << 20)));
}

void SegmentMixer::Mix(Segment& slot, int count, std::int64_t time) noexcept
{
    count = std::min(count, slot.length - slot.position);
    const std::int64_t range = loopEnd - loopStart;
    const int fadeInEnd = slot.fadeInStart + slot.fadeInLength;
    const int fadeOutEnd = slot.fadeOutStart + slot.fadeOutLength;
    // Runs of frames over which the ring and the source are contiguous and the weight is one
    // product of the same tables.
    for (int j = 0; j < count;)
    {
        const int k = slot.position + j;
        int run = count - j;
        if (k < slot.fadeInStart)
            run = std::min(run, slot.fadeInStart - k);
        else if (k < fadeInEnd)
            run = std::min(run, fadeInEnd - k);
        if (k < slot.fadeOutStart)
            run = std::min(run, slot.fadeOutStart - k);
        else if (k < fadeOutEnd)
            run = std::min(run, fadeOutEnd - k);
        if (k < slot.fadeInStart || k >= fadeOutEnd)
        {
            j += k >= fadeOutEnd ? count - j : run; // silent: nothing to add
            continue;
        }

        std::int64_t s = slot.sourceOffset + k;
        if (s >= loopEnd)
            s = range > 0 ? loopStart + (s - loopEnd) % range : s - loopEnd;
        if (s < loopEnd)
            run = int(std::min<std::int64_t>(run, loopEnd - s));
        if (s < 0 || s >= sourceFrames)
        {
            j += 1;
            continue;
        }
        run = int(std::min<std::int64_t>(run, sourceFrames - s));
        const int o = int((time + j) % ringLength);
        run = std::min(run, ringLength - o);

        const bool fadingIn = k < fadeInEnd;
        const bool fadingOut = k >= slot.fadeOutStart;
        const float* in = fadingIn ? slot.fadeIn + (k - slot.fadeInStart) : nullptr;
        const float* out = fadingOut ? slot.fadeOut + (k - slot.fadeOutStart) : nullptr;
        float weights[64];
        for (int done = 0; done < run;)
        {
            const int n = std::min(run - done, 64);
            FillWeights(weights, n, slot.gain, in != nullptr ? in + done : nullptr,
                out != nullptr ? out + done : nullptr, int16 != nullptr ? 1.0f / 32768.0f : 1.0f);
            if (channels == 2 && planar == nullptr)
            {
                if (interleaved != nullptr)
                    AddStereo(ring[0] + o + done, ring[1] + o + done, interleaved + (s + done) * 2, weights, n);
                else
                    AddStereo(ring[0] + o + done, ring[1] + o + done, int16 + (s + done) * 2, weights, n);
            }
            else
                for (int c = 0; c < channels; ++c)
                {
                    float* target = ring[c] + o + done;
                    if (planar != nullptr)
                        AddMono(target, planar[c] + s + done, 1, weights, n);
                    else if (interleaved != nullptr)
                        AddMono(target, interleaved + (s + done) * channels + c, channels, weights, n);
                    else
                        AddMono(target, int16 + (s + done) * channels + c, channels, weights, n);
                }
            done += n;
        }
        j += run;
    }
    slot.position += count;
    if (slot.position >= slot.length)
        slot.active = false;
}

} // namespace qel::vARuzur
