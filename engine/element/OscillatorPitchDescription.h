#pragma once

#include <cstdint>

namespace qel
{

/** The id of the oscillator base's float description "Pitch" (semitones, per voice, modulatable,
    no range: stored as (1, 0) with a dummy mapper, so it is modulated in its own units). It is
    registered once per process, during static initialisation and at the latest by the first call.
    Edition routes compare their target's id with it: a pitch target keeps a bipolar source's
    value. Any thread. */
[[nodiscard]] std::uint32_t GetOscillatorPitchParameterId();

} // namespace qel
