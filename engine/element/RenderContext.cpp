/*
 * Moves the running counters and two arenas on between blocks, and passes requests for the current
 * voice to it.
 */
#include "engine/element/RenderContext.h"

#include "engine/element/VoiceContext.h"

namespace qel
{

RenderContext::RenderContext() noexcept = default;

RenderContext::~RenderContext() = default;

void RenderContext::BeginBlock(std::uint32_t numFrames) noexcept
{
    ++blockCounter;
    samplePosition += numFrames;
    // At a tempo of 120 and 48000 Hz, 480 frames add 480 * 2 / 48000 = 0.02 beats.
    runningBeatPosition += static_cast<double>(numFrames) * (static_cast<double>(tempo) / 60.0)
                           / static_cast<double>(sampleRate);
    subBlockOffset = 0;
    // Memory taken from these two arenas is reused from here on.
    busBufferArena.Rewind();
    blockArena.Rewind();
}

BlockArena* RenderContext::GetVoiceArena() const noexcept
{
    return voiceContext != nullptr ? &voiceContext->GetArena() : nullptr;
}

bool RenderContext::AddVoiceElementState(Element& element, ElementState& state) noexcept
{
    return voiceContext != nullptr && voiceContext->AddElementState(element, state);
}

} // namespace qel
