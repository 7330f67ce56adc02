#pragma once

// Runs an event processor over consecutive blocks the way a part does: the host's musical context
// is copied into the render context, the events of each block are handed over in a block list
// with times relative to the block, and what comes back is collected with absolute times.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/element/EventProcessor.h"
#include "engine/element/MusicalContext.h"
#include "engine/element/RenderContext.h"
#include "support/AllocationCounter.h"

namespace qel::test
{

inline RenderEvent Note(std::uint64_t time, int note, int velocity, int channel = 0)
{
    RenderEvent e {};
    e.type = velocity > 0 ? EventType::NoteOn : EventType::NoteOff;
    e.time = time;
    e.channel = channel;
    e.data1 = note;
    e.data2 = velocity;
    e.vol = 1.0f;
    return e;
}

inline RenderEvent Controller(std::uint64_t time, int number, int value)
{
    RenderEvent e {};
    e.type = EventType::Controller;
    e.time = time;
    e.data1 = number;
    e.data2 = value;
    return e;
}

class EventProcessorDriver
{
public:
    explicit EventProcessorDriver(EventProcessor& processorToRun, float sampleRate = 48000.0f,
                                  std::uint16_t maxBlock = 512)
        : processor(processorToRun)
    {
        context.SetSampleRate(sampleRate);
        processor.Prepare(maxBlock, sampleRate);
    }

    MusicalContext host;
    RenderContext context;
    /** Called before each block with the block's absolute start; tests change host there. */
    std::function<void(std::uint64_t)> beforeBlock;

    /** Runs blocks of the given sizes (repeated) over totalFrames with the input events (absolute
        times, in order) and returns the output with absolute times. */
    std::vector<RenderEvent> Run(const std::vector<RenderEvent>& input, std::uint64_t totalFrames,
                                 const std::vector<std::uint32_t>& blockSizes)
    {
        std::vector<RenderEvent> output;
        std::size_t next = 0;
        std::size_t blockIndex = 0;
        while (position < totalFrames)
        {
            const auto size = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(blockSizes[blockIndex++ % blockSizes.size()], totalFrames - position));
            if (beforeBlock)
                beforeBlock(position);
            context.SetMusicalContext(host);
            EventBuffer events = MakeBlockEventBuffer(context);
            while (next < input.size() && input[next].time < position + size)
            {
                RenderEvent e = input[next++];
                e.time -= position;
                events.push_back(e);
            }
            processor.ProcessEvents(context, events, size);
            for (RenderEvent e : events)
            {
                e.time += position;
                output.push_back(e);
            }
            context.BeginBlock(size);
            position += size;
        }
        return output;
    }

    /** Runs blocks of blockSize frames, each with the events add() puts in (times within the
        block), and returns the heap allocations made while the processor ran them. */
    std::size_t CountAllocations(int blocks, std::uint32_t blockSize,
                                 const std::function<void(int, EventBuffer&)>& add = {})
    {
        std::size_t allocations = 0;
        for (int block = 0; block < blocks; ++block)
        {
            context.SetMusicalContext(host);
            EventBuffer events = MakeBlockEventBuffer(context);
            events.reserve(8);
            if (add)
                add(block, events);
            ScopedAllocationCounter counter;
            processor.ProcessEvents(context, events, blockSize);
            allocations += counter.GetCount();
            context.BeginBlock(blockSize);
            position += blockSize;
        }
        return allocations;
    }

    std::uint64_t position = 0;

private:
    EventProcessor& processor;
};

/** The events of one type, in order. */
inline std::vector<RenderEvent> OfType(const std::vector<RenderEvent>& events, EventType type)
{
    std::vector<RenderEvent> result;
    for (const RenderEvent& e : events)
        if (e.type == type)
            result.push_back(e);
    return result;
}

} // namespace qel::test
