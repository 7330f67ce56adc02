// The oscillator base's "Pitch" description. It lives here until the oscillator base has a home
// of its own; its id is what the element model needs of it.

#include "engine/element/OscillatorPitchDescription.h"

#include <memory>

#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
std::uint32_t RegisterPitch()
{
    ParameterDescription<float> pitch("Pitch", 1.0f, 0.0f, ParameterUnit::SemiTones, 0,
                                      std::make_shared<DummyMapper>(1.0f, 0.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.0f);
    // Semitones without a range: its modulated value is never clipped to 0..1.
    pitch.SetFlag(ParameterFlags::Bounded, false);
    // What a slider shows for it: four octaves either way.
    pitch.SetFallbackRange(-48.0f, 48.0f);
    return ParameterRegistry::GetInstance().RegisterFloat(pitch);
}

[[maybe_unused]] const std::uint32_t oscillatorPitchDescriptionRegisteredAtStart = GetOscillatorPitchParameterId();
} // namespace

std::uint32_t GetOscillatorPitchParameterId()
{
    static const std::uint32_t id = RegisterPitch();
    return id;
}

} // namespace qel
