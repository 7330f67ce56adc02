#pragma once

// An effect rendering one block at a time in place on a bus of a channel layout, its channels
// filled with a known input before each block: for the elements that work on the whole bus.

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel::effect_test
{

/** A new Effect prepared at 48 kHz for blocks of Frames on a bus of up to MaxChannels, the input
    of channel c at frame i being InputOf(c, i). */
template <typename Effect, std::size_t MaxChannels, std::uint32_t Frames, float (*InputOf)(std::uint32_t, std::uint32_t)>
struct BusRenderFixture
{
    explicit BusRenderFixture(ChannelSetType layout) : channels(Bus(layout, 0).GetNumChannels())
    {
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            buffers[c].assign(Frames, 0.0f);
            table[c] = buffers[c].data();
        }
        bus = std::make_unique<Bus>(layout, 0, table.data());
        effect->Prepare(static_cast<std::uint16_t>(Frames), 48000.0f);
        effect->InitOutputBus(0, bus.get());
        context.SetSampleRate(48000.0f);
    }

    [[nodiscard]] static float Input(std::uint32_t c, std::uint32_t i)
    {
        return InputOf(c, i);
    }

    /** Fills every channel with its input and renders one block (marked silent if asked), the
        events processed first; returns the allocations made meanwhile. */
    std::size_t Render(bool silent = false)
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < Frames; ++i)
                buffers[c][i] = Input(c, i);
        bus->SetBuffers(table.data());
        if (silent)
            bus->SetSilent(true);
        bus->SetNumFrames(Frames);
        events.clear();
        const test::ScopedAllocationCounter counter;
        effect->ProcessEvents(context, events, Frames);
        effect->Render(context, Frames);
        context.BeginBlock(Frames);
        return counter.GetCount();
    }

    std::uint32_t channels;
    std::array<std::vector<float>, MaxChannels> buffers;
    std::array<float*, MaxChannels> table {};
    std::unique_ptr<Bus> bus;
    std::shared_ptr<Effect> effect = std::make_shared<Effect>();
    RenderContext context;
    EventBuffer events;
};

} // namespace qel::effect_test
