#include "dsp/ConvolutionEngine.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>

namespace qel
{

// ---------------------------------------------------------------------------------------------
// Worker wrapper

UniformPartConvWrapper::UniformPartConvWrapper(std::unique_ptr<UniformPartConv> convolver_, bool threaded_)
    : juce::Thread("ConvolutionWorkerThread"), convolver(std::move(convolver_)), threaded(threaded_)
{
    const std::uint32_t c = convolver->GetChannelCount();
    buffers.assign(c, std::vector<float>(convolver->GetBlockSize(), 0.0f));
    for (auto& b : buffers)
        bufferPointers.push_back(b.data());
    if (threaded)
    {
        // Idle from the start, so the first boundary never waits on a thread still starting up.
        state.store(idle, std::memory_order_release);
        startThread();
    }
}

UniformPartConvWrapper::~UniformPartConvWrapper()
{
    if (threaded)
    {
        signalThreadShouldExit();
        notify();
        stopThread(-1);
    }
}

void UniformPartConvWrapper::WaitUntilIdle() noexcept
{
    // `done` may hold a signal from a block already collected: the loop re-checks the state.
    while (state.load(std::memory_order_acquire) == busy)
        done.wait(-1);
}

void UniformPartConvWrapper::HandOver() noexcept
{
    assert(threaded);
    state.store(busy, std::memory_order_release);
    notify();
}

void UniformPartConvWrapper::Reset() noexcept
{
    WaitUntilIdle();
    convolver->Reset();
    for (auto& b : buffers)
        std::fill(b.begin(), b.end(), 0.0f);
}

void UniformPartConvWrapper::run()
{
    for (;;)
    {
        wait(-1);
        if (threadShouldExit())
            break;
        if (state.load(std::memory_order_acquire) != busy)
            continue;
        convolver->Process(bufferPointers.data());
        state.store(idle, std::memory_order_release);
        done.signal();
    }
    state.store(stopped, std::memory_order_release);
    done.signal();
}

// ---------------------------------------------------------------------------------------------
// Engine

std::vector<ConvolutionSegment> ConvolutionEngine::PlanDoubling(std::uint32_t n, std::uint32_t first,
                                                                std::uint32_t cap, std::uint32_t top,
                                                                std::uint32_t silence, bool useThreads)
{
    std::vector<ConvolutionSegment> plan;
    const std::uint64_t twiceTop = 2ull * top;
    const std::uint32_t end = useThreads && twiceTop <= n ? std::uint32_t(twiceTop) : n;
    if (silence < first)
        plan.push_back({ ConvolutionSegment::head, 0, std::min(n, first), std::min(n, first), false });

    std::uint32_t offset = first;
    std::uint32_t block = first;
    while (offset < end)
    {
        const std::uint32_t remaining = end - offset;
        std::uint32_t step = std::min(block, remaining);
        if (std::uint64_t(block) + offset < silence)
        {
            // Wholly inside the leading silence: nothing to compute.
        }
        else if (block < cap)
        {
            plan.push_back({ ConvolutionSegment::partitioned, offset, step, block, false });
        }
        else
        {
            // A caller-thread segment's output is exact only when it begins at its own block
            // size. Leading silence may have moved the offset further: the segment then starts
            // at its block size and carries the (silent) samples in between.
            plan.push_back({ ConvolutionSegment::partitioned, block, end - block, block, false });
            step = remaining;
        }
        offset += step;
        block = std::min(2 * block, cap);
    }
    if (offset < n)
        plan.push_back({ ConvolutionSegment::partitioned, end, n - end, top, true });
    return plan;
}

std::unique_ptr<ConvolutionEngine> ConvolutionEngine::Create(std::uint32_t channels, std::uint32_t impulseLength,
                                                             const float* const* impulses, std::uint32_t minLog2,
                                                             std::uint32_t maxLog2, std::uint32_t threadLog2,
                                                             std::uint32_t leadingSilence, bool useThreads,
                                                             bool matrix)
{
    // A block longer than the rings cannot be placed: keep min <= thread <= max.
    maxLog2 = std::min(maxLog2, 24u);
    minLog2 = std::min(minLog2, maxLog2);
    threadLog2 = std::clamp(threadLog2, minLog2, maxLog2);
    const std::uint32_t first = 1u << minLog2;
    const std::uint32_t top = 1u << maxLog2;
    const auto plan = PlanDoubling(impulseLength, first, 1u << threadLog2, top, leadingSilence, useThreads);
    return std::unique_ptr<ConvolutionEngine>(
        new ConvolutionEngine(plan, channels, impulseLength, impulses, matrix, Sizes { first, top, leadingSilence }));
}

std::unique_ptr<ConvolutionEngine> ConvolutionEngine::CreateSegmented(std::uint32_t channels,
                                                                      std::uint32_t impulseLength,
                                                                      const float* const* impulses,
                                                                      std::uint32_t headLog2, std::uint32_t maxLog2,
                                                                      bool /*useThreads*/, bool matrix)
{
    maxLog2 = std::min(maxLog2, 24u);
    headLog2 = std::min(headLog2, maxLog2);
    const std::uint32_t h = 1u << headLog2;
    const std::uint32_t m = 1u << maxLog2;
    const std::uint32_t n = impulseLength;
    std::vector<ConvolutionSegment> plan;
    plan.push_back({ ConvolutionSegment::head, 0, std::min(h, n), std::min(h, n), false });
    if (h < n)
    {
        const std::uint32_t length = std::min(m - h, n - h);
        if (length > 0)
            plan.push_back({ ConvolutionSegment::partitioned, h, length, h, false });
        if (h + length < n)
            plan.push_back({ ConvolutionSegment::partitioned, m, n - m, m, false });
    }
    return std::make_unique<ConvolutionEngine>(plan, channels, impulseLength, impulses, matrix);
}

ConvolutionEngine::ConvolutionEngine(const std::vector<ConvolutionSegment>& plan, std::uint32_t channels_,
                                     std::uint32_t impulseLength_, const float* const* impulses, bool matrix_)
    : ConvolutionEngine(plan, channels_, impulseLength_, impulses, matrix_, Sizes {})
{
}

ConvolutionEngine::ConvolutionEngine(const std::vector<ConvolutionSegment>& plan, std::uint32_t channels_,
                                     std::uint32_t impulseLength_, const float* const* impulses, bool matrix_,
                                     const Sizes& sizes)
    : channels(channels_), impulseLength(impulseLength_), leadingSilence(sizes.leadingSilence), matrix(matrix_)
{
    std::uint32_t smallest = 65536;
    std::uint32_t largest = 1;
    for (const ConvolutionSegment& s : plan)
    {
        smallest = std::min(smallest, std::max(s.blockSize, 1u));
        largest = std::max(largest, s.blockSize);
    }
    firstBlock = sizes.firstBlock != 0 ? sizes.firstBlock : smallest;
    ringLength = std::max(sizes.ringLength != 0 ? sizes.ringLength : largest, firstBlock);

    const std::uint32_t impulseCount = matrix ? channels * channels : channels;
    for (const ConvolutionSegment& s : plan)
    {
        if (s.kind == ConvolutionSegment::head)
        {
            headFilters.clear();
            for (std::uint32_t k = 0; k < impulseCount; ++k)
                headFilters.push_back(std::make_unique<FIRFilter>(impulses[k] + s.offset, int(s.length)));
            continue;
        }
        auto convolver = std::make_unique<UniformPartConv>(channels, s.offset, s.length, impulses, s.blockSize, matrix);
        stages.push_back(std::make_unique<UniformPartConvWrapper>(std::move(convolver), s.threaded));
    }
    inputRings.assign(channels, std::vector<float>(ringLength, 0.0f));
    outputRings.assign(channels, std::vector<float>(ringLength, 0.0f));
    headScratch.assign(firstBlock, 0.0f);
}

ConvolutionEngine::~ConvolutionEngine() = default; // each wrapper joins its worker

std::size_t ConvolutionEngine::GetWorkerCount() const noexcept
{
    return std::size_t(std::count_if(stages.begin(), stages.end(), [](const auto& s) { return s->IsThreaded(); }));
}

void ConvolutionEngine::RunStages() noexcept
{
    const std::uint32_t l = ringLength;
    for (auto& stage : stages)
    {
        const std::uint32_t b = stage->GetBlockSize();
        if (position % b != 0)
            continue;
        const std::uint32_t r = (position + l - b) % l;
        if (stage->IsThreaded())
        {
            // The worker's result for the block handed over one boundary ago: exact, because a
            // worker segment begins twice its block size into the impulse.
            stage->WaitUntilIdle();
            for (std::uint32_t ch = 0; ch < channels; ++ch)
            {
                VecAdd(b, stage->GetBuffer(ch), outputRings[ch].data() + position);
                VecCopy(b, inputRings[ch].data() + r, stage->GetBuffer(ch));
            }
            stage->HandOver();
        }
        else
        {
            for (std::uint32_t ch = 0; ch < channels; ++ch)
                VecCopy(b, inputRings[ch].data() + r, stage->GetBuffer(ch));
            stage->ProcessHere();
            for (std::uint32_t ch = 0; ch < channels; ++ch)
                VecAdd(b, stage->GetBuffer(ch), outputRings[ch].data() + position);
        }
    }
}

void ConvolutionEngine::Process(float* const* outputs, const float* const* inputs, std::uint32_t frames) noexcept
{
    std::uint32_t done = 0;
    while (done < frames)
    {
        RunStages();
        const std::uint32_t c = std::min(frames - done, firstBlock - position % firstBlock);

        // Every input goes into its ring before any output is written: outputs may be the inputs.
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            VecCopy(c, inputs[ch] + done, inputRings[ch].data() + position);

        const bool head = ! headFilters.empty() && leadingSilence < firstBlock;
        for (std::uint32_t k = 0; k < channels; ++k)
        {
            float* out = outputs[k] + done;
            if (! head)
                VecClear(c, out);
            else if (! matrix)
                headFilters[k]->ProcessInto(c, inputRings[k].data() + position, out);
            else
            {
                VecClear(c, out);
                for (std::uint32_t m = 0; m < channels; ++m)
                {
                    headFilters[k + channels * m]->ProcessInto(c, inputRings[m].data() + position, headScratch.data());
                    VecAdd(c, headScratch.data(), out);
                }
            }
            float* future = outputRings[k].data() + position;
            VecAdd(c, future, out);
            VecClear(c, future);
        }

        done += c;
        position += c;
        if (position >= ringLength)
            position -= ringLength;
    }
}

void ConvolutionEngine::Reset() noexcept
{
    for (auto& stage : stages)
        stage->Reset();
    for (auto& f : headFilters)
        f->Reset();
    for (auto& r : inputRings)
        std::fill(r.begin(), r.end(), 0.0f);
    for (auto& r : outputRings)
        std::fill(r.begin(), r.end(), 0.0f);
}

} // namespace qel
