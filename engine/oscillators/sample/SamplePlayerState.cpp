#include "engine/oscillators/sample/SamplePlayerState.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/sample/StreamingSamplePlayerState.h"

#include <new>

namespace qel
{

SamplePlayerState::SamplePlayerState(SamplePlayer& owner) noexcept : OscillatorState(owner) {}

ElementState* SamplePlayerState::CloneInto(BlockArena& arena) const
{
    // The class is chosen by the player's mode when the voice starts; switching modes stops the
    // keygroup's voices first, so a voice never renders with the other class.
    const auto& player = static_cast<const SamplePlayer&>(GetOwner());
    SamplePlayerState* clone = nullptr;
    if (player.IsStreaming())
    {
        void* const memory = arena.AllocateOnCacheLine(sizeof(StreamingSamplePlayerState));
        if (memory == nullptr)
            return nullptr;
        clone = new (memory) StreamingSamplePlayerState(*this);
    }
    else
    {
        void* const memory = arena.AllocateOnCacheLine(sizeof(SamplePlayerState));
        if (memory == nullptr)
            return nullptr;
        clone = new (memory) SamplePlayerState(*this);
    }
    clone->ClearPlay();
    return clone;
}

void SamplePlayerState::ClearPlay() noexcept
{
    // A note-off that came before the first block stays: its PlayRelease rule applies from the
    // first event search on.
    const bool released = voice.IsReleased();
    voice.Reset();
    if (released)
        voice.Release();
    revision = 0;
    planGeneration = 0;
    playStarted = false;
    streamedChannels = 0;
}

void SamplePlayerState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    ClearPlay();
}

void SamplePlayerState::Release(RenderContext& context, const RenderEvent& noteOff) noexcept
{
    OscillatorState::Release(context, noteOff);
    voice.Release();
}

void SamplePlayerState::MarkFinished() noexcept
{
    OscillatorState::MarkFinished();
    voice.Finish();
}

} // namespace qel
