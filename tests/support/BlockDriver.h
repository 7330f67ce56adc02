#pragma once

// What the plugin layer does per block around a root element: copy the host's musical context
// into the render context, attach the host's channels to the main bus, sort the queued events,
// ProcessEvents, Render, clear the queue and advance the render context. The host's channels are
// two long buffers; each block writes at its offset.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/MusicalContext.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

namespace qel::test
{

class BlockDriver
{
public:
    explicit BlockDriver(std::size_t totalFrames, float sampleRate = 44100.0f)
        : left(totalFrames, 0.0f), right(totalFrames, 0.0f)
    {
        context.SetSampleRate(sampleRate);
        events.reserve(1024);
    }

    MusicalContext host; // what the host reports for every block; tests change it between blocks
    RenderContext context;
    Bus bus { ChannelSetType::Stereo, 0, nullptr };
    std::vector<float> left;
    std::vector<float> right;
    EventBuffer events; // the plugin's queue: heap memory reserved up front
    std::uint64_t rendered = 0;

    /** Queues an event for the next block (time relative to that block). */
    void Queue(const RenderEvent& event) { events.push_back(event); }

    /** Prepares the root and wires its output 0 to the host bus (a root that is not an engine). */
    void Attach(ProcessingElement& root, std::uint16_t blockSize, float sampleRate)
    {
        root.Prepare(blockSize, sampleRate);
        root.InitOutputBus(0, &bus);
    }

    /** One block of numFrames at the current position. */
    void RenderBlock(ProcessingElement& root, std::uint32_t numFrames) noexcept
    {
        context.SetMusicalContext(host);
        table = { left.data() + rendered, right.data() + rendered };
        bus.SetNumFrames(numFrames);
        bus.SetBuffers(table.data());

        SortByTime(events);
        root.ProcessEvents(context, events, numFrames);
        root.Render(context, numFrames);
        events.clear();
        context.BeginBlock(numFrames);
        rendered += numFrames;
    }

private:
    std::array<float*, 2> table {};
};

} // namespace qel::test
