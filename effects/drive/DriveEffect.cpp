#include "effects/drive/DriveEffect.h"

#include "effects/drive/DriveOversampling.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

DriveEffect::DriveEffect(const char* typeName, const String& instanceName)
    : BasicProcessingElement(typeName, instanceName)
{
}

void DriveEffect::SetOversampling(int value) noexcept
{
    oversampling.Store(value);
    ResetTail();
}

int DriveEffect::GetOversamplingStages() const noexcept
{
    return DriveOversampling::StagesFor(oversampling.Load());
}

void DriveEffect::SetGenericIds(std::initializer_list<std::uint32_t> ids)
{
    genericCount = 0;
    for (const std::uint32_t id : ids)
        if (genericCount < genericIds.size())
            genericIds[genericCount++] = id;
}

std::uint32_t DriveEffect::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < genericCount)
        return genericIds[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

std::unique_ptr<ParameterInfo<int>> DriveEffect::MakeOversamplingInfo(std::uint32_t oversamplingId)
{
    return MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(oversamplingId), *this,
                             &DriveEffect::SetOversampling, &DriveEffect::GetOversampling);
}

} // namespace qel
