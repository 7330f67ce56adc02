#include "effects/drive/DriveElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Drive)
QEL_DECLARE_ELEMENT(GarageFuzz)
QEL_DECLARE_ELEMENT(SmoothOverdrive)
QEL_DECLARE_ELEMENT(StraightFuzz)
QEL_DECLARE_ELEMENT(WaveShaper)
QEL_DECLARE_ELEMENT(Exciter)
QEL_DECLARE_ELEMENT(Vinyl)
QEL_DECLARE_ELEMENT(BoxModeler)
QEL_DECLARE_ELEMENT(DoubleDrive)
QEL_DECLARE_ELEMENT(QelDrive)
QEL_DECLARE_ELEMENT(DiodeClipper)
QEL_DECLARE_ELEMENT(BigMuffTone)
QEL_DECLARE_ELEMENT(HighpassFilterRL)
QEL_DECLARE_ELEMENT(TSDrive)
QEL_DECLARE_ELEMENT(Redux)
QEL_DECLARE_ELEMENT(Redux2)
QEL_DECLARE_ELEMENT(BitCrusher)
QEL_DECLARE_ELEMENT(FormantCrusher)

void qel::RegisterDriveElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {
                                                      &element_types::Drive,
                                                      &element_types::GarageFuzz,
                                                      &element_types::SmoothOverdrive,
                                                      &element_types::StraightFuzz,
                                                      &element_types::WaveShaper,
                                                      &element_types::Exciter,
                                                      &element_types::Vinyl,
                                                      &element_types::BoxModeler,
                                                      &element_types::DoubleDrive,
                                                      &element_types::QelDrive,
                                                      &element_types::DiodeClipper,
                                                      &element_types::BigMuffTone,
                                                      &element_types::HighpassFilterRL,
                                                      &element_types::TSDrive,
                                                      &element_types::Redux,
                                                      &element_types::Redux2,
                                                      &element_types::BitCrusher,
                                                      &element_types::FormantCrusher,
                                                  });
}
