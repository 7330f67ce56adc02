/*
 * Plays a source as a stream of grains, one block at a time. Process walks from onset to onset:
 * Advance moves the play position there, SpawnGrain settles the grain's position, length and
 * ratio, CopyFadedGrain writes a shaped copy, and RenderGrain resamples that into the ring.
 * ReadOut runs last, since a grain may begin in the very block being read. The grain buffer holds
 * one grain at a time, while the ring carries tails into later blocks. Init must precede the
 * setters because it resets every field.
 */
#include "engine/oscillators/sample/GranularEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/oscillators/sample/GrainKernel.h"
#include "engine/oscillators/sample/GrainShared.h"

namespace qel
{

namespace
{

using CubicTable = std::array<std::array<float, 4>, GranularEngine::cubicTableSize>;

const CubicTable& Cubic()
{
    // Built once, on first use, whichever engine gets there first (static initialisation is
    // thread-safe).
    static const CubicTable table = []
    {
        CubicTable t{};
        for (int i = 0; i < GranularEngine::cubicTableSize; ++i)
        {
            const auto x = static_cast<double>(static_cast<float>(i) / static_cast<float>(GranularEngine::cubicTableSize));
            // Weights for the frames at -1, 0, 1 and 2 around the read point; they add up to 1. At
            // x = 0 only the second counts, so a whole position returns its frame unchanged; at x
            // = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625.
            t[static_cast<std::size_t>(i)] = {static_cast<float>(-x * (1.0 - x) * (2.0 - x) / 6.0),
                                              static_cast<float>((x + 1.0) * (1.0 - x) * (2.0 - x) / 2.0),
                                              static_cast<float>((x + 1.0) * x * (2.0 - x) / 2.0),
                                              static_cast<float>((x + 1.0) * x * (x - 1.0) / 6.0)};
        }
        return t;
    }();
    return table;
}

const std::array<grain::PairedWeights, GranularEngine::cubicTableSize>& PairedCubic()
{
    static const auto paired = []
    {
        std::array<grain::PairedWeights, GranularEngine::cubicTableSize> p{};
        grain::PairWeights(Cubic().data(), GranularEngine::cubicTableSize, p.data());
        return p;
    }();
    return paired;
}

// Shared by every engine of the process. Written and read whole (never torn); engines on
// different threads interleave their draws, as they would with any one shared generator.
std::atomic<std::uint32_t> sharedSeed{1};
std::atomic<GranularEngine::SeedSource> seedSource{nullptr};

constexpr double twoTo32 = 4294967296.0;

} // namespace

//==================================================================================================
// The shared generator

void GranularEngine::SetSeedSource(SeedSource source) noexcept
{
    seedSource.store(source, std::memory_order_relaxed);
}

void GranularEngine::SetRandomSeed(std::uint32_t seed) noexcept
{
    sharedSeed.store(grain::UsableSeed(seed), std::memory_order_relaxed);
}

std::uint32_t GranularEngine::GetRandomSeed() noexcept
{
    return sharedSeed.load(std::memory_order_relaxed);
}

double GranularEngine::Draw() noexcept
{
    const std::uint32_t next = grain::NextSeed(sharedSeed.load(std::memory_order_relaxed));
    sharedSeed.store(next, std::memory_order_relaxed);
    return grain::DrawOf(next);
}

//==================================================================================================
// Set-up

int GranularEngine::RingFrames(int maxGrainFrames, int extraFrames, int maxBlockFrames, double maxRatio) noexcept
{
    return static_cast<int>(std::ceil(static_cast<double>(maxGrainFrames) * maxRatio + extraFrames + maxBlockFrames));
}

void GranularEngine::Init(float* newGrainBuffer, float* outputRing, int newMaxGrainFrames, int newBufferChannels,
                          int newOutputChannels, int extraFrames, int maxBlockFrames, double newMaxRatio,
                          double newSampleRate) noexcept
{
    *this = GranularEngine();
    sampleRate = newSampleRate;
    maxGrainFrames = std::max(newMaxGrainFrames, 0);
    bufferChannels = std::max(newBufferChannels, 0);
    outputChannels = std::max(newOutputChannels, 0);
    // At least 1, so that maxCents is not negative and the clamps to +-maxCents keep a valid
    // range. A ratio of 16 gives 4800 cents.
    maxRatio = newMaxRatio > 1.0 ? newMaxRatio : 1.0;
    maxCents = 1200.0 * std::log2(maxRatio);
    ring = outputRing;
    ringRowFrames = ring != nullptr ? RingFrames(maxGrainFrames, extraFrames, maxBlockFrames, maxRatio) : 0;
    // The early length leaves room to move the frames waiting past it when the ring grows.
    const std::int64_t early = 2 * (static_cast<std::int64_t>(maxGrainFrames) + std::max(extraFrames, 0) +
                                    std::max(maxBlockFrames, 0));
    // With 1000 grain frames, 100 extra and blocks of 512, early is 3224. At ratio 16 the row has
    // 16612 frames and starts at that length; at ratio 2 it has 2612 and is used whole.
    ringLength = 2 * early <= ringRowFrames ? static_cast<int>(early) : ringRowFrames;
    if (newGrainBuffer != nullptr && bufferChannels > 0)
    {
        std::fill_n(newGrainBuffer, bufferChannels, 0.0f);
        // Frame -1 is now the zeroed guard. Copies begin at frame 0, so it stays zero for every
        // later grain.
        grainBuffer = newGrainBuffer + bufferChannels;
        std::fill_n(grainBuffer + static_cast<std::size_t>(maxGrainFrames) * bufferChannels,
                    trailingGuardFrames * bufferChannels, 0.0f);
    }
    (void)PairedCubic();
    const SeedSource source = seedSource.load(std::memory_order_relaxed);
    // Reseeds the generator of the whole process, so engines already playing draw from the new
    // sequence too.
    SetRandomSeed(source != nullptr ? source() : grain::ClockSeed());
}

void GranularEngine::SetSource(int index, const float* data, int frameCount, int channelCount) noexcept
{
    if (index != 0)
        return;
    sourceData = data;
    sourceFrames = std::max(frameCount, 0);
    sourceChannels = std::max(channelCount, 0);
}

double GranularEngine::SetTranspose(double cents) noexcept
{
    if (cents > maxCents)
        ratio = maxRatio;
    else if (cents < -maxCents)
        ratio = 1.0 / maxRatio;
    else
        ratio = std::exp2(cents / 1200.0);
    return ratio;
}

double GranularEngine::SetGainDb(double decibels) noexcept
{
    gain = std::exp(decibels * std::log(10.0) / 20.0);
    return gain;
}

void GranularEngine::SetPitchVariation(double cents) noexcept
{
    pitchVariation = std::clamp(cents, -maxCents, maxCents);
}

void GranularEngine::SetWindow(const float* newFadeInTable, const float* newFadeOutTable, int bits) noexcept
{
    fadeInTable = newFadeInTable;
    fadeOutTable = newFadeOutTable;
    tableBits = std::clamp(bits, 0, 32);
}

//==================================================================================================
// Scheduling

void GranularEngine::Advance(double& position, double& currentSpeed, double span) noexcept
{
    if (currentSpeed == 0.0)
        return;
    // An empty or reversed range parks the position at loopStart, and the zero speed holds it
    // there until SetSpeed gives a new one.
    if (loopStart >= loopEnd)
    {
        currentSpeed = 0.0;
        position = loopStart;
        return;
    }
    position += span * currentSpeed;
    // Only the bound ahead is tested, so with a loop of 100 to 200 a forward voice at 50 plays
    // into it without a jump. loopEnd itself is outside the range, loopStart inside.
    const bool crossed = (currentSpeed < 0.0 && position < loopStart) || (currentSpeed > 0.0 && position >= loopEnd);
    if (! crossed)
        return;
    const double length = loopEnd - loopStart;
    switch (loopMode)
    {
        case 0:
            position = currentSpeed < 0.0 ? loopStart : loopEnd;
            directionSign = 1.0;
            break;
        case 1:
            // With a loop of 100 to 200, 250 going forward becomes 150, and 70 going backward
            // becomes 170. Going backward to exactly 0 gives 200, which the check below turns into
            // 100.
            if (currentSpeed > 0.0)
                position = loopStart + std::fmod(position - loopStart, length);
            else
                position = loopEnd - std::fmod(loopEnd - position, length);
            if (position >= loopEnd || position < loopStart)
                position = loopStart;
            directionSign = 1.0;
            break;
        case 2:
        {
            const double bound = currentSpeed < 0.0 ? loopStart : loopEnd;
            // Mirrors the overshoot: 210 against an end of 200 becomes 190. Flipping directionSign
            // as well makes a later SetSpeed keep the new direction. Each call turns once at most,
            // so a position thrown past the opposite bound waits for the next call.
            position = 2.0 * bound - position;
            directionSign = -directionSign;
            currentSpeed = -currentSpeed;
            break;
        }
        default: break;
    }
}

int GranularEngine::Process(float* const* outputs, int numFrames) noexcept
{
    const int n = std::max(numFrames, 0);
    double position = playPosition;
    if (positionPending)
    {
        position = pendingPosition;
        positionPending = false;
    }
    double currentSpeed = speed;
    if (speedPending)
    {
        currentSpeed = pendingSpeed;
        speedPending = false;
    }
    const double t = blockTime;
    const double blockEnd = t + n;
    double lastEvent = t;

    if (sourceData == nullptr || ! (period > 0.0) || ! IsReady())
    {
        // No grain can start, but time and position still move on below, and tails already in the
        // ring are read out. Once the engine can play again, a grain starts at once.
        nextOnset = none;
    }
    else
    {
        const double duration = grainDuration < 0.0 ? -grainDuration * period : grainDuration;
        // Keeps the onset carried over from the last block unless it lies more than two periods
        // ahead, as it can after the period was shortened. At t = 1000 with a period of 100, 1150
        // stays and 1500 becomes 1100.
        double e = t + period;
        if (nextOnset == none)
            e = t;
        else if (nextOnset - t <= 2.0 * period)
            e = nextOnset;
        double interval = period;
        while (e < blockEnd)
        {
            // Brings the position up to the exact onset first, so the grain reads from where
            // playback stands then, even between two output frames.
            Advance(position, currentSpeed, e - lastEvent);
            lastEvent = e;
            SpawnGrain(e - t, position, duration, ratio);
            if (jitter != 0.0)
            {
                const double amount = jitter * interval;
                interval += amount * Draw();
            }
            // The minimum of 2 keeps e moving forward and limits a 512-frame block to 256 grains.
            interval = std::clamp(interval, 2.0, 2.0 * sampleRate);
            e += interval;
        }
        nextOnset = e;
    }

    Advance(position, currentSpeed, blockEnd - lastEvent);
    blockTime = blockEnd;
    playPosition = position;
    speed = currentSpeed;
    ReadOut(outputs, n);
    return readPosition;
}

//==================================================================================================
// Grains

void GranularEngine::SpawnGrain(double offset, double position, double duration, double ratioNow) noexcept
{
    // The draws come before the early returns, so a muted grain moves the shared seed on just as
    // an audible one does.
    if (positionVariation != 0.0)
        position += positionVariation * Draw();
    if (pitchVariation > 0.0)
        ratioNow *= std::exp(pitchVariation * (std::log(2.0) / 1200.0) * Draw());
    // A varied ratio stays within the bounds the ring is sized for.
    ratioNow = std::clamp(ratioNow, 1.0 / maxRatio, maxRatio);

    if (duration < 0.0)
        return;
    duration = std::min(duration, static_cast<double>(maxGrainFrames));
    if (gain <= 0.000001 || duration <= 0.0)
        return;

    // A negative fade is a share of the limited duration: -0.5 with 1000 frames gives 500.
    const double a = fadeIn < 0.0 ? -fadeIn * duration : fadeIn;
    const double b = fadeOut < 0.0 ? -fadeOut * duration : fadeOut;
    CopyFadedGrain(position, duration, a, b);
    RenderGrain(offset, ratioNow);
}

void GranularEngine::CopyFadedGrain(double start, double length, double a, double b) noexcept
{
    const double wholeLength = std::floor(length);
    const int n = static_cast<int>(std::clamp(wholeLength, 0.0, static_cast<double>(maxGrainFrames)));
    // Keeps the fraction that n drops: a length of 100.7 copies 100 frames, but RenderGrain still
    // plays for 100.7 source frames.
    grainLength = wholeLength > maxGrainFrames ? maxGrainFrames : wholeLength < 0.0 ? 0.0 : length;
    const double first = std::ceil(start);
    startFraction = first - start;
    copiedFrames = n;
    const int channels = std::min(sourceChannels, bufferChannels);
    copiedChannels = channels;
    if (channels <= 0)
        return;

    const grain::GrainFades fades(n, grainLength, startFraction, a, b, fadeInTable, fadeOutTable, tableBits, 32);
    const auto copy = [&](int toFrame, int fromFrame, int count)
    {
        if (count > 0)
            fades.CopyFaded(grainBuffer, channels, toFrame,
                            sourceData + static_cast<std::size_t>(fromFrame) * sourceChannels, sourceChannels, count);
    };
    const auto zero = [&](int toFrame, int count)
    {
        if (count > 0)
            std::fill_n(grainBuffer + static_cast<std::size_t>(toFrame) * channels,
                        static_cast<std::size_t>(count) * channels, 0.0f);
    };

    // Frames before the source start read as zeros.
    int buffered = 0;
    int remaining = n;
    double m = first;
    if (m < 0.0)
    {
        // Limited to n, so a start far before the source zeroes the grain and no more. A start of
        // -5 with 100 frames writes 5 zeros and leaves 95 to copy.
        const int z = static_cast<int>(-std::max(m, static_cast<double>(-n)));
        zero(0, z);
        buffered = z;
        remaining -= z;
        m = 0.0;
    }
    const int from = static_cast<int>(std::min(m, static_cast<double>(sourceFrames)));
    if (static_cast<std::int64_t>(from) + remaining <= sourceFrames)
    {
        copy(buffered, from, remaining);
    }
    else
    {
        const int head = sourceFrames - from;
        copy(buffered, from, head);
        buffered += head;
        const int rest = remaining - head;
        if (wrapFrame >= 0 && wrapFrame < sourceFrames)
        {
            // Continues at wrapFrame once; whatever is still lacking becomes zero. With 1000
            // source frames, a 100-frame grain from 950 and wrapFrame 200, 50 frames come from the
            // end and 50 from frame 200 on.
            const int wrapped = std::min(rest, sourceFrames - wrapFrame);
            copy(buffered, wrapFrame, wrapped);
            zero(buffered + wrapped, rest - wrapped);
        }
        else
        {
            zero(buffered, rest);
        }
    }
    // Clears what a longer grain may have left just past this one, where the kernel still reads.
    zero(n, trailingGuardFrames);
}

void GranularEngine::ClearRingUpTo(int frame) noexcept
{
    grain::ClearRingUpTo(ring, outputChannels, ringLength, static_cast<std::size_t>(ringRowFrames), clearedMark,
                         frame);
}

void GranularEngine::GrowRing() noexcept
{
    grain::GrowRing(ring, outputChannels, static_cast<std::size_t>(ringRowFrames), readPosition, pendingFrames,
                    ringLength, clearedMark);
}

void GranularEngine::RenderGrain(double offset, double ratioNow) noexcept
{
    const double h = grainLength / ratioNow;
    const double firstFrame = std::ceil(offset);
    const double l = firstFrame - offset;
    if (h <= l || outputChannels <= 0)
        return;
    const int first = static_cast<int>(firstFrame);
    // Offset 10.25 gives first 11 and l 0.75. At ratio 2, 1000 source frames last 500 output
    // frames, so frames 11 to 510 are written. A grain that ends before first has already returned
    // above.
    const int whole = static_cast<int>(std::ceil(h - l));
    // Growing changes ringLength, so it must come before w and the write index, which depend on
    // it.
    if (whole > ringLength - first && ringLength < ringRowFrames)
        GrowRing();
    // Never more than the ring holds ahead of the block start.
    const int w = std::min(whole, ringLength - first);
    if (w <= 0)
        return;
    // Notes how far grains reach past readPosition, so GrowRing knows how many frames are waiting.
    pendingFrames = std::max(pendingFrames, first + w);
    // Grains are added to what the ring holds, so their frames must be zeroed before the first one
    // lands there.
    ClearRingUpTo(readPosition + first + w + 4);
    int writeIndex = readPosition + first;
    if (writeIndex >= ringLength)
        writeIndex -= ringLength;

    // Splits the ratio into whole frames and a 32-bit fraction: 1.5 becomes 1 and 2147483648.
    const double wholeStep = std::floor(ratioNow);
    const grain::KernelPhase step = grain::PhaseOf(static_cast<std::uint32_t>(wholeStep),
                                                   static_cast<std::uint32_t>((ratioNow - wholeStep) * twoTo32));
    const double wholeStart = std::floor(l);
    const grain::KernelPhase start = grain::PhaseOf(static_cast<std::uint32_t>(wholeStart),
                                                    static_cast<std::uint32_t>((l - wholeStart) * twoTo32));
    // The shift of 24 leaves the top 8 bits of the fraction to pick one of 256 table entries.
    // Channels beyond the last row wrap round, so a single row receives channels 0 and 1 summed.
    grain::AddGrainToRing(grainBuffer, copiedChannels, start, step, Cubic().data(), PairedCubic().data(), 24,
                          static_cast<float>(gain), writeIndex, ringLength, w,
                          [this](int channel)
                          { return ring + static_cast<std::size_t>(channel % outputChannels) * ringRowFrames; });
}

void GranularEngine::ReadOut(float* const* outputs, int numFrames) noexcept
{
    if (ring == nullptr || ringLength <= 0)
    {
        for (int row = 0; row < outputChannels; ++row)
            std::fill_n(outputs[row], numFrames, 0.0f);
        return;
    }
    readPosition = grain::ReadRingOut(ring, outputChannels, ringLength, static_cast<std::size_t>(ringRowFrames),
                                      clearedMark, readPosition, outputs, numFrames);
    pendingFrames = std::max(pendingFrames - numFrames, 0);
}

} // namespace qel
