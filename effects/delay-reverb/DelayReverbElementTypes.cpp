/*
 * Collects the module's delay and reverb element types and hands them to the factory in one call.
 * The declarations come first, at file scope, so that the function can take the address of each
 * entry. The entries themselves come from the effects' own sources, as Diffusion and DualDelay do
 * with QEL_REGISTER_ELEMENT.
 */
#include "effects/delay-reverb/DelayReverbElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

// The name has to be the same one the effect registers itself under, since the list below refers
// to that very object by address.
QEL_DECLARE_ELEMENT(SampledReverb)
QEL_DECLARE_ELEMENT(Convolver)
QEL_DECLARE_ELEMENT(PlainReverb)
QEL_DECLARE_ELEMENT(FilteredReverb)
QEL_DECLARE_ELEMENT(DelayedReverb)
QEL_DECLARE_ELEMENT(GateReverb)
QEL_DECLARE_ELEMENT(Diffusion)
QEL_DECLARE_ELEMENT(Nimbrel)
QEL_DECLARE_ELEMENT(SimpleDelay)
QEL_DECLARE_ELEMENT(StereoDelay)
QEL_DECLARE_ELEMENT(TrackDelay)
QEL_DECLARE_ELEMENT(FatDelay)
QEL_DECLARE_ELEMENT(PingPongDelay)
QEL_DECLARE_ELEMENT(FxDelay)
QEL_DECLARE_ELEMENT(DualDelay)
QEL_DECLARE_ELEMENT(BeatRepeat)
QEL_DECLARE_ELEMENT(Buzz)
QEL_DECLARE_ELEMENT(TapeEcho)

void qel::RegisterDelayReverbElementTypes(ElementFactory& factory)
{
    // A new effect needs a declaration above and an entry in this list. One that is declared but
    // not listed still compiles and is simply not handed to the factory.
    ElementTypeRegistration::RegisterAll(factory, { &element_types::SampledReverb, &element_types::Convolver, &element_types::PlainReverb,
                                                &element_types::FilteredReverb, &element_types::DelayedReverb,
                                                &element_types::GateReverb, &element_types::Diffusion,
                                                &element_types::Nimbrel,
                                                &element_types::SimpleDelay,
                                                &element_types::StereoDelay,
                                                &element_types::TrackDelay,
                                                &element_types::FatDelay,
                                                &element_types::PingPongDelay,
                                                &element_types::FxDelay,
                                                &element_types::DualDelay,
                                                &element_types::BeatRepeat,
                                                &element_types::Buzz,
                                                &element_types::TapeEcho });
}
