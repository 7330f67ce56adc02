#include "effects/drive/DriveEffect.h"

#include "effects/drive/DriveOversampling.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>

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

void DriveEffect::ReadLegacyFloats(const tinyxml2::XMLElement& xml, int version,
                                   std::span<const std::pair<const char*, std::uint32_t>> legacy)
{
    if (version != ElementLoadContext::legacyLayout)
        return;
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
}

bool DriveEffect::DropNonFiniteChannels(float* const* channels, std::uint32_t count, std::uint32_t numFrames) noexcept
{
    bool finite = true;
    for (std::uint32_t c = 0; c < count; ++c)
        if (! IsFiniteBlock(channels[c], numFrames))
        {
            std::fill(channels[c], channels[c] + numFrames, 0.0f);
            finite = false;
        }
    return finite;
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
