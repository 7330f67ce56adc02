#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

namespace
{
// Kept for documents of an older product; it changes no rendering.
constexpr const char* legacyReleaseAttribute = "ShouldFakeTridexReleaseTriggerBug";
} // namespace

bool MultiPointEnvelope::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = ControlSignalSource::LoadFromXml(xml, context, version);
    loaded();
    return result;
}

void MultiPointEnvelope::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    ControlSignalSource::WriteProperties(xml, version);
    if (legacyReleaseFlag)
        xml.SetAttribute(legacyReleaseAttribute, 1);
}

bool MultiPointEnvelope::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The element may be live: values for the shared state go to the audio thread.
    const ScopedSharedWriteDeferral deferral;
    const bool result = ControlSignalSource::ReadProperties(xml, version);

    if (version == ElementLoadContext::legacyLayout || xml.Attribute(legacyReleaseAttribute) != nullptr)
        legacyReleaseFlag = true;

    GetSharedEnvelopeState().startPending.store(true, std::memory_order_release);
    return result;
}

} // namespace qel
