/*
 * Gives voice states hooks that do nothing by default and typed access to their owner.
 */
#include "engine/oscillators/synth/OscillatorState.h"

#include "engine/oscillators/synth/Oscillator.h"

namespace qel
{

OscillatorState::OscillatorState(Oscillator& owner) noexcept : ProcessingElementState(owner) {}

Oscillator& OscillatorState::GetOscillator() const noexcept
{
    // The unchecked downcast holds because the constructor accepts only an Oscillator.
    return static_cast<Oscillator&>(GetOwner());
}

void OscillatorState::BeginVoice(RenderContext&) noexcept {}

void OscillatorState::Release(RenderContext&, const RenderEvent&) noexcept {}

} // namespace qel
