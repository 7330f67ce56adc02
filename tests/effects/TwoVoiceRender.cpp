/*
 * Plays two voices of one shared effect in turn over a single stereo bus, so that state leaking
 * from one voice to the other shows up in the output. Within a block each voice's input is copied
 * into the shared buffers, rendered in place under that voice's context, and channel 0 is copied
 * out before the other voice overwrites it. The effect has to be prepared, given the bus and made
 * per voice before the first StartVoice.
 */
#include "TwoVoiceRender.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <array>

namespace qel::effect_test
{

TwoVoiceOutput RenderTwoVoices(const std::shared_ptr<BasicProcessingElement>& effect, float rate,
                               const std::vector<float>& first, const std::vector<float>& second,
                               std::size_t startSecondAfter, std::uint32_t blockSize)
{
    std::array<std::vector<float>, 2> buffers{std::vector<float>(blockSize), std::vector<float>(blockSize)};
    std::array<float*, 2> table{buffers[0].data(), buffers[1].data()};
    Bus bus(static_cast<ChannelSetType>(2), 0, table.data());
    RenderContext context;
    context.SetSampleRate(rate);
    effect->Prepare(static_cast<std::uint16_t>(blockSize), rate);
    effect->InitOutputBus(0, &bus);
    effect->SetPerVoice(true);
    std::array<VoiceContext, 2> voices{VoiceContext(1u << 20), VoiceContext(1u << 20)};
    const std::array<const std::vector<float>*, 2> inputs{&first, &second};
    TwoVoiceOutput out;
    out.first.assign(first.size(), 0.0f);
    out.second.assign(second.size(), 0.0f);
    const std::array<std::vector<float>*, 2> outputs{&out.first, &out.second};
    // Only the common length is rendered; the tail of a longer input is ignored and its output
    // stays zero.
    const std::size_t frames = std::min(first.size(), second.size());
    std::array<bool, 2> started{false, false};
    for (std::size_t offset = 0; offset < frames; offset += blockSize)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, frames - offset));
        for (std::size_t v = 0; v < 2; ++v)
        {
            // The start is rounded up to a block boundary: with 100 frames and blocks of 64 the
            // second voice starts at offset 128. It then reads its input from that offset, not
            // from the beginning.
            if (v == 1 && offset < startSecondAfter)
                continue;
            context.SetVoiceContext(&voices[v]);
            const test::ScopedAllocationCounter counter;
            if (! started[v])
            {
                RenderEvent event{};
                event.type = EventType::NoteOn;
                event.data1 = 60 + static_cast<int>(v) * 7;
                event.data2 = 100;
                event.vol = 1.0f;
                effect->StartVoice(context, event);
                started[v] = true;
            }
            for (auto& b : buffers)
                std::copy_n(inputs[v]->begin() + static_cast<std::ptrdiff_t>(offset), n, b.begin());
            bus.SetBuffers(table.data());
            bus.SetNumFrames(n);
            bus.SetSilent(false);
            effect->Render(context, n);
            out.allocations += counter.GetCount();
            std::copy_n(buffers[0].begin(), n, outputs[v]->begin() + static_cast<std::ptrdiff_t>(offset));
        }
        // Called once after both voices, so the two render the same block under the same context
        // position.
        context.BeginBlock(n);
    }
    context.SetVoiceContext(nullptr);
    for (auto& voice : voices)
        voice.Release();
    // The bus is a local, so the effect must not keep its address past this function.
    effect->InitOutputBus(0, nullptr);
    return out;
}

} // namespace qel::effect_test
