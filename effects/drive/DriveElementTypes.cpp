#include "effects/drive/DriveElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Drive)
QEL_DECLARE_ELEMENT(GarageFuzz)
QEL_DECLARE_ELEMENT(SmoothOverdrive)
QEL_DECLARE_ELEMENT(StraightFuzz)
QEL_DECLARE_ELEMENT(WaveShaper)
QEL_DECLARE_ELEMENT(Exciter)
QEL_DECLARE_ELEMENT(Redux)
QEL_DECLARE_ELEMENT(Redux2)
QEL_DECLARE_ELEMENT(BitCrusher)
QEL_DECLARE_ELEMENT(FormantCrusher)

void qel::RegisterDriveElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::Drive, &element_types::GarageFuzz,
                                                   &element_types::SmoothOverdrive, &element_types::StraightFuzz,
                                                   &element_types::WaveShaper, &element_types::Exciter,
                                                   &element_types::Redux, &element_types::Redux2,
                                                   &element_types::BitCrusher, &element_types::FormantCrusher});
}
