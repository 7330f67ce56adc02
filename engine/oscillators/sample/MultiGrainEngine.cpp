/*
 * Schedules grains for several streams and mixes them into a ring buffer that is read out block by
 * block. Init takes the stream records and Prepare the grain buffer and ring; settings with
 * limits, such as transposition and delay, clamp to zero until Prepare has run. Process walks each
 * active stream's onsets through the block; GenerateGrain and StartGrain draw the random
 * variations, CopyGrain fills the shared grain buffer with faded source frames, and RenderGrain
 * resamples that buffer into the ring at once, before the next grain overwrites it. Copy and
 * render share copiedFrames, copiedChannels and startFraction, and the onset reaches RenderGrain
 * through eventTime.
 */
#include "engine/oscillators/sample/MultiGrainEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/oscillators/sample/GrainKernel.h"
#include "engine/oscillators/sample/GrainShared.h"

namespace qel
{

namespace
{

using CubicTable = std::array<std::array<float, 4>, MultiGrainEngine::cubicTableSize + 1>;

// Four-point Lagrange weights for a read position x between two frames, ordered for the frames at
// -1, 0, +1 and +2. The static local is built on the first call; later calls only return the
// reference.
const CubicTable& Cubic()
{
    static const CubicTable table = []
    {
        CubicTable t{};
        for (int i = 0; i < MultiGrainEngine::cubicTableSize; ++i)
        {
            const auto x =
                static_cast<double>(static_cast<float>(i) / static_cast<float>(MultiGrainEngine::cubicTableSize));
            // The four weights of an entry add up to 1, so a constant signal keeps its level. At x
            // = 0 they are 0, 1, 0, 0, the frame itself; at x = 0.5 they are -0.0625, 0.5625,
            // 0.5625, -0.0625.
            t[static_cast<std::size_t>(i)] = {static_cast<float>(-x * (1.0 - x) * (2.0 - x) / 6.0),
                                              static_cast<float>((x + 1.0) * (1.0 - x) * (2.0 - x) / 2.0),
                                              static_cast<float>((x + 1.0) * x * (2.0 - x) / 2.0),
                                              static_cast<float>((x + 1.0) * x * (x - 1.0) / 6.0)};
        }
        // The extra last entry repeats entry 0, so that index 1024 still reads inside the array.
        t[MultiGrainEngine::cubicTableSize] = t[0];
        return t;
    }();
    return table;
}

// The same weights, rearranged once by grain::PairWeights for grain::AddGrainToRing. Building this
// table calls Cubic(), so one call here makes both ready.
const std::array<grain::PairedWeights, MultiGrainEngine::cubicTableSize + 1>& PairedCubic()
{
    static const auto paired = []
    {
        std::array<grain::PairedWeights, MultiGrainEngine::cubicTableSize + 1> p{};
        grain::PairWeights(Cubic().data(), MultiGrainEngine::cubicTableSize + 1, p.data());
        return p;
    }();
    return paired;
}

std::atomic<std::uint32_t> multiSeed{1};
std::once_flag multiSeeded;

// Advances the shared seed by one step and turns the new seed into a number. Relaxed ordering is
// enough because the seed publishes no other data.
double DrawMulti() noexcept
{
    const std::uint32_t next = grain::NextSeed(multiSeed.load(std::memory_order_relaxed));
    multiSeed.store(next, std::memory_order_relaxed);
    return grain::DrawOf(next);
}

// Scales a fraction in [0, 1) to the 32-bit fraction of a kernel phase: 0.5 becomes 2147483648.
constexpr double twoTo32 = 4294967296.0;

// Rounds up to a multiple of 16 by adding 15 and clearing the low four bits: 1 gives 16, 16 stays
// 16, 17 gives 32.
std::size_t Granules(std::size_t bytes) noexcept
{
    return (bytes + 15) & ~std::size_t{15};
}

std::size_t RingFramesFor(int maxGrainFrames, int maxDelayFrames, int maxBlockFrames, double maxRatio) noexcept
{
    // Room for a grain whose onset lies at the block's end plus the longest delay, plus the
    // onset's sub-frame part at the lowest ratio and the kernel's tail.
    const double ratio = std::max(maxRatio, 1.0);
    // At the lowest ratio, 1 / ratio, a grain lasts ratio times its source length. With 100 grain
    // frames, ratio 2, a block of 64 and a delay of 10 this gives 200 + 64 + 10 + 2 + 4 = 280
    // frames.
    return static_cast<std::size_t>(
        std::ceil(static_cast<double>(maxGrainFrames) * ratio + maxBlockFrames + maxDelayFrames + ratio + 4.0));
}

} // namespace

// Settings and play state of one stream. Positions, loop bounds and durations count source frames,
// while intervals, delays and onsets count output frames. Many settings come as an absolute part
// plus a relative part that scales another length. All members are plain values, so the memory can
// be released without running destructors.
struct MultiGrainEngine::Stream
{
    int index = 0;
    int mode = 0;
    bool reverse = false;
    bool centred = true;
    const float* fadeInTable = nullptr;
    const float* fadeOutTable = nullptr;
    int tableBits = 0;
    bool on = false;
    // Start, position and speed changes wait behind these flags until the next Process with a
    // source, so they take effect at a block boundary.
    bool startPending = false;
    bool positionPending = false;
    double pendingPosition = 0.0;
    bool speedPending = false;
    double pendingSpeed = 0.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    int loopMode = 0;
    double periodAbsolute = 0.0;
    double periodRelative = 1.0;
    double jitterAbsolute = 0.0;
    double jitterRelative = 0.0;
    // The lower bound must stay above zero: it is what moves the onset forward on each pass of the
    // grain loop in Process.
    double minInterval = MultiGrainEngine::minimumInterval;
    double maxInterval = MultiGrainEngine::maximumInterval;
    int sourceIndex = 0;
    double positionVariation = 0.0;
    double durationAbsolute = 0.0;
    double durationRelative = 1.0;
    double durationVariationAbsolute = 0.0;
    double durationVariationRelative = 0.0;
    double fadeInAbsolute = 0.0;
    double fadeInRelative = 0.5;
    double fadeOutAbsolute = 0.0;
    double fadeOutRelative = 0.5;
    double ratio = 1.0;
    double pitchVariation = 0.0;
    double gain = 1.0;
    double delay = 0.0;
    // Negative limits mean not set yet; Prepare replaces them with the engine's own.
    int maxGrainFrames = -1;
    int maxDelayFrames = -1;
    double maxRatio = -1.0;
    double maxCents = 0.0;
    double playPosition = 0.0;
    // Source frames per output frame, already multiplied by directionSign.
    double speed = 0.0;
    // Flips at each reflection of a back-and-forth loop. It is kept apart from the speed so that a
    // new speed set later keeps the current direction of travel.
    double directionSign = 1.0;
    // Time of the next grain on the same clock as blockTime; the value none means nothing is
    // scheduled.
    double nextOnset = MultiGrainEngine::none;
};

//==================================================================================================

std::size_t MultiGrainEngine::RequiredBytes(int channels, int streamCount, int grainFrames, int delayFrames,
                                            int blockFrames, double ratio) noexcept
{
    const auto c = static_cast<std::size_t>(std::max(channels, 0));
    const auto g = static_cast<std::size_t>(std::max(grainFrames, 0));
    // One term for each of the three blocks, rounded up separately because each is a request of
    // its own. The terms must stay in step with the sizes that Init and Prepare ask for.
    return Granules(sizeof(Stream) * static_cast<std::size_t>(std::max(streamCount, 0))) +
           Granules((g + leadingGuardFrames + trailingGuardFrames) * c * sizeof(float)) +
           Granules(RingFramesFor(grainFrames, delayFrames, blockFrames, ratio) * c * sizeof(float));
}

void MultiGrainEngine::SetRandomSeed(std::uint32_t seed) noexcept
{
    // Uses up the once flag with an empty function, which makes the clock seeding in Init a no-op
    // from then on.
    std::call_once(multiSeeded, [] {}); // a seed set here is not overwritten by a first Init
    multiSeed.store(grain::UsableSeed(seed), std::memory_order_relaxed);
}

std::uint32_t MultiGrainEngine::GetRandomSeed() noexcept
{
    return multiSeed.load(std::memory_order_relaxed);
}

MultiGrainEngine::~MultiGrainEngine()
{
    if (allocator != nullptr)
        return; // the owner's memory
    std::free(grainBufferBlock);
    std::free(ring);
    std::free(streams);
}

// Single way to get memory, for both owners. On the C heap a size of zero frees the block and a
// null previous block allocates a new one; with an allocator every case, zero included, goes to
// the callback.
void* MultiGrainEngine::Request(void* previous, std::size_t bytes, int kind) noexcept
{
    if (allocator != nullptr)
        return allocator(previous, bytes, kind, allocatorContext);
    if (bytes == 0)
    {
        std::free(previous);
        return nullptr;
    }
    return previous == nullptr ? std::malloc(bytes) : std::realloc(previous, bytes);
}

void MultiGrainEngine::ResetStream(Stream& stream, int index) noexcept
{
    stream = Stream();
    stream.index = index;
}

// The tables are built here, before any grain needs them, so rendering finds them finished. After
// Init the source table is unset and the grain buffer and ring are null, so SetSourceTable and
// Prepare have to follow before anything sounds.
void MultiGrainEngine::Init(Allocator newAllocator, void* context, int channels, int streamCount, int) noexcept
{
    (void)PairedCubic();
    // Seeds from the clock for the first engine only; a later Init carries on the running
    // sequence.
    std::call_once(multiSeeded, [] { multiSeed.store(grain::UsableSeed(grain::ClockSeed()), std::memory_order_relaxed); });

    // This tests the allocator of the previous Init and so has to come before the member is
    // replaced below. Blocks that came from a callback are only forgotten, not freed.
    if (allocator == nullptr)
    {
        std::free(grainBufferBlock);
        std::free(ring);
        std::free(streams);
    }
    grainBufferBlock = grainBuffer = ring = nullptr;
    streams = nullptr;
    copiedFrames = copiedChannels = 0;
    startFraction = grainLength = 0.0;
    ringLength = ringRowFrames = readPosition = clearedMark = pendingFrames = 0;
    maxGrainFrames = maxDelayFrames = -1;
    maxBlockFrames = 0;
    sampleRate = 1.0;
    maxRatio = -1.0;
    maxCents = 0.0;
    sourceTable = nullptr;
    sourceCount = 0;
    allocatedCount = activeCount = previousActiveCount = 0;
    blockTime = 0.0;
    eventTime = none;
    allocator = newAllocator;
    allocatorContext = newAllocator != nullptr ? context : nullptr;
    outputChannels = std::max(channels, 0);
    const int count = std::max(streamCount, 0);
    void* const memory = count > 0 ? Request(nullptr, sizeof(Stream) * static_cast<std::size_t>(count), streamKind)
                                   : nullptr;
    // With no stream memory the counts stay at zero, so ForStreams reaches nothing and Process has
    // no stream to run.
    if (memory == nullptr)
        return;
    streams = static_cast<Stream*>(memory);
    // The memory is raw, so each record is constructed in place before ResetStream gives it
    // defaults and its index.
    for (int i = 0; i < count; ++i)
        ResetStream(*new (streams + i) Stream(), i);
    // All streams count as active at once and also as active in the last block, so the first
    // Process does not reset them and -1 addresses them all straight away.
    allocatedCount = activeCount = previousActiveCount = count;
}

// Takes the grain buffer and ring and passes the new limits on to the streams. Both positions and
// the pending count return to 0, so grains already rendered but not yet read are dropped. The
// ring's memory is not zeroed here; RenderGrain calls ClearRingUpTo before it adds anything.
void MultiGrainEngine::Prepare(int grainFrames, int delayFrames, int blockFrames, double ratio, double rate) noexcept
{
    const int g = std::max(grainFrames, 0);
    const int d = std::max(delayFrames, 0);
    const int b = std::max(blockFrames, 0);
    const auto c = static_cast<std::size_t>(outputChannels);

    const std::size_t bufferFloats = (static_cast<std::size_t>(g) + leadingGuardFrames + trailingGuardFrames) * c;
    grainBufferBlock = c > 0 ? static_cast<float*>(Request(grainBufferBlock, bufferFloats * sizeof(float),
                                                           grainBufferKind))
                             : nullptr;
    grainBuffer = nullptr;
    if (grainBufferBlock != nullptr)
    {
        std::fill_n(grainBufferBlock, leadingGuardFrames * c, 0.0f);
        // grainBuffer points past the zeroed leading guards, so frame indices down to -3 are valid
        // reads and give silence.
        grainBuffer = grainBufferBlock + leadingGuardFrames * c;
        std::fill_n(grainBuffer + static_cast<std::size_t>(g) * c, trailingGuardFrames * c, 0.0f);
    }

    // The ring's rows reach past the longest delay too, so a delayed grain never runs into
    // grains due soon.
    const std::size_t frames = RingFramesFor(g, d, b, ratio);
    ring = c > 0 ? static_cast<float*>(Request(ring, frames * c * sizeof(float), ringKind)) : nullptr;
    ringRowFrames = ring != nullptr ? static_cast<int>(frames) : 0;
    // The early length leaves room to move the frames waiting past it when the ring grows.
    const std::int64_t early = 2 * (static_cast<std::int64_t>(g) + d + b + 8);
    // The early length is used only if the full one is at least twice as long. For 1000 grain
    // frames, a block of 100 and no delay, early is 2 * 1108 = 2216: ratio 8 gives 8112 full
    // frames, so the ring starts at 2216, while ratio 2 gives 2106 and the ring starts at full
    // length.
    ringLength = 2 * early <= ringRowFrames ? static_cast<int>(early) : ringRowFrames;
    readPosition = clearedMark = pendingFrames = 0;

    maxGrainFrames = g;
    maxDelayFrames = d;
    maxBlockFrames = b;
    sampleRate = rate;
    maxRatio = ratio > 1.0 ? ratio : 1.0;
    // The ratio limit in cents: 2 gives 1200 and 4 gives 2400. At ratio 1 or below the limit is 0,
    // which rules out any transposition.
    maxCents = ratio > 1.0 ? 1200.0 * std::log2(ratio) : 0.0;
    for (int i = 0; i < allocatedCount; ++i)
    {
        Stream& stream = streams[i];
        // A stream without a limit takes the engine's, and a larger one is cut down to it; a limit
        // that is already smaller stays.
        if (stream.maxGrainFrames < 0 || stream.maxGrainFrames > g)
            stream.maxGrainFrames = g;
        if (stream.maxDelayFrames < 0 || stream.maxDelayFrames > d)
            stream.maxDelayFrames = d;
        if (stream.maxRatio < 0.0 || stream.maxRatio > maxRatio)
            stream.maxRatio = maxRatio;
        if (stream.maxCents < 1.0 || stream.maxCents > maxCents)
            stream.maxCents = maxCents;
    }
}

// Keeps the pointer, so the table must outlive its use here. The count is read once; a change to
// it shows only after another call.
void MultiGrainEngine::SetSourceTable(SourceTable* table) noexcept
{
    sourceTable = table;
    sourceCount = table != nullptr ? std::max(table->count, 0) : 0;
}

void MultiGrainEngine::SetSource(int index, const float* data, const void* markers, int frameCount,
                                 int channelCount, int second, int scale, double sourceRate) noexcept
{
    if (sourceTable == nullptr || index < 0 || index >= sourceCount)
        return;
    // Writes into the caller's table, so others that read the same table see the change. The
    // sample data is referenced, not copied.
    Source& source = sourceTable->sources[index];
    source.data = data;
    source.markers = markers;
    source.frameCount = std::max(frameCount, 0);
    source.channelCount = std::max(channelCount, 1);
    source.secondCount = second;
    source.scale = scale;
    source.sampleRate = sourceRate;
}

const MultiGrainEngine::Source* MultiGrainEngine::SourceFor(const Stream& stream) const noexcept
{
    if (sourceTable == nullptr || sourceCount < 1)
        return nullptr;
    // An index outside the table is clamped to the nearest record, so a stream plays the first or
    // last source instead of falling silent.
    const int index = std::clamp(stream.sourceIndex, 0, sourceCount - 1);
    return &sourceTable->sources[index];
}

// Takes effect in the next Process. Until then -1 still addresses the earlier number of streams.
void MultiGrainEngine::SetActiveStreamCount(int count) noexcept
{
    activeCount = std::clamp(count, 0, allocatedCount);
}

template <typename Fn> void MultiGrainEngine::ForStreams(int s, Fn&& fn) noexcept
{
    if (s >= 0 && s < allocatedCount)
    {
        fn(streams[s]);
    }
    else if (s == -1)
    {
        for (int i = 0; i < std::min(previousActiveCount, allocatedCount); ++i)
            fn(streams[i]);
    }
}

void MultiGrainEngine::SetStreamMode(int s, int mode) noexcept
{
    ForStreams(s, [&](Stream& x) { x.mode = mode; });
}

void MultiGrainEngine::SetStreamReverse(int s, bool reverse) noexcept
{
    ForStreams(s, [&](Stream& x) { x.reverse = reverse; });
}

void MultiGrainEngine::SetStreamCentred(int s, bool centred) noexcept
{
    ForStreams(s, [&](Stream& x) { x.centred = centred; });
}

void MultiGrainEngine::SetStreamWindow(int s, const float* fadeInTable, const float* fadeOutTable, int bits) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.fadeInTable = fadeInTable;
                   x.fadeOutTable = fadeOutTable;
                   // Keeps the value in the range in which shifting a 32-bit number by it is
                   // defined.
                   x.tableBits = std::clamp(bits, 0, 31);
               });
}

void MultiGrainEngine::SetStreamActive(int s, bool on) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   if (on)
                   {
                       // Switching on a stream that already runs does not restart it. Switching it
                       // off and on again between two blocks does, because off clears the flag and
                       // on sets startPending anew.
                       if (! x.on && ! x.startPending)
                           x.startPending = true;
                       x.on = true;
                   }
                   else
                   {
                       x.startPending = false;
                       x.on = false;
                   }
               });
}

void MultiGrainEngine::SetStreamLoopMode(int s, int mode) noexcept
{
    ForStreams(s, [&](Stream& x) { x.loopMode = mode; });
}

void MultiGrainEngine::SetStreamSpeed(int s, double speed) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.pendingSpeed = speed;
                   x.speedPending = true;
               });
}

void MultiGrainEngine::SetStreamLoop(int s, double start, double end) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.loopStart = start;
                   // An end before the start collapses to an empty loop, which Bound answers by
                   // stopping the stream at loopStart.
                   x.loopEnd = std::max(end, start);
               });
}

double MultiGrainEngine::GetStreamPosition(int stream) const noexcept
{
    if (allocatedCount <= 0)
        return 0.0;
    const Stream& x = streams[stream >= 0 && stream < allocatedCount ? stream : 0];
    // A position that is set but not yet taken over by Process is reported already, so a caller
    // reads back what it wrote.
    return x.positionPending ? x.pendingPosition : x.playPosition;
}

void MultiGrainEngine::SetStreamPeriod(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.periodAbsolute = absolute;
                   x.periodRelative = relative;
               });
}

void MultiGrainEngine::SetStreamJitter(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.jitterAbsolute = absolute;
                   x.jitterRelative = relative;
               });
}

void MultiGrainEngine::SetStreamSource(int s, int index) noexcept
{
    ForStreams(s, [&](Stream& x) { x.sourceIndex = index; });
}

void MultiGrainEngine::SetStreamPosition(int s, double position) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.pendingPosition = position;
                   x.positionPending = true;
               });
}

void MultiGrainEngine::SetStreamPositionVariation(int s, double frames) noexcept
{
    ForStreams(s, [&](Stream& x) { x.positionVariation = frames; });
}

void MultiGrainEngine::SetStreamDuration(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.durationAbsolute = absolute;
                   x.durationRelative = relative;
               });
}

void MultiGrainEngine::SetStreamDurationVariation(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.durationVariationAbsolute = absolute;
                   x.durationVariationRelative = relative;
               });
}

void MultiGrainEngine::SetStreamFadeIn(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.fadeInAbsolute = absolute;
                   x.fadeInRelative = relative;
               });
}

void MultiGrainEngine::SetStreamFadeOut(int s, double absolute, double relative) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   x.fadeOutAbsolute = absolute;
                   x.fadeOutRelative = relative;
               });
}

double MultiGrainEngine::SetStreamTranspose(int s, double cents) noexcept
{
    // If s addresses no stream, the cents come back unclamped; with -1 the result is the one for
    // the last stream addressed.
    double result = cents;
    ForStreams(s,
               [&](Stream& x)
               {
                   const double limit = std::max(x.maxCents, 0.0);
                   result = std::clamp(cents, -limit, limit);
                   // 1200 cents give a ratio of 2 and -1200 give 0.5. Zero gives exactly 1, which
                   // RenderGrain tests for to take its simpler path.
                   x.ratio = std::exp2(result / 1200.0);
               });
    return result;
}

void MultiGrainEngine::SetStreamPitchVariation(int s, double cents) noexcept
{
    ForStreams(s,
               [&](Stream& x)
               {
                   const double limit = std::max(x.maxCents, 0.0);
                   x.pitchVariation = std::clamp(cents, -limit, limit);
               });
}

void MultiGrainEngine::SetStreamGain(int s, double gain) noexcept
{
    ForStreams(s, [&](Stream& x) { x.gain = gain; });
}

void MultiGrainEngine::SetStreamDelay(int s, double frames) noexcept
{
    // The ring has room only for delays up to the limit given to Prepare, hence the clamp.
    ForStreams(s, [&](Stream& x) { x.delay = std::clamp(frames, 0.0, static_cast<double>(std::max(x.maxDelayFrames, 0))); });
}

MultiGrainEngine::StreamView MultiGrainEngine::GetStream(int s) const noexcept
{
    StreamView v;
    if (allocatedCount <= 0)
        return v;
    const Stream& x = streams[s >= 0 && s < allocatedCount ? s : 0];
    v.on = x.on;
    v.reverse = x.reverse;
    v.centred = x.centred;
    v.speed = x.speedPending ? x.pendingSpeed : x.speed;
    v.directionSign = x.directionSign;
    v.loopStart = x.loopStart;
    v.loopEnd = x.loopEnd;
    v.periodAbsolute = x.periodAbsolute;
    v.periodRelative = x.periodRelative;
    v.durationAbsolute = x.durationAbsolute;
    v.ratio = x.ratio;
    v.gain = x.gain;
    v.delay = x.delay;
    v.nextOnset = x.nextOnset;
    v.fadeInRelative = x.fadeInRelative;
    v.fadeOutRelative = x.fadeOutRelative;
    v.pitchVariation = x.pitchVariation;
    v.positionVariation = x.positionVariation;
    v.jitterRelative = x.jitterRelative;
    v.durationVariationRelative = x.durationVariationRelative;
    v.fadeInTable = x.fadeInTable;
    v.loopMode = x.loopMode;
    return v;
}

//==================================================================================================
// Scheduling

void MultiGrainEngine::Bound(Stream& x) noexcept
{
    // A stream at rest is left where it is, even outside its loop.
    if (x.speed == 0.0)
        return;
    if (! (x.loopStart < x.loopEnd))
    {
        x.speed = 0.0;
        x.playPosition = x.loopStart;
        return;
    }
    const double length = x.loopEnd - x.loopStart;
    // The loop is half open: loopEnd already counts as outside, loopStart as inside. Only the
    // bound ahead in the direction of travel is tested, so a stream that starts outside can run
    // into the loop.
    const auto crossed = [&] {
        return (x.speed > 0.0 && x.playPosition >= x.loopEnd) || (x.speed < 0.0 && x.playPosition < x.loopStart);
    };
    if (! crossed())
        return;
    switch (x.loopMode)
    {
        case 0:
            // Stops at the bound. The speed becomes 0 but the stream stays on, so grains go on
            // sounding at that position.
            x.playPosition = x.speed > 0.0 ? x.loopEnd : x.loopStart;
            x.speed = 0.0;
            break;
        // Wraps around. With a loop from 100 to 200, running forward to 230 gives 100 + fmod(130,
        // 100) = 130, and running backward to 70 gives 200 - fmod(130, 100) = 170.
        case 1:
            if (x.speed > 0.0)
                x.playPosition = x.loopStart + std::fmod(x.playPosition - x.loopStart, length);
            else
                x.playPosition = x.loopEnd - std::fmod(x.loopEnd - x.playPosition, length);
            // Running backward by an exact number of loop lengths makes fmod 0 and lands on
            // loopEnd, which is outside the half-open loop; loopStart is the same point of the
            // cycle.
            if (x.playPosition >= x.loopEnd || x.playPosition < x.loopStart)
                x.playPosition = x.loopStart;
            break;
        case 2:
            // Reflect as often as it takes: a fast stream in a short loop crosses both bounds.
            for (int guard = 0; crossed() && guard < 1 << 20; ++guard)
            {
                const double bound = x.speed > 0.0 ? x.loopEnd : x.loopStart;
                x.playPosition = 2.0 * bound - x.playPosition;
                x.speed = -x.speed;
                x.directionSign = -x.directionSign;
            }
            // Reached only if the guard ran out: the position is folded into the loop in one step.
            if (crossed())
                x.playPosition = x.loopStart + std::fmod(std::abs(x.playPosition - x.loopStart), length);
            break;
        default: break;
    }
}

int MultiGrainEngine::Process(float* const* outputs, int numFrames) noexcept
{
    const int n = std::max(numFrames, 0);
    // Streams that become active in this block begin switched off. A start, position or speed set
    // on them beforehand is discarded, so they have to be started after this Process.
    if (activeCount > previousActiveCount)
        for (int i = previousActiveCount; i < activeCount; ++i)
        {
            Stream& x = streams[i];
            x.on = x.startPending = x.positionPending = x.speedPending = false;
            x.pendingSpeed = 0.0;
            x.nextOnset = none;
        }
    previousActiveCount = activeCount;

    const double t = blockTime;
    for (int i = 0; i < activeCount; ++i)
    {
        Stream& x = streams[i];
        if (sourceCount < 1)
        {
            // Without a source the onset moves along with the block, which keeps its distance from
            // the block's start. Pending changes are left waiting.
            if (x.nextOnset != none)
                x.nextOnset += n;
            continue;
        }
        double e = x.nextOnset;
        if (! x.on)
        {
            e = none;
            eventTime = none;
        }
        else if (x.startPending)
        {
            x.startPending = false;
            // A start falls on the first frame of the block.
            e = t;
        }
        if (x.speedPending)
        {
            x.speed = x.pendingSpeed * x.directionSign;
            x.speedPending = false;
        }
        if (x.positionPending)
        {
            x.playPosition = x.pendingPosition;
            x.positionPending = false;
        }
        // Runs once for each onset in the block, so a stream can start several grains. An onset at
        // or past the block's end is kept in nextOnset for a later call.
        while (x.on && e < t + n)
        {
            // RenderGrain reads the onset from this member, so it must be set before
            // GenerateGrain.
            eventTime = e;
            double m = GenerateGrain(x, x.playPosition);
            const double j = x.jitterAbsolute + x.jitterRelative * m;
            if (j > 0.0)
                m += j * DrawMulti();
            // Random jitter can push the interval out of range, so the clamp comes after it. At
            // least 2 frames per step also limits a block of n frames to about n / 2 grains for
            // each stream.
            m = std::clamp(m, x.minInterval, x.maxInterval);
            e += m;
            // The position moves once per grain, by the whole interval to the next onset: speed
            // 0.5 and an interval of 480 move it 240 source frames.
            x.playPosition += x.speed * m;
            Bound(x);
        }
        x.nextOnset = x.on ? e : none;
    }

    if (ring == nullptr || ringLength <= 0)
    {
        readPosition = 0;
        return readPosition;
    }
    blockTime = t + n;
    readPosition = grain::ReadRingOut(ring, outputChannels, ringLength, static_cast<std::size_t>(ringRowFrames),
                                      clearedMark, readPosition, outputs, n);
    // The frames just read no longer count as waiting.
    pendingFrames = std::max(pendingFrames - n, 0);
    return readPosition;
}

//==================================================================================================
// Grains

double MultiGrainEngine::GenerateGrain(Stream& x, double position) noexcept
{
    const double length = x.durationAbsolute + x.durationRelative * x.periodAbsolute;
    const double made = StartGrain(x, position, length);
    // The interval follows the length the grain really got, after variation and cap. With no
    // absolute period, a relative one of 0.5 and a grain of 4800 frames, the next grain starts
    // 2400 frames later, so two overlap at unit ratio.
    return x.periodAbsolute + x.periodRelative * made;
}

// Applies the random variations and renders the grain if it can be heard. It returns the length in
// either case, because the caller derives the next onset from it. Each variation draws a number
// only if its amount is above zero, so the settings affect how the random sequence is shared out.
double MultiGrainEngine::StartGrain(Stream& x, double p, double length) noexcept
{
    double q = x.ratio;
    if (x.positionVariation > 0.0)
        p += x.positionVariation * DrawMulti();
    const double amount = x.durationVariationAbsolute + x.durationVariationRelative * length;
    if (amount > 0.0)
        length += amount * DrawMulti();
    if (x.pitchVariation > 0.0)
        q *= std::exp2(x.pitchVariation * DrawMulti() / 1200.0);
    // A varied ratio stays within the bounds the ring is sized for.
    const double limit = std::max(x.maxRatio, 1.0);
    q = std::clamp(q, 1.0 / limit, limit);

    if (x.centred)
        p -= length / 2.0;
    length = std::min(length, static_cast<double>(std::max(x.maxGrainFrames, 0)));
    const Source* const source = SourceFor(x);
    // A silent grain, or one with no source or buffer, skips the work but still reports its
    // length, so the stream keeps its rhythm.
    if (x.gain <= 0.000001 || length <= 0.0 || source == nullptr || grainBuffer == nullptr || ring == nullptr)
        return length;

    const double a = std::max(x.fadeInAbsolute + x.fadeInRelative * length, 0.0);
    const double b = std::max(x.fadeOutAbsolute + x.fadeOutRelative * length, 0.0);
    CopyGrain(*source, x.reverse, p, length, a, b, x);
    // A grain that would last one output frame or less is not rendered: 3 copied frames at ratio 4
    // last 0.75.
    if (static_cast<double>(copiedFrames) / q > 1.0)
        RenderGrain(x, q);
    return length;
}

// Fills the grain buffer with whole source frames and leaves in startFraction how far the first of
// them lies from the grain's exact start. RenderGrain uses that fraction to place the grain
// between output frames.
void MultiGrainEngine::CopyGrain(const Source& source, bool reverse, double p, double length, double a, double b,
                                 const Stream& x) noexcept
{
    // The buffer is sized by the engine's limit, so a stream's own limit can only reduce it.
    const int limit = std::max(std::min(x.maxGrainFrames, maxGrainFrames), 0);
    const int channels = std::min(source.channelCount, outputChannels);
    copiedChannels = std::max(channels, 0);
    double count = 0.0;
    double firstFrame = 0.0;
    if (! reverse)
    {
        // For p = 10.25 and length 4: the first frame is 11, startFraction is 0.75 and count is 15
        // - 11 = 4, so frames 11 to 14 are copied.
        firstFrame = std::ceil(p);
        startFraction = firstFrame - p;
        count = std::ceil(p + length) - firstFrame;
    }
    else
    {
        // Backwards the grain starts at its upper end. For p = 10.25 and length 4 the end is
        // 14.25: the first frame is 13, startFraction is 0.25 and count is 14 - 10 = 4, so frames
        // 13 down to 10 are copied.
        firstFrame = std::floor(p + length) - 1.0;
        startFraction = (p + length) - std::floor(p + length);
        count = std::floor(p + length) - std::floor(p);
    }
    int n = static_cast<int>(std::clamp(count, 0.0, static_cast<double>(limit)));
    grainLength = length;
    // When the frame count is cut to the limit, the length given to the fades shrinks too, so they
    // are shaped for the shortened grain.
    if (count > limit)
        grainLength = limit + startFraction;
    if (count < 1.0)
    {
        grainLength = 0.0;
        n = 0;
    }
    copiedFrames = n;
    if (copiedChannels == 0)
        return;

    // Buffer frame k holds source frame first + k (first - k reversed); frames outside the source
    // read as zeros. Phases of 31 bits here.
    const auto frames = static_cast<std::int64_t>(source.frameCount);
    const auto first = static_cast<std::int64_t>(firstFrame);
    std::int64_t inBegin = 0, inEnd = 0; // the k whose frames lie inside the source
    if (source.data != nullptr)
    {
        // Forward with first = -2, frames 0 and 1 of the buffer lie before the source and inBegin
        // is 2. Reversed with first = 101 in a source of 100 frames, inBegin is also 2, where
        // source frame 99 is read.
        inBegin = reverse ? first - frames + 1 : -first;
        inEnd = reverse ? first + 1 : frames - first;
        inBegin = std::clamp<std::int64_t>(inBegin, 0, n);
        // Using inBegin as the lower bound keeps the range from turning negative when the grain
        // misses the source altogether; the whole grain is then zeros.
        inEnd = std::clamp<std::int64_t>(inEnd, inBegin, n);
    }
    const auto zero = [&](std::int64_t from, std::int64_t to)
    {
        std::fill(grainBuffer + from * copiedChannels, grainBuffer + to * copiedChannels, 0.0f);
    };
    zero(0, inBegin);
    if (inEnd > inBegin)
    {
        const grain::GrainFades fades(n, grainLength, startFraction, a, b, x.fadeInTable, x.fadeOutTable, x.tableBits,
                                      31);
        // Source frame that belongs to buffer frame inBegin. The reversed copy starts there and
        // walks back with a negative stride.
        const std::int64_t from = reverse ? first - inBegin : first + inBegin;
        fades.CopyFaded(grainBuffer, copiedChannels, static_cast<int>(inBegin),
                        source.data + from * source.channelCount,
                        reverse ? -source.channelCount : source.channelCount, static_cast<int>(inEnd - inBegin));
    }
    zero(inEnd, n);
    // The buffer still holds a longer earlier grain beyond n. Without these zeros the
    // interpolation at the grain's end would mix those frames in.
    std::fill_n(grainBuffer + static_cast<std::size_t>(n) * copiedChannels, trailingGuardFrames * copiedChannels, 0.0f);
}

void MultiGrainEngine::ClearRingUpTo(int frame) noexcept
{
    grain::ClearRingUpTo(ring, outputChannels, ringLength, static_cast<std::size_t>(ringRowFrames), clearedMark,
                         frame);
}

void MultiGrainEngine::GrowRing() noexcept
{
    grain::GrowRing(ring, outputChannels, static_cast<std::size_t>(ringRowFrames), readPosition, pendingFrames,
                    ringLength, clearedMark);
}

// Adds the copied grain to the ring, starting from the block's read position. A grain at exactly
// unit ratio is copied or interpolated here with one fixed set of weights; other ratios go through
// grain::AddGrainToRing.
void MultiGrainEngine::RenderGrain(const Stream& x, double q) noexcept
{
    const double h = static_cast<double>(copiedFrames) / q;
    // Output time of buffer frame 0, counted from the block's start. An onset at 10 with
    // startFraction 0.5 and ratio 1 gives o = 10.5, so the first whole output frame is 11 and l is
    // 0.5.
    const double o = std::max((eventTime - blockTime) + x.delay + startFraction / q, 0.0);
    const double firstFrame = std::ceil(o);
    const double l = firstFrame - o;
    const int first = static_cast<int>(firstFrame);
    const bool unit = q == 1.0;
    // The unit-ratio fractional path writes the kernel's two leading frames as well.
    const int lead = unit && l > 0.0 ? std::min(2, first) : 0;
    // Four copied frames at unit ratio with l above 0 and two leading frames give 4 + 3 = 7
    // written frames; with l = 0 they give 4.
    int w = static_cast<int>(std::ceil(h - l)) + (unit && l > 0.0 ? 3 - (2 - lead) : 0);
    // Growing comes before pendingFrames is raised, since GrowRing is given the frames that
    // earlier grains left waiting, and before writeIndex is computed, since that wraps at
    // ringLength.
    if (first - lead + w > ringLength && ringLength < ringRowFrames)
        GrowRing();
    // Cuts a grain that would still not fit, so its end never wraps round onto its own beginning.
    w = std::min(w, ringLength - (first - lead));
    if (w <= 0 || x.gain <= 0.000001)
        return;
    pendingFrames = std::max(pendingFrames, first - lead + w);
    // Must precede the writes: grains are added to what the ring holds, so old contents would
    // otherwise sound again. The extra 3 frames cover the interpolation tail.
    ClearRingUpTo(readPosition + static_cast<int>(std::ceil(o + h)) + 3);
    int writeIndex = readPosition + first - lead;
    // One subtraction is enough, because w above 0 means that first - lead is less than
    // ringLength.
    if (writeIndex >= ringLength)
        writeIndex -= ringLength;

    const CubicTable& cubic = Cubic();
    const auto g = static_cast<float>(x.gain);
    const int channels = copiedChannels;
    if (! unit)
    {
        const double wholeStep = std::floor(q);
        // Splits the ratio into whole frames and a 32-bit fraction: 1.5 becomes 1 and 2147483648.
        const grain::KernelPhase step = grain::PhaseOf(static_cast<std::uint32_t>(wholeStep),
                                                       static_cast<std::uint32_t>((q - wholeStep) * twoTo32));
        const grain::KernelPhase start = grain::PhaseOf(0, static_cast<std::uint32_t>(l * twoTo32));
        // The shift of 22 leaves the top 10 bits of the 32-bit fraction, which index the 1024
        // table entries.
        grain::AddGrainToRing(grainBuffer, channels, start, step, cubic.data(), PairedCubic().data(), 22, g,
                              writeIndex, ringLength, w,
                              [this](int channel)
                              { return ring + static_cast<std::size_t>(channel % outputChannels) * ringRowFrames; });
        return;
    }
    for (int i = 0; i < channels; ++i)
    {
        // The ring keeps one row per output channel, ringRowFrames apart even while it wraps at
        // the shorter ringLength; the grain buffer is interleaved.
        float* const row = ring + static_cast<std::size_t>(i % outputChannels) * ringRowFrames;
        int index = writeIndex;
        const auto put = [&](float y)
        {
            row[index] += y * g;
            if (++index == ringLength)
                index = 0;
        };
        const auto at = [&](std::int64_t frame) { return grainBuffer[frame * channels + i]; };
        // The onset falls on a whole output frame, so frames are added without interpolation.
        if (l == 0.0)
        {
            for (int k = 0; k < w; ++k)
                put(at(k));
        }
        else
        {
            // At unit ratio the fraction is the same for every frame, so one table entry serves
            // the whole grain: l = 0.75 picks entry 768.
            const std::array<float, 4>& wt = cubic[static_cast<std::size_t>(l * cubicTableSize)];
            // Written frame k (from the first lead frame) interpolates around buffer frame k - 2.
            for (int k = 2 - lead; k < 2 - lead + w; ++k)
                put(wt[0] * at(k - 3) + wt[1] * at(k - 2) + wt[2] * at(k - 1) + wt[3] * at(k));
        }
    }
}

} // namespace qel
