#pragma once

// Timing of an event processor block by block, for the dense-event benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/RenderContext.h"

namespace qel::bench
{

/** Runs blocks of numFrames through the processor, the first with the given events; the longest
    block goes into longest (microseconds). */
inline void TimeEventBlocks(EventProcessor& processor, RenderContext& context, std::uint32_t numFrames, int blocks,
                            const std::vector<RenderEvent>& first, double& longest)
{
    for (int block = 0; block < blocks; ++block)
    {
        EventBuffer events = MakeBlockEventBuffer(context);
        if (block == 0)
            events.assign(first.begin(), first.end());
        const auto start = std::chrono::steady_clock::now();
        processor.ProcessEvents(context, events, numFrames);
        longest = std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(events.data());
        context.BeginBlock(numFrames);
    }
}

} // namespace qel::bench
