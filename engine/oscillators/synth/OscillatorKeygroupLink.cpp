/*
 * Stateless forwarding to the keygroup passed in, with null checks only on the walk up from it to
 * the program.
 */
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"

#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"

namespace qel::oscillator_keygroup
{

void ReleaseVoices(Keygroup& keygroup)
{
    keygroup.ReleaseVoices();
}

Element* GetLayer(Keygroup& keygroup) noexcept
{
    return keygroup.GetLayer();
}

float GetTotalTune(const Keygroup& keygroup) noexcept
{
    return keygroup.GetTotalTune();
}

bool GetProgramStreaming(Keygroup& keygroup, bool& found) noexcept
{
    const Layer* const layer = keygroup.GetLayer();
    const Program* const program = layer != nullptr ? layer->GetProgram() : nullptr;
    // A missing layer and a layer without a program both give found false, and && then skips the
    // dereference.
    found = program != nullptr;
    return found && program->GetStreaming();
}

} // namespace qel::oscillator_keygroup
