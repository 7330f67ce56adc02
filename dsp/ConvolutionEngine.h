#pragma once

#include "dsp/ConvolutionHead.h"
#include "dsp/ConvolutionWorkerPool.h"
#include "dsp/FIRFilter.h"
#include "dsp/UniformPartConv.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** One entry of a convolution plan. */
struct ConvolutionSegment
{
    enum Kind : std::int32_t
    {
        head = 0,        // direct FIR over the first samples, no delay
        partitioned = 1, // uniform partitioned FFT convolution
    };

    std::int32_t kind = partitioned;
    std::uint32_t offset = 0;    // first impulse sample covered
    std::uint32_t length = 0;    // impulse samples covered
    std::uint32_t blockSize = 0; // partition size; the head's length for the head
    bool threaded = false;       // runs on a worker thread
};

/** Where a worker segment takes its input and leaves its result: the engine's input rings and
    the output rings of its pool lane, C each; the lane's length divides the input's, and both are
    multiples of the segment's block. */
struct ConvolutionWorkerRings
{
    const float* const* inputs = nullptr;
    std::uint32_t inputLength = 0;
    float* const* outputs = nullptr;
    std::uint32_t outputLength = 0;
};

/** One partitioned segment of an engine. A caller-thread segment runs its convolver on the
    engine's thread, from the input rings into the output rings; a worker segment is computed by a worker thread of
    the shared pool (ConvolutionWorker), one block per hand-over.

    A worker segment reads its input block from the engine's input rings and adds its result into
    its lane's output rings itself, so the engine thread moves no block of it: at the larger
    segments' boundaries that was most of the calling thread's cost. The rings are long enough
    (four of the lane's largest blocks) that the engine thread never writes what a worker reads
    or reads what it writes while the block is out.

    Hand-over protocol (engine thread <-> worker): the engine thread stores busy (sequentially
    consistent, so at least release) after writing the block's input and before it wakes the
    worker; the worker stores idle (release) after adding the result and then moves its
    `finished` word. The engine thread reads the result's frames only after the segment, handed
    over one boundary earlier, reads idle. */
class UniformPartConvWrapper
{
public:
    /** Set-up code. */
    UniformPartConvWrapper(std::unique_ptr<UniformPartConv> convolver, bool threaded);

    UniformPartConvWrapper(const UniformPartConvWrapper&) = delete;
    UniformPartConvWrapper& operator=(const UniformPartConvWrapper&) = delete;

    [[nodiscard]] std::uint32_t GetBlockSize() const noexcept { return convolver->GetBlockSize(); }
    [[nodiscard]] bool IsThreaded() const noexcept { return threaded; }

    /** Convolves the block of B frames ending at ring position p (a multiple of B) and adds
        the result at position `to` of the output rings (C each). Engine thread for a
        caller-thread segment, the worker for a worker segment. */
    void Convolve(const float* const* inputRings, std::uint32_t inputLength, std::uint32_t p,
                  float* const* outputRings, std::uint32_t to) noexcept;

    /** Set-up code, for a worker segment. */
    void SetRings(const ConvolutionWorkerRings& r) noexcept { rings = r; }
    /** Engine thread, with the segment idle, at a boundary at ring position p: the block ending
        at p goes to the worker (then MarkBusy); its result is due from p + B on. */
    void SetHandOver(std::uint32_t p) noexcept { handOver = p; }
    /** Worker: convolves the block handed over and adds the result to the output rings. */
    void ComputeHandedOver() noexcept;

    [[nodiscard]] bool IsBusy(std::memory_order order = std::memory_order_acquire) const noexcept
    {
        return state.load(order) == busy;
    }
    /** Engine thread: the block now belongs to the worker until it stores idle. Sequentially
        consistent, so that the worker's sleeping flag read after it orders with it. */
    void MarkBusy() noexcept { state.store(busy, std::memory_order_seq_cst); }
    /** Worker: the result is in the rings. */
    void MarkIdle() noexcept { state.store(idle, std::memory_order_release); }

    /** Engine thread, with the segment idle: clears the convolver's history. */
    void Reset() noexcept;

private:
    enum State : int
    {
        idle = 1,
        busy = 2,
    };

    std::vector<const float*> blockInputs;  // C pointers into the input rings
    std::vector<float*> blockOutputs;       // C pointers into the output rings
    std::unique_ptr<UniformPartConv> convolver;
    ConvolutionWorkerRings rings;
    std::uint32_t handOver = 0;
    std::atomic<int> state { idle };
    bool threaded = false;
};

/** Convolves a block stream of C channels with a long impulse response at zero latency: a head
    without delay (FIR filters; from a first block of 128 on, or 64 with worker segments,
    ConvolutionHead, a transform on whole blocks that also takes the calling thread's segment of
    the first block size), then uniform partitioned segments whose block size grows with the
    distance from the start, computed on the calling thread or, with threads, from twice the cap
    on, on the worker threads every engine of the process shares (ConvolutionWorkerPool). The segments'
    outputs are timed so their sum is the exact convolution with the whole impulse.

    With `matrix`, C x C impulses are given and output k = sum over inputs m of input m convolved
    with impulse k + C m (head filters included); otherwise output k = input k convolved with
    impulse k.

    Building allocates and transforms the whole impulse (throws std::bad_alloc; no partial engine
    is returned) and registers the worker segments with the shared pool (starting it when no
    engine holds it); it keeps no pointer to the caller's impulse arrays.
    Process and Reset are audio-thread code: no allocation; they block only while a worker is
    still busy with the block handed over at the previous boundary. */
class ConvolutionEngine
{
public:
    /** Plans by the doubling rule: head of 2^minLog2 samples (unless the leading silence covers
        it), then segments of 2^minLog2, 2^(minLog2 + 1), ... up to 2^threadLog2 on the calling
        thread. Without threads the 2^threadLog2 blocks cover the rest. With threads the caller
        computes the head and one uniform segment of 2^minLog2 blocks up to twice 2^threadLog2,
        and workers the rest (PlanWorkers), so that every block costs the calling thread the
        same. Exponents are clamped so that minLog2 <= threadLog2 <= maxLog2. */
    [[nodiscard]] static std::unique_ptr<ConvolutionEngine>
    Create(std::uint32_t channels, std::uint32_t impulseLength, const float* const* impulses, std::uint32_t minLog2,
           std::uint32_t maxLog2, std::uint32_t threadLog2, std::uint32_t leadingSilence, bool useThreads, bool matrix);

    /** Three segments: a head of 2^headLog2, blocks of that size up to 2^maxLog2, then blocks of
        2^maxLog2. No worker. */
    [[nodiscard]] static std::unique_ptr<ConvolutionEngine> CreateSegmented(std::uint32_t channels,
                                                                            std::uint32_t impulseLength,
                                                                            const float* const* impulses,
                                                                            std::uint32_t headLog2,
                                                                            std::uint32_t maxLog2, bool useThreads,
                                                                            bool matrix);

    /** Builds from a plan (leading silence 0). */
    ConvolutionEngine(const std::vector<ConvolutionSegment>& plan, std::uint32_t channels,
                      std::uint32_t impulseLength, const float* const* impulses, bool matrix);

    ~ConvolutionEngine();

    /** outputs and inputs: C pointers each; they may be the same buffers. */
    void Process(float* const* outputs, const float* const* inputs, std::uint32_t frames) noexcept;

    /** Clears the signal state (waiting for busy workers first); the position is kept. */
    void Reset() noexcept;

    /** The plan of Create, for inspection: PlanWorkers with threads, otherwise the doubling
        rule with caller-thread segments only. */
    [[nodiscard]] static std::vector<ConvolutionSegment> PlanDoubling(std::uint32_t impulseLength, std::uint32_t first,
                                                                      std::uint32_t cap, std::uint32_t top,
                                                                      std::uint32_t leadingSilence, bool useThreads);

    /** The worker plan: head [0, first); one caller-thread segment of the first block size over
        [first, 2 cap); then worker segments beginning at twice their block size, blocks growing
        fourfold from cap to top, each ending where the next begins (six partitions, or two
        where the top allows only a doubling), the top-sized one covering the rest. A worker's
        result is due one block after its hand-over, so a worker has a whole block period of its
        own size to compute. */
    [[nodiscard]] static std::vector<ConvolutionSegment> PlanWorkers(std::uint32_t impulseLength, std::uint32_t first,
                                                                     std::uint32_t cap, std::uint32_t top,
                                                                     std::uint32_t leadingSilence);

    /** Worker results that were not ready when their block came due (the calling thread waited
        for them), since construction. Any thread. */
    [[nodiscard]] std::uint64_t GetLateCount() const noexcept { return lateResults.load(std::memory_order_relaxed); }

    [[nodiscard]] std::uint32_t GetFirstBlock() const noexcept { return firstBlock; }
    [[nodiscard]] std::uint32_t GetRingLength() const noexcept { return ringLength; }
    [[nodiscard]] std::size_t GetStageCount() const noexcept { return stages.size(); }
    /** Segments computed on worker threads (0: the engine has no worker thread). */
    [[nodiscard]] std::size_t GetWorkerCount() const noexcept;
    /** True when the engine has worker threads and every one runs at real-time priority (the
        system may refuse it; the workers then run at normal priority). */
    [[nodiscard]] bool HasRealtimeWorkers() const noexcept;
    [[nodiscard]] bool HasHead() const noexcept { return ! headFilters.empty() || transformHead != nullptr; }
    /** True when the head runs by transform on whole blocks (ConvolutionHead) rather than as FIR
        filters: first blocks of ConvolutionHead::minTransformBlock and more, or of
        minTransformBlockWithWorkers and more in an engine with worker segments. */
    [[nodiscard]] bool HasTransformHead() const noexcept { return transformHead != nullptr; }

private:
    struct Sizes
    {
        std::uint32_t firstBlock = 0; // 0: the plan's smallest block
        std::uint32_t ringLength = 0; // 0: the plan's largest block
        std::uint32_t leadingSilence = 0;
    };

    ConvolutionEngine(const std::vector<ConvolutionSegment>& plan, std::uint32_t channels,
                      std::uint32_t impulseLength, const float* const* impulses, bool matrix, const Sizes& sizes);
    void RunStages() noexcept;
    /** The pool thread computing worker stage i. */
    [[nodiscard]] ConvolutionWorker& Worker(std::size_t stage) noexcept;

    std::uint32_t channels = 0;
    std::uint32_t impulseLength = 0;
    std::uint32_t leadingSilence = 0;
    std::uint32_t firstBlock = 65536;
    std::uint32_t ringLength = 0;
    std::uint32_t position = 0;
    bool matrix = false;
    std::vector<std::unique_ptr<UniformPartConvWrapper>> stages;
    std::vector<std::unique_ptr<FIRFilter>> headFilters;
    std::vector<std::vector<float>> inputRings;
    std::vector<std::vector<float>> outputRings;
    std::vector<float> headScratch;
    std::unique_ptr<ConvolutionHead> transformHead; // in place of the FIR filters
    std::vector<const float*> inputRingPointers;
    std::vector<float*> outputRingPointers;
    std::vector<float*> headOutputs;
    static constexpr std::uint8_t noWorker = 255;
    std::vector<std::uint8_t> stageWorker;       // per stage: its pool lane, or noWorker
    std::shared_ptr<ConvolutionWorkerPool> pool; // null without worker segments
    // Per pool lane, the workers' output rings (C each, empty for a lane without segments).
    std::vector<std::vector<float>> laneRings[ConvolutionWorkerPool::laneCount];
    std::vector<float*> laneRingPointers[ConvolutionWorkerPool::laneCount];
    std::atomic<std::uint64_t> lateResults { 0 };
};

} // namespace qel
