#include "dsp/ConvolutionEngine.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>

namespace qel
{

// ---------------------------------------------------------------------------------------------
// Segment wrapper

UniformPartConvWrapper::UniformPartConvWrapper(std::unique_ptr<UniformPartConv> convolver_, bool threaded_)
    : convolver(std::move(convolver_)), threaded(threaded_)
{
    const std::uint32_t c = convolver->GetChannelCount();
    blockInputs.assign(c, nullptr);
    blockOutputs.assign(c, nullptr);
}

void UniformPartConvWrapper::Convolve(const float* const* inputRings, std::uint32_t inputLength, std::uint32_t p,
                                      float* const* outputRings, std::uint32_t to) noexcept
{
    // The block lies whole in the rings: their lengths are multiples of B.
    const std::uint32_t b = convolver->GetBlockSize();
    const std::uint32_t from = (p + inputLength - b) % inputLength;
    for (std::size_t ch = 0; ch < blockInputs.size(); ++ch)
    {
        blockInputs[ch] = inputRings[ch] + from;
        blockOutputs[ch] = outputRings[ch] + to;
    }
    convolver->Push(blockInputs.data());
    convolver->EmitAdding(blockOutputs.data(), 0);
}

void UniformPartConvWrapper::ComputeHandedOver() noexcept
{
    const std::uint32_t b = convolver->GetBlockSize();
    Convolve(rings.inputs, rings.inputLength, handOver, rings.outputs, (handOver + b) % rings.outputLength);
}

void UniformPartConvWrapper::Reset() noexcept
{
    convolver->Reset();
}

// ---------------------------------------------------------------------------------------------
// Engine

std::vector<ConvolutionSegment> ConvolutionEngine::PlanDoubling(std::uint32_t n, std::uint32_t first,
                                                                std::uint32_t cap, std::uint32_t top,
                                                                std::uint32_t silence, bool useThreads)
{
    if (useThreads)
        return PlanWorkers(n, first, cap, top, silence);

    std::vector<ConvolutionSegment> plan;
    if (silence < first)
        plan.push_back({ ConvolutionSegment::head, 0, std::min(n, first), std::min(n, first), false });

    std::uint32_t offset = first;
    std::uint32_t block = first;
    while (offset < n)
    {
        const std::uint32_t remaining = n - offset;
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
            plan.push_back({ ConvolutionSegment::partitioned, block, n - block, block, false });
            step = remaining;
        }
        offset += step;
        block = std::min(2 * block, cap);
    }
    return plan;
}

std::vector<ConvolutionSegment> ConvolutionEngine::PlanWorkers(std::uint32_t n, std::uint32_t first, std::uint32_t cap,
                                                               std::uint32_t top, std::uint32_t silence)
{
    std::vector<ConvolutionSegment> plan;
    if (silence < first)
        plan.push_back({ ConvolutionSegment::head, 0, std::min(n, first), std::min(n, first), false });

    // The calling thread's part, [first, 2 cap), is one uniform segment of the first block size:
    // each block costs the same (one transform pair and a multiply-add per partition), where
    // partitions of every size up to the cap would put their larger transforms on every 2nd,
    // 4th, ... block. From twice the cap on, worker segments whose blocks grow fourfold up to
    // the top size, each beginning at twice its block size and ending where the next begins
    // (six partitions where the next block is four times as large), the last one covering the
    // rest. A level costs a transform pair per block and channel, several times a partition's
    // multiply-add: fourfold steps need half the levels of doubling ones.
    auto add = [&](std::uint32_t offset, std::uint32_t length, std::uint32_t block, bool threaded) {
        if (std::uint64_t(offset) + length > silence)
            plan.push_back({ ConvolutionSegment::partitioned, offset, length, block, threaded });
    };
    std::uint32_t offset = first;
    if (offset < n)
    {
        const std::uint32_t length = std::min(2 * cap - first, n - first);
        add(offset, length, first, false);
        offset += length;
    }
    for (std::uint32_t block = cap; offset < n;)
    {
        const std::uint32_t next = std::uint32_t(std::min<std::uint64_t>(4 * std::uint64_t(block), top));
        const std::uint64_t end = block == top ? n : 2 * std::uint64_t(next);
        const auto length = std::uint32_t(std::min<std::uint64_t>(end, n) - offset);
        add(offset, length, block, true);
        offset += length;
        block = next;
    }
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
    // The filters give the same output however the host splits its calls, sample for sample;
    // the transform does not quite. An engine with workers takes the transform from a smaller
    // first block on, to spare its calling thread.
    const bool hasWorkers = std::any_of(plan.begin(), plan.end(), [](const auto& s) { return s.threaded; });
    const std::uint32_t transformFrom =
        hasWorkers ? ConvolutionHead::minTransformBlockWithWorkers : ConvolutionHead::minTransformBlock;
    for (std::size_t i = 0; i < plan.size(); ++i)
    {
        const ConvolutionSegment& s = plan[i];
        if (s.kind == ConvolutionSegment::head && s.offset == 0 && s.length <= firstBlock &&
            firstBlock >= transformFrom && (firstBlock & (firstBlock - 1)) == 0)
        {
            // A calling-thread segment of the first block size right after the head becomes
            // the transform head's later partitions: both then share one transform pair per
            // block, and a whole block needs no filter at all.
            std::uint32_t headLength = s.length;
            if (i + 1 < plan.size())
            {
                const ConvolutionSegment& next = plan[i + 1];
                if (next.kind == ConvolutionSegment::partitioned && ! next.threaded && next.blockSize == firstBlock &&
                    s.length == firstBlock && next.offset == firstBlock)
                {
                    headLength = next.offset + next.length;
                    ++i;
                }
            }
            // A filtered block's spectra are taken from the rings once it is complete, while the
            // next block comes in: the rings hold two blocks at least.
            headFilters.clear();
            transformHead = std::make_unique<ConvolutionHead>(channels, headLength, impulses, firstBlock, matrix);
            ringLength = std::max(ringLength, 2 * firstBlock);
            continue;
        }
        if (s.kind == ConvolutionSegment::head)
        {
            transformHead.reset();
            headFilters.clear();
            for (std::uint32_t k = 0; k < impulseCount; ++k)
                headFilters.push_back(std::make_unique<FIRFilter>(impulses[k] + s.offset, int(s.length)));
            continue;
        }
        auto convolver = std::make_unique<UniformPartConv>(channels, s.offset, s.length, impulses, s.blockSize, matrix);
        stages.push_back(std::make_unique<UniformPartConvWrapper>(std::move(convolver), s.threaded));
    }
    // A worker reads its input block from the input ring and adds its result up to two blocks
    // ahead into its lane's ring while the engine thread goes on: with four of the largest
    // worker blocks neither ever reaches the other's frames (ConvolutionWorkerRings).
    for (const auto& stage : stages)
        if (stage->IsThreaded())
            ringLength = std::max(ringLength, 4 * stage->GetBlockSize());
    inputRings.assign(channels, std::vector<float>(ringLength, 0.0f));
    // Only caller-thread segments add into the output rings: without them (the transform head
    // took the only one) a block neither reads nor clears them.
    if (std::any_of(stages.begin(), stages.end(), [](const auto& stage) { return ! stage->IsThreaded(); }))
        outputRings.assign(channels, std::vector<float>(ringLength, 0.0f));
    headScratch.assign(firstBlock, 0.0f);
    for (const auto& ring : inputRings)
        inputRingPointers.push_back(ring.data());
    for (auto& ring : outputRings)
        outputRingPointers.push_back(ring.data());
    headOutputs.assign(channels, nullptr);

    // The pool's near thread computes the segments below 16 times the smallest worker block,
    // its far one the larger ones, so that a long transform never holds up a result due within
    // the smallest worker block.
    std::uint32_t smallestThreaded = 0;
    for (auto& stage : stages)
        if (stage->IsThreaded() && (smallestThreaded == 0 || stage->GetBlockSize() < smallestThreaded))
            smallestThreaded = stage->GetBlockSize();
    std::vector<UniformPartConvWrapper*> lanes[ConvolutionWorkerPool::laneCount];
    for (auto& stage : stages)
    {
        const bool isNear = stage->GetBlockSize() < 16 * std::uint64_t(smallestThreaded);
        const auto lane = isNear ? ConvolutionWorkerPool::nearLane : ConvolutionWorkerPool::farLane;
        stageWorker.push_back(stage->IsThreaded() ? std::uint8_t(lane) : noWorker);
        if (stage->IsThreaded())
            lanes[lane].push_back(stage.get());
    }
    if (smallestThreaded != 0)
    {
        for (std::size_t lane = 0; lane < ConvolutionWorkerPool::laneCount; ++lane)
        {
            if (lanes[lane].empty())
                continue;
            std::uint32_t largestBlock = 1;
            for (auto* stage : lanes[lane])
                largestBlock = std::max(largestBlock, stage->GetBlockSize());
            // A lane ring's length divides the input ring's, so both wrap together.
            const std::uint32_t laneLength = ringLength % (4 * largestBlock) == 0 ? 4 * largestBlock : ringLength;
            laneRings[lane].assign(channels, std::vector<float>(laneLength, 0.0f));
            for (auto& ring : laneRings[lane])
                laneRingPointers[lane].push_back(ring.data());
            const ConvolutionWorkerRings rings { inputRingPointers.data(), ringLength, laneRingPointers[lane].data(),
                                                 laneLength };
            for (auto* stage : lanes[lane])
                stage->SetRings(rings);
        }
        pool = ConvolutionWorkerPool::GetShared();
        for (std::size_t lane = 0; lane < ConvolutionWorkerPool::laneCount; ++lane)
            if (! lanes[lane].empty())
                pool->GetWorker(ConvolutionWorkerPool::Lane(lane)).Add(lanes[lane]);
    }
}

ConvolutionEngine::~ConvolutionEngine()
{
    if (pool == nullptr)
        return;
    // The last hand-over finishes before the pool forgets the segments, so no block of theirs
    // is in flight when they go.
    std::vector<UniformPartConvWrapper*> lanes[ConvolutionWorkerPool::laneCount];
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stageWorker[i] != noWorker)
        {
            (void) Worker(i).WaitFor(*stages[i]);
            lanes[stageWorker[i]].push_back(stages[i].get());
        }
    for (std::size_t lane = 0; lane < ConvolutionWorkerPool::laneCount; ++lane)
        if (! lanes[lane].empty())
            pool->GetWorker(ConvolutionWorkerPool::Lane(lane)).Remove(lanes[lane]);
}

ConvolutionWorker& ConvolutionEngine::Worker(std::size_t stage) noexcept
{
    return pool->GetWorker(ConvolutionWorkerPool::Lane(stageWorker[stage]));
}

std::size_t ConvolutionEngine::GetWorkerCount() const noexcept
{
    return std::size_t(std::count_if(stages.begin(), stages.end(), [](const auto& s) { return s->IsThreaded(); }));
}

bool ConvolutionEngine::HasRealtimeWorkers() const noexcept
{
    return pool != nullptr && pool->IsRealtime();
}

void ConvolutionEngine::RunStages() noexcept
{
    const std::uint32_t l = ringLength;
    unsigned handedOver = 0;     // one bit per pool lane
    std::int64_t handOverAt = 0; // read at the call's first hand-over
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        auto& stage = stages[i];
        const std::uint32_t b = stage->GetBlockSize();
        if (position % b != 0)
            continue;
        if (stage->IsThreaded())
        {
            // The worker's result for the block handed over one boundary ago is in the lane's
            // rings from here on: exact, because a worker segment begins twice its block size
            // into the impulse. The block ending here goes to the worker.
            ConvolutionWorker& worker = Worker(i);
            if (worker.WaitFor(*stage))
                lateResults.fetch_add(1, std::memory_order_relaxed);
            stage->SetHandOver(position);
            if (handedOver == 0)
                handOverAt = ConvolutionWorker::Now();
            worker.NoteHandOver(handOverAt);
            stage->MarkBusy();
            handedOver |= 1u << stageWorker[i];
        }
        else
        {
            stage->Convolve(inputRingPointers.data(), l, position, outputRingPointers.data(), position);
        }
    }
    for (std::size_t lane = 0; lane < ConvolutionWorkerPool::laneCount; ++lane)
        if ((handedOver & (1u << lane)) != 0)
            pool->GetWorker(ConvolutionWorkerPool::Lane(lane)).Wake();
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

        const bool head = HasHead() && leadingSilence < firstBlock;
        if (head && transformHead != nullptr)
        {
            for (std::uint32_t k = 0; k < channels; ++k)
                headOutputs[k] = outputs[k] + done;
            transformHead->Process(headOutputs.data(), inputRingPointers.data(), ringLength, position, c);
        }
        for (std::uint32_t k = 0; k < channels; ++k)
        {
            float* out = outputs[k] + done;
            if (head && transformHead != nullptr)
            {
                // Written above.
            }
            else if (! head)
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
            if (! outputRings.empty())
            {
                float* future = outputRings[k].data() + position;
                VecAdd(c, future, out);
                VecClear(c, future);
            }
        }
        // The workers' results: their lanes' rings divide the input ring.
        for (auto& lane : laneRings)
            for (std::uint32_t k = 0; k < std::uint32_t(lane.size()); ++k)
            {
                float* result = lane[k].data() + position % std::uint32_t(lane[k].size());
                VecAdd(c, result, outputs[k] + done);
                VecClear(c, result);
            }

        done += c;
        position += c;
        if (position >= ringLength)
            position -= ringLength;
    }
}

void ConvolutionEngine::Reset() noexcept
{
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        if (stages[i]->IsThreaded())
            (void) Worker(i).WaitFor(*stages[i]);
        stages[i]->Reset();
    }
    for (auto& f : headFilters)
        f->Reset();
    if (transformHead != nullptr)
        transformHead->Reset();
    for (auto& r : inputRings)
        std::fill(r.begin(), r.end(), 0.0f);
    for (auto& r : outputRings)
        std::fill(r.begin(), r.end(), 0.0f);
    for (auto& lane : laneRings)
        for (auto& r : lane)
            std::fill(r.begin(), r.end(), 0.0f);
}

} // namespace qel
