#pragma once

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

/** One partitioned segment of an engine, run either on the engine's thread or on its own worker
    thread ("ConvolutionWorkerThread"), which takes one block per hand-over.

    Hand-over protocol (audio thread <-> worker): the audio thread marks the wrapper busy with a
    release store before it wakes the worker, and at the next boundary waits until the worker has
    stored idle (release) and signalled `done`; so a worker woken but not yet started still counts
    as busy, and the buffers are never touched by both at once. */
class UniformPartConvWrapper : private juce::Thread
{
public:
    /** Starts the worker thread when threaded. Set-up code. */
    UniformPartConvWrapper(std::unique_ptr<UniformPartConv> convolver, bool threaded);
    /** Stops and joins the worker. */
    ~UniformPartConvWrapper() override;

    UniformPartConvWrapper(const UniformPartConvWrapper&) = delete;
    UniformPartConvWrapper& operator=(const UniformPartConvWrapper&) = delete;

    [[nodiscard]] std::uint32_t GetBlockSize() const noexcept { return convolver->GetBlockSize(); }
    [[nodiscard]] bool IsThreaded() const noexcept { return threaded; }

    /** Engine thread. The hand-over buffer of channel c (B samples). */
    [[nodiscard]] float* GetBuffer(std::uint32_t c) noexcept { return buffers[c].data(); }

    /** Engine thread: runs the convolver on the buffers in place (caller-thread segments). */
    void ProcessHere() noexcept { convolver->Process(bufferPointers.data()); }

    /** Engine thread: waits until the block handed over last has been processed. Returns at once
        for a caller-thread segment or when nothing is outstanding. */
    void WaitUntilIdle() noexcept;

    /** Engine thread: hands the buffers to the worker (call WaitUntilIdle first). */
    void HandOver() noexcept;

    /** Engine thread: waits for the worker, then clears the convolver's history and the buffers. */
    void Reset() noexcept;

private:
    enum State : int
    {
        stopped = 0,
        idle = 1,
        busy = 2,
    };

    void run() override;

    std::vector<std::vector<float>> buffers;
    std::vector<float*> bufferPointers;
    std::unique_ptr<UniformPartConv> convolver;
    std::atomic<int> state { stopped };
    bool threaded = false;
    juce::WaitableEvent done; // auto-reset: signalled after each block
};

/** Convolves a block stream of C channels with a long impulse response at zero latency: a direct
    FIR head, then uniform partitioned segments whose block size doubles with the distance from
    the start, and optionally a last segment on a worker thread. The segments' outputs are timed
    so their sum is the exact convolution with the whole impulse.

    With `matrix`, C x C impulses are given and output k = sum over inputs m of input m convolved
    with impulse k + C m (head filters included); otherwise output k = input k convolved with
    impulse k.

    Building allocates and transforms the whole impulse (throws std::bad_alloc; no partial engine
    is returned) and starts the workers; it keeps no pointer to the caller's impulse arrays.
    Process and Reset are audio-thread code: no allocation; they block only while a worker is
    still busy with the block handed over at the previous boundary. */
class ConvolutionEngine
{
public:
    /** Plans by the doubling rule: head of 2^minLog2 samples (unless the leading silence covers
        it), segments of 2^minLog2, 2^(minLog2 + 1), ... up to 2^threadLog2 over the first
        2 x 2^maxLog2 samples, the rest on a worker in blocks of 2^maxLog2 when useThreads.
        Exponents are clamped so that minLog2 <= threadLog2 <= maxLog2. */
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

    /** The plan of Create, for inspection. */
    [[nodiscard]] static std::vector<ConvolutionSegment> PlanDoubling(std::uint32_t impulseLength, std::uint32_t first,
                                                                      std::uint32_t cap, std::uint32_t top,
                                                                      std::uint32_t leadingSilence, bool useThreads);

    [[nodiscard]] std::uint32_t GetFirstBlock() const noexcept { return firstBlock; }
    [[nodiscard]] std::uint32_t GetRingLength() const noexcept { return ringLength; }
    [[nodiscard]] std::size_t GetStageCount() const noexcept { return stages.size(); }
    [[nodiscard]] std::size_t GetWorkerCount() const noexcept;
    [[nodiscard]] bool HasHead() const noexcept { return ! headFilters.empty(); }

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
};

} // namespace qel
