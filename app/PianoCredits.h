#pragma once

namespace qel
{

/** The attribution the piano's samples require (CC BY 3.0), for the About box and the README. */
inline constexpr const char* pianoSampleCredits =
    "Piano samples: Salamander Grand Piano V3 by Alexander Holm, licensed under Creative Commons "
    "Attribution 3.0 (CC BY 3.0, https://creativecommons.org/licenses/by/3.0/). Decoded, re-encoded "
    "as FLAC and mapped for this instrument; pedal noises and reverb impulse are generated.";

} // namespace qel
