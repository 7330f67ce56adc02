// Element XML: the element's own XML element with its attributes, version, routes, mappers and
// properties, and the passes that run after a whole tree was read.

#include <charconv>
#include <memory>
#include <tinyxml2.h>
#include <vector>

#include "engine/element/Element.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ElementXmlCreators.h"
#include "engine/element/ElementXmlNames.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

namespace
{
namespace names = ElementXmlNames;

// Attribute texts use fixed C formats, independent of any locale: "%.8g" for floats, "%d" for
// ints and bools.
String FloatText(float value)
{
    // Eight significant digits fit easily into 32 characters, even with sign and exponent, as in
    // "-1.2345678e-38", so the error code needs no check. std::to_chars writes no terminator; the
    // length has to come from the returned pointer.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 8);
    return String(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

// The kind number picks the concrete record type: 0 float, 1 int, 2 bool, anything else String.
// The casts are unchecked, so the number must match the record's real type, and a new kind needs
// its own case both here and in ReadProperties.
String ValueText(const ParameterInfoBase& record, const Element& element)
{
    switch (record.GetKind())
    {
        case 0: return FloatText(static_cast<const ParameterInfo<float>&>(record).GetValue(element));
        case 1: return String::Number(static_cast<const ParameterInfo<int>&>(record).GetValue(element));
        case 2: return static_cast<const ParameterInfo<bool>&>(record).GetValue(element) ? "1" : "0";
        default: return static_cast<const ParameterInfo<String>&>(record).GetValue(element);
    }
}

// Appends a wrapper child; the caller drops it again when nothing was written into it.
tinyxml2::XMLElement& AppendChild(tinyxml2::XMLElement& parent, const char* name)
{
    return *parent.InsertNewChildElement(name);
}

// Only child nodes count here, not attributes. That fits wrappers filled with elements;
// SaveProperties fills its wrapper with attributes and therefore makes its own test.
void DropWhenEmpty(tinyxml2::XMLElement& parent, tinyxml2::XMLElement& child)
{
    if (child.NoChildren())
        parent.DeleteChild(&child);
}

// Text parameters cannot be the destination of a route; LoadConnections skips routes that name
// one.
bool IsModulatableKind(ParameterKind kind)
{
    return kind == ParameterKind::Float || kind == ParameterKind::Int || kind == ParameterKind::Bool;
}
} // namespace

//==================================================================================================
// Saving

void Element::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    // tinyxml2 nodes are created and owned by their document, so the parent must already belong to
    // one.
    tinyxml2::XMLElement* xml = parent.GetDocument()->NewElement(GetTypeName().CStr());
    parent.InsertEndChild(xml);

    // WriteProperties may raise this through its reference; the one in this class leaves it at 0.
    // No attribute is then written, and LoadFromXml reads the missing attribute back as 0. A
    // "Keygroup" at version 2 would get KeygroupVersion="2".
    int version = 0;
    WriteProperties(*xml, version);
    if (version > 0)
        xml->SetAttribute((GetTypeName() + names::versionSuffix).CStr(), version);

    SaveConnections(*xml, context);
    SaveMappers(*xml, context);
    SaveProperties(*xml);
}

void Element::WriteProperties(tinyxml2::XMLElement& xml, int&)
{
    xml.SetAttribute(names::name, GetName().CStr());

    // A parameter flagged both Saved and ReadOnly is written as well, although ReadProperties does
    // not read it back.
    for (const auto& record : parameters)
        if ((record->GetFlags() & ParameterFlags::Saved) != 0)
            xml.SetAttribute(record->GetName().CStr(), ValueText(*record, *this).CStr());
}

void Element::SaveConnections(tinyxml2::XMLElement& xml, ElementSaveContext& context)
{
    tinyxml2::XMLElement& connections = AppendChild(xml, names::connections);

    // A holder can still write nothing, when its routes are not persistent or the context's source
    // filter rejects them. The wrapper is therefore judged by its content afterwards, not by the
    // number of holders.
    for (const auto& record : parameters)
        if (ElementParamEnvelope* holder = record->GetEnvelope(); holder != nullptr && record->NeedsEnvelope())
            holder->SaveToXml(connections, context);

    DropWhenEmpty(xml, connections);
}

void Element::SaveMappers(tinyxml2::XMLElement& xml, ElementSaveContext& context)
{
    if (extras == nullptr)
        return;

    tinyxml2::XMLElement& mappers = AppendChild(xml, names::mappers);
    // Each mapper goes through the full SaveToXml, so it carries its own version, routes and
    // mappers in turn.
    for (Element* mapper : extras->mappers)
        mapper->SaveToXml(mappers, context);

    DropWhenEmpty(xml, mappers);
}

void Element::SaveProperties(tinyxml2::XMLElement& xml)
{
    if (extras == nullptr)
        return;

    // A property becomes one attribute with the key as its name. One without a value is stored as
    // empty text, and properties that are not persistent are left out.
    tinyxml2::XMLElement& properties = AppendChild(xml, names::properties);
    for (const auto& [key, property] : extras->properties)
        if (property.persistent)
            properties.SetAttribute(key.CStr(), property.value.ValueOr(String()).CStr());

    if (properties.FirstAttribute() == nullptr)
        xml.DeleteChild(&properties);
}

//==================================================================================================
// Loading

bool Element::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // A refusal by the listener comes before anything is changed here, so the element keeps its
    // previous name, values, routes and mappers.
    if (context.listener != nullptr && ! context.listener->OnElementLoad(*this, context, version))
        return false;

    // Two versions are in play: the argument describes the layout of the whole tree and is passed
    // on to routes and mappers, while this one belongs to the element's type. The legacy marker
    // overrides the type's attribute; a missing attribute gives 0.
    const int typeVersion = version == ElementLoadContext::legacyLayout
                                ? ElementLoadContext::legacyLayout
                                : XmlGetInt(&xml, (GetTypeName() + names::versionSuffix).CStr(), 0);

    const bool result = ReadProperties(xml, typeVersion);

    // Routes, mappers and properties do not decide the element's own result: a failed one is
    // simply left out.
    if (context.loadConnections)
        LoadConnections(xml, context, version);
    LoadMappers(xml, context, version);
    LoadProperties(xml);

    // The result of ReadProperties is held back until this point, so the other sections and this
    // step run even when it is false.
    ApplyPendingParametersTo(templateState.get());
    return result;
}

// For the root of a tree: references are resolved only once everything below has been read, and
// not at all when the load fails.
bool Element::LoadAndResolve(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    if (! LoadFromXml(xml, context, version))
        return false;

    ResolveReferences();
    return true;
}

bool Element::ReadProperties(const tinyxml2::XMLElement& xml, int)
{
    // A missing name attribute clears the name instead of keeping the old one.
    const char* name = xml.Attribute(names::name);
    SetName(name != nullptr ? String(name) : String());

    // Bools first: a float or int of a tempo-syncable unit is clamped only while the element does
    // not follow the host tempo, which the bool "SyncToHost" says.
    for (const bool boolPass : { true, false })
    {
        for (std::size_t i = 0; i < parameters.size(); ++i)
        {
            ParameterInfoBase& record = *parameters[i];
            const std::uint16_t flags = record.GetFlags();
            if ((flags & ParameterFlags::Saved) == 0 || (flags & ParameterFlags::ReadOnly) != 0)
                continue;
            // The first pass takes kind 2 alone and the second all other kinds, so each eligible
            // parameter is read exactly once.
            if ((record.GetKind() == 2) != boolPass)
                continue;

            switch (record.GetKind())
            {
                case 0: ReadParameter(xml, static_cast<ParameterInfo<float>&>(record)); break;
                case 1: ReadParameter(xml, static_cast<ParameterInfo<int>&>(record)); break;
                case 2: ReadParameter(xml, static_cast<ParameterInfo<bool>&>(record)); break;
                default: ReadParameter(xml, static_cast<ParameterInfo<String>&>(record)); break;
            }
        }
    }
    return true;
}

bool Element::LoadConnections(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Existing routes go first, even when the XML turns out to have no routes, so loading replaces
    // them and never merges. The copy keeps the loop valid should a removal change the list of
    // holders.
    for (ElementParamEnvelope* holder : std::vector<ElementParamEnvelope*>(envelopes))
        holder->RemoveConnections(false);

    const bool legacy = version == ElementLoadContext::legacyLayout;
    // The legacy layout has no wrapper: routes sit directly among the element's other children and
    // are told apart by their element name below.
    const tinyxml2::XMLElement* container = legacy ? &xml : xml.FirstChildElement(names::connections);
    if (container == nullptr)
        return true;

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    bool ok = true;

    for (const tinyxml2::XMLElement* route = container->FirstChildElement(); route != nullptr;
         route = route->NextSiblingElement())
    {
        String destination;
        if (legacy)
        {
            if (String(route->Name()) != names::signalConnection)
                continue;
            // A destination of ">Pan" ends up as "Pan".
            destination = route->Attribute(names::modulationDestination);
            if (destination.StartsWith(">"))
                destination = destination.Mid(1); // the holder's name stands for its parameter
        }
        else
        {
            destination = route->Attribute(names::destination);
        }

        // An id of 0 means the name is unknown. Such a route is skipped without turning the result
        // false, as is one whose parameter this element lacks or which has no holder.
        const std::uint32_t id = GetParameterIdByName(destination.CStr());
        if (id == 0 || ! IsModulatableKind(registry.GetKind(id)))
            continue;

        const ParameterInfoBase* record = FindParameterInfo(id);
        // The load call stands left of the && so that it still runs after an earlier route has
        // failed.
        if (record != nullptr && record->GetEnvelope() != nullptr)
            ok = record->GetEnvelope()->LoadConnectionFromXml(*route, context, version) && ok;
    }
    return ok;
}

bool Element::LoadMappers(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    if (extras != nullptr)
    {
        // Removing a child may change the mapper list, hence the copy. The list holds plain
        // pointers, so it is cleared afterwards to leave none to a removed mapper.
        for (Element* mapper : std::vector<Element*>(extras->mappers))
            RemoveChild(*mapper);
        extras->mappers.clear();
    }

    const bool legacy = version == ElementLoadContext::legacyLayout;
    const tinyxml2::XMLElement* container = legacy ? &xml : xml.FirstChildElement(names::mappers);
    if (container == nullptr)
        return true;

    // If the second of three mappers fails, the current layout keeps the first and third, the
    // legacy layout only the first.
    bool failed = false;
    for (const tinyxml2::XMLElement* child = container->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        // Only the legacy layout filters by name, because its mappers share the parent with other
        // children; in the current layout every child of the wrapper is read as a mapper.
        if (legacy && String(child->Name()) != names::controlSignalMapper)
            continue;

        std::unique_ptr<Element> mapper = CreateMapper();
        // The mapper is read before it is attached, so a failed one is destroyed here without ever
        // having been a child. A creator that returns null counts as a failure too.
        const bool loaded = mapper != nullptr && mapper->LoadFromXml(*child, context, version);

        // In the legacy layout a failed mapper also discards every later one of the element.
        if (loaded && ! (legacy && failed))
            AddMapper(std::move(mapper));
        else
            failed = true;
    }
    return ! failed;
}

bool Element::LoadProperties(const tinyxml2::XMLElement& xml)
{
    if (extras != nullptr)
    {
        // The keys are copied because erasing destroys the originals, and the signals wait until
        // the loop is done, so a receiver that changes the properties cannot invalidate the
        // iterator. Properties that are not persistent survive the load.
        std::vector<String> removed;
        for (auto it = extras->properties.begin(); it != extras->properties.end();)
        {
            if (it->second.persistent)
            {
                removed.push_back(it->first);
                it = extras->properties.erase(it);
            }
            else
                ++it;
        }

        // An empty property reports the removal. A key that the XML also contains is reported here
        // first and then set again below.
        if (signals != nullptr)
            for (const String& key : removed)
                signals->propertyChanged.Emit(key, ElementProperty {});
    }

    // Everything read is marked persistent, so the next save writes it again. No layout version is
    // consulted: the wrapper is looked up the same way for both.
    if (const tinyxml2::XMLElement* properties = xml.FirstChildElement(names::properties))
        for (const tinyxml2::XMLAttribute* a = properties->FirstAttribute(); a != nullptr; a = a->Next())
            SetProperty(a->Name(), ElementProperty(a->Value(), true));

    return true;
}

//==================================================================================================
// After a whole tree was read

void Element::RemoveDanglingConnections()
{
    // A child may remove routes below it; walk a copy of the list.
    const std::vector<ElementPtr> snapshot = children;
    // This class removes nothing itself; it only hands the call down the tree.
    for (const ElementPtr& child : snapshot)
        child->RemoveDanglingConnections();
}

void Element::ResolveReferences()
{
    const std::vector<ElementPtr> snapshot = children;
    // Children come first, so errors pending below are flushed before this element's own.
    for (const ElementPtr& child : snapshot)
        child->ResolveReferences();

    FlushPendingErrors();
}

} // namespace qel
