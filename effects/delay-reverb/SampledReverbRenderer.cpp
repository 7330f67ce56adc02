/*
 * Turns a raw impulse into a convolution engine and mixes its output into the bus. An engine moves
 * from BuildSampledReverb through Publish into the pending slot, becomes the running one at the
 * start of a Process call, and ends in the retired slot for another thread to delete. Ownership
 * moves with each atomic exchange, so a pointer has one owner at a time. Prepare has to run before
 * Process, which otherwise finds no work buffers and leaves the audio untouched.
 */
#include "effects/delay-reverb/SampledReverbRenderer.h"

#include <algorithm>
#include <cmath>

namespace qel
{

// The upper limit is applied last and so wins: automatic choice at 4096-frame blocks gives 12, but
// with a maxPartition of 11 the result is 11.
std::uint32_t ChooseThreadPartition(const SampledReverbBuildSettings& settings) noexcept
{
    std::uint32_t t = settings.threadPartition;
    if (settings.autoThreadSize)
        t = settings.blockSize >= 4096 ? 12u : 11u;
    t = std::max(t, settings.minPartition);
    return std::min(t, settings.maxPartition);
}

SampledReverbBuild BuildSampledReverb(const RawImpulse& impulse, const SampledReverbBuildSettings& settings)
{
    // The early returns hand back this empty build. Once published, its null engine makes Process
    // leave the buffers as they came.
    SampledReverbBuild build;
    if (impulse.channels.empty() || impulse.channels[0].empty() || impulse.sampleRate <= 0.0 ||
        settings.busChannels == 0 || settings.busChannels > SampledReverbRenderer::kMaxChannels)
        return build;

    // A mono impulse feeds both channels of the width pair.
    std::vector<const float*> source;
    for (const auto& ch : impulse.channels)
        source.push_back(ch.data());
    if (source.size() == 1)
        source.push_back(source[0]);
    const auto frames = static_cast<std::uint32_t>(impulse.channels[0].size());
    // The preparation gets a single frame count for all channels, so a shorter channel would be
    // read past its end.
    for (const auto& ch : impulse.channels)
        if (ch.size() != frames)
            return build;

    auto preparation = settings.preparation;
    preparation.trueStereo = impulse.trueStereo;
    preparation.channelPairs = { 0, 1 };
    std::vector<std::vector<float>> prepared;
    PrepareImpulseResponse(static_cast<std::uint32_t>(source.size()),
                           static_cast<std::uint32_t>(std::floor(impulse.sampleRate + 0.5)), frames, source.data(),
                           prepared, preparation);
    if (prepared.empty() || prepared[0].empty())
        return build;
    build.tailLength = static_cast<std::uint32_t>(prepared[0].size());
    build.normalised = preparation.normalisePower;
    build.trueStereo = impulse.trueStereo;

    const std::uint32_t c = settings.busChannels;
    const std::uint32_t n = impulse.trueStereo ? c * c : c;
    // A stereo bus needs 2 impulses, or 4 for true stereo. When fewer were prepared, the index
    // wraps: two impulses on six channels are used as 0, 1, 0, 1, 0, 1.
    std::vector<const float*> impulses(n);
    for (std::uint32_t i = 0; i < n; ++i)
        impulses[i] = prepared[i % prepared.size()].data();

    // Silence the engine may skip: never more than the prepended (rounded) pre-delay.
    const auto silence = static_cast<std::uint32_t>(std::max(
        0.0, static_cast<double>(preparation.preDelayMs) * 0.001 * static_cast<double>(preparation.targetRate)));
    // A pre-delay of 50 ms at 48000 Hz gives 2400 silent frames; the cast rounds fractions down,
    // and the minimum keeps the figure within the prepared length.
    build.engine = ConvolutionEngine::Create(c, build.tailLength, impulses.data(), settings.minPartition,
                                             settings.maxPartition, ChooseThreadPartition(settings),
                                             std::min(silence, build.tailLength), settings.useThread,
                                             impulse.trueStereo);
    return build;
}

SampledReverbRenderer::~SampledReverbRenderer()
{
    delete pending.exchange(nullptr);
    delete retired.exchange(nullptr);
    delete running;
}

void SampledReverbRenderer::Prepare(std::uint32_t blockSize, std::uint32_t minPartition)
{
    // With minPartition 7 and 512-frame blocks this is 512, with minPartition 11 it is 2048.
    // Limiting the exponent to 16 bounds the shift, and so the partition's share, to 65536 frames.
    const std::uint32_t frames = std::max(1u << std::min(minPartition, 16u), blockSize);
    work.assign(kMaxChannels, std::vector<float>(frames, 0.0f));
    workPointers.resize(kMaxChannels);
    for (std::uint32_t c = 0; c < kMaxChannels; ++c)
        workPointers[c] = work[c].data();
    delete pending.exchange(nullptr);
    delete retired.exchange(nullptr);
    delete running;
    running = nullptr;
    tailLength.store(0, std::memory_order_release);
}

void SampledReverbRenderer::Publish(SampledReverbBuild build, std::uint32_t busChannels)
{
    CollectRetired();
    // Stored before the engine is handed over, so the new length can be seen while the previous
    // engine is still rendering.
    tailLength.store(build.tailLength, std::memory_order_release);
    auto* live = new Live { std::move(build.engine), busChannels, build.normalised, build.trueStereo, build.plain };
    // For a tail of 48000 frames and a ring length of 4096 this gives 48000 + 16384 = 64384.
    // Widening to 64 bits comes before the multiplication, so the product cannot wrap.
    if (live->engine != nullptr)
        live->quietAfter = std::uint64_t { build.tailLength } + 4 * std::uint64_t { live->engine->GetRingLength() };
    // An engine published earlier and not yet taken is simply replaced.
    delete pending.exchange(live, std::memory_order_acq_rel);
}

void SampledReverbRenderer::CollectRetired() noexcept
{
    delete retired.exchange(nullptr, std::memory_order_acq_rel);
}

void SampledReverbRenderer::TakePending() noexcept
{
    // The retired slot must be empty, or storing into it below would lose the engine it holds.
    // Only this function fills it, so once seen empty it stays empty until that store.
    if (pending.load(std::memory_order_relaxed) == nullptr || retired.load(std::memory_order_acquire) != nullptr)
        return;
    Live* next = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;
    retired.store(running, std::memory_order_release);
    running = next; // starts silent: a new engine carries no history
}

void SampledReverbRenderer::Process(float* const* channels, std::uint32_t channelCount, std::uint32_t frames,
                                    float dry, float wet) noexcept
{
    TakePending();
    // An engine built for another channel count is not run, so after a change of bus width the
    // audio passes unchanged until a matching engine arrives.
    if (running == nullptr || running->engine == nullptr || running->channels != channelCount || frames == 0)
        return;
    const std::uint32_t c = channelCount;
    if (c > work.size() || frames > work[0].size())
        return;
    Live& live = *running;

    // Muted wet part: its convolution would be multiplied by zero. What the engine still held
    // is cleared before it runs again, so the tail then grows from silence (the wet part is
    // silent at that moment anyway, so nothing clicks).
    if (wet == 0.0f)
    {
        if (! live.IsQuiet())
            live.clearDue = true;
        ApplyDry(channels, c, frames, dry);
        return;
    }
    if (live.clearDue)
    {
        live.engine->Reset();
        live.clearDue = false;
        live.clean = true;
        live.silentFed = 0;
    }

    bool silent = true;
    for (std::uint32_t ch = 0; ch < c && silent; ++ch)
        silent = std::all_of(channels[ch], channels[ch] + frames, [](float x) { return x == 0.0f; });
    if (silent)
    {
        // An idle engine: silent input and a state of zeros give a silent wet part.
        if (live.IsQuiet())
        {
            ApplyDry(channels, c, frames, dry);
            return;
        }
        // Silence is still fed so that the tail can ring out. With a quietAfter of 64384 and
        // 512-frame blocks, 126 silent blocks are convolved before the engine is skipped.
        live.silentFed += frames;
    }
    else
    {
        live.silentFed = 0;
        live.clean = false;
    }

    if (c == 2 && ! live.trueStereo && ! live.plain)
    {
        // Left 1.0 and right 0.0 become 1.0 and 0.25. Writing to the work buffers keeps the inputs
        // intact, both for the other channel's sum and for the dry part of the mix.
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            workPointers[0][i] = channels[0][i] + 0.25f * channels[1][i];
            workPointers[1][i] = channels[1][i] + 0.25f * channels[0][i];
        }
    }
    else
    {
        for (std::uint32_t ch = 0; ch < c; ++ch)
            std::copy(channels[ch], channels[ch] + frames, workPointers[ch]);
    }

    live.engine->Process(workPointers.data(), workPointers.data(), frames);
    // A separate load and store suffice in place of an atomic increment because no other thread
    // writes the counter.
    convolvedCalls.store(convolvedCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    const float wetGain = live.normalised || live.plain ? wet : 0.1f * wet; // -20 dB for raw impulses
    for (std::uint32_t ch = 0; ch < c; ++ch)
        for (std::uint32_t i = 0; i < frames; ++i)
            channels[ch][i] = channels[ch][i] * dry + workPointers[ch][i] * wetGain;
}

void SampledReverbRenderer::ApplyDry(float* const* channels, std::uint32_t channelCount, std::uint32_t frames,
                                     float dry) noexcept
{
    if (dry == 1.0f)
        return;
    for (std::uint32_t ch = 0; ch < channelCount; ++ch)
        for (std::uint32_t i = 0; i < frames; ++i)
            channels[ch][i] *= dry;
}

void SampledReverbRenderer::Reset() noexcept
{
    if (running != nullptr && running->engine != nullptr)
    {
        // A cleared engine counts as quiet at once, so Process skips it until non-zero input
        // arrives.
        running->engine->Reset();
        running->clean = true;
        running->clearDue = false;
        running->silentFed = 0;
    }
}

} // namespace qel
