// Modulation routes in element XML: a holder writes its owner's persistent routes into the
// "Connections" child and reads each route element back, in the current and the legacy layout.

#include <cmath>
#include <optional>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementXmlLegacy.h"
#include "engine/element/ElementXmlNames.h"
#include "engine/element/FilterFreqDescription.h"
#include "engine/element/ParameterConnection.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace
{
namespace names = ElementXmlNames;

// Numbers of a route; non-finite ones count as unreadable, like every number of element XML.
std::optional<float> ReadFinite(const tinyxml2::XMLElement& xml, const char* name)
{
    const std::optional<float> value = XmlGetOptionalFloat(&xml, name);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

String TextOf(const tinyxml2::XMLElement& xml, const char* name)
{
    return String(xml.Attribute(name));
}

// An empty filter lets every route through. Otherwise the filter text may occur anywhere in the
// source's path, and a route whose source is not resolved is left out.
bool PassesSourceFilter(const ParameterConnection& connection, const String& filter)
{
    if (filter.IsEmpty())
        return true;

    const Element* source = connection.GetResolvedSource();
    return source != nullptr && source->GetPath().IndexOf(filter).has_value();
}
} // namespace

void ElementParamEnvelope::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    // Modulation routes are written before edition routes, each list in its own order.
    for (const bool edition : { false, true })
        for (ParameterConnection* connection : GetConnectionList(edition))
            if (connection->IsPersistent() && PassesSourceFilter(*connection, context.sourceFilter))
                connection->SaveToXml(parent, context);
}

bool ElementParamEnvelope::LoadConnectionFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context,
                                                 int version)
{
    return version == ElementLoadContext::legacyLayout ? LoadLegacyConnection(xml, context)
                                                       : LoadCurrentConnection(xml, context, version);
}

// Always returns true: a route that lacks a required attribute is passed over and does not count
// as a failure.
bool ElementParamEnvelope::LoadCurrentConnection(const tinyxml2::XMLElement& xml, ElementLoadContext& context,
                                                 int version)
{
    const std::optional<float> ratio = ReadFinite(xml, names::ratio);
    const std::optional<int> mode = XmlGetOptionalInt(&xml, names::connectionMode);
    const int bypass = XmlGetInt(&xml, names::bypass, 0);
    const int inverted = XmlGetInt(&xml, names::inverted, 0);
    const char* source = xml.Attribute(names::source);
    String name = TextOf(xml, names::name);

    // Ratio, mode, source and name are all required to create a route; bypass and inversion fall
    // back to 0.
    if (ratio && mode && source != nullptr && ! name.IsEmpty())
    {
        // A taken name does not drop the route, it gets a fresh one. The variable itself is
        // changed so that the lookup below finds the new route and not the older child.
        if (FindChild(name) != nullptr)
            name = MakeUniqueChildName("SignalConnection ", 0);

        ConnectionRequest request;
        request.name = name;
        request.parameterId = GetParameterId();
        request.sourcePath = source;
        request.mode = *mode != 0 ? ConnectionMode::Edition : ConnectionMode::Modulation;
        request.persistent = true;
        request.mapperName = TextOf(xml, names::mapper);
        request.inverted = inverted > 0;
        request.ratio = *ratio;
        CreateConnection(request, false);
    }

    // Null when nothing was created and no child has this name; there is then nothing left to
    // apply.
    Element* route = FindChild(name);
    if (route == nullptr)
        return true;

    // A route is an element too, and other routes may lead onto its own parameters; they are
    // nested inside its XML element in the same layout.
    route->LoadConnections(xml, context, version);
    route->SetBoolParameter(route->GetParameterIdByName(names::bypass), bypass > 0);

    // The offset concerns edition routes only. Without a version above 0, an inverted route with
    // ratio 0.75 and no stored offset gets 1 - 0.75 + 0 = 0.25. A missing ratio counts as 1, which
    // rules the conversion out.
    if (mode && *mode == 1)
    {
        const std::optional<int> routeVersion = XmlGetOptionalInt(&xml, names::signalConnectionVersion);
        const float offset = ElementXmlLegacy::ConvertEditionOffset(routeVersion && *routeVersion > 0, inverted == 1,
                                                                     ratio.value_or(1.0f),
                                                                     ReadFinite(xml, names::offset).value_or(0.0f));
        route->SetFloatParameter(route->GetParameterIdByName(names::offset), offset);
    }
    return true;
}

bool ElementParamEnvelope::LoadLegacyConnection(const tinyxml2::XMLElement& xml, ElementLoadContext& context)
{
    String name = TextOf(xml, names::name);
    const std::optional<float> storedRatio = ReadFinite(xml, names::modulationRatio);
    // A missing or unreadable ratio counts as 0 and usually ends the method just below. The two
    // pitch names get past that test, but without a stored ratio they still create no route.
    float ratio = storedRatio.value_or(0.0f);

    // Routes of no effect were saved too; only the pitch routes keep a ratio of 0.
    if (ratio == 0.0f && name != "PitchEnvMod" && name != "PitchBendMod")
        return true;

    // The source is converted first because the name conversion compares against it, and both
    // precede the duplicate check, which must see the final name.
    const String source = ElementXmlLegacy::ConvertRouteSource(TextOf(xml, names::modulationSource));
    name = ElementXmlLegacy::ConvertRouteName(GetParameterId() == GetFilterFreqParameterId(), source, name);

    // Unlike in the current layout, a route whose name is already taken is not renamed; no second
    // one is created.
    if (storedRatio && ! source.IsEmpty() && ! name.IsEmpty() && FindChild(name) == nullptr)
    {
        ratio = ElementXmlLegacy::ConvertRouteRatio(GetParameterName(), source, ratio);

        ConnectionRequest request;
        request.name = name;
        request.parameterId = GetParameterId();
        request.sourcePath = source;
        // Any mode text other than "Edition", including none, gives a modulation route.
        request.mode = TextOf(xml, names::mode) == names::editionMode ? ConnectionMode::Edition
                                                                      : ConnectionMode::Modulation;
        request.persistent = true;
        request.mapperName = TextOf(xml, names::mapper);
        request.inverted = false;
        request.ratio = ratio;
        CreateConnection(request, false);
    }

    // Nested routes are read with the legacy marker, so they are looked for directly below this
    // route's XML element and not in a wrapper.
    if (Element* route = FindChild(name))
        route->LoadConnections(xml, context, ElementLoadContext::legacyLayout);
    return true;
}

} // namespace qel
