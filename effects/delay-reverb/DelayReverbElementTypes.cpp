#include "effects/delay-reverb/DelayReverbElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SampledReverb)
QEL_DECLARE_ELEMENT(Convolver)

void qel::RegisterDelayReverbElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::SampledReverb, &element_types::Convolver });
}
