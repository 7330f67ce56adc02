/*
 * Writes a processing element's sources and event processors into sections of its XML element and
 * builds them again from there. Saving appends a section and lets the items write themselves into
 * it. Loading walks the child elements, creates an object from the tag name, checks its kind,
 * loads it and passes it on through a callback, so no state is kept here between calls. A failed
 * item turns the result to false but does not end the loop.
 */
#include "engine/element/ElementXmlSections.h"

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementXmlNames.h"
#include "engine/element/EventProcessor.h"
#include "engine/parameters/ElementFactory.h"

namespace qel::ElementXmlSections
{

namespace
{
namespace names = ElementXmlNames;

// Wrapping the name in a String makes == compare the text; two plain char pointers would compare
// addresses.
bool HasName(const tinyxml2::XMLElement& xml, const char* name)
{
    return String(xml.Name()) == name;
}

// The element of the type the XML element names; nullptr for a type the factory does not know.
ElementPtr Create(const tinyxml2::XMLElement& xml)
{
    return ElementFactory::Instance().Create(xml.Name());
}

std::shared_ptr<EventProcessor> AsEventProcessor(const ElementPtr& element)
{
    return std::dynamic_pointer_cast<EventProcessor>(element);
}
} // namespace

void SaveControlSignalSources(tinyxml2::XMLElement& xml, std::span<Element* const> sources,
                              const SourceTest& isImplicit, ElementSaveContext& context)
{
    if (sources.empty())
        return;

    tinyxml2::XMLElement& section = *xml.InsertNewChildElement(names::controlSignalSources);
    // Entries are dereferenced unchecked, so sources must not contain null, unlike the processor
    // chain, where null is an empty slot.
    for (Element* source : sources)
        if (! isImplicit(*source))
            source->SaveToXml(section, context);
}

void SaveEventProcessors(tinyxml2::XMLElement& xml, std::span<EventProcessor* const> processors,
                         ElementSaveContext& context)
{
    if (processors.empty())
        return;

    tinyxml2::XMLElement& section = *xml.InsertNewChildElement(names::eventProcessors);
    for (EventProcessor* processor : processors)
    {
        // A null slot keeps its place, while an unsaved processor leaves no trace: the chain A,
        // null, unsaved B, C is written as A, placeholder, C.
        if (processor == nullptr)
            section.InsertNewChildElement(names::emptyEventProcessor);
        else if (processor->IsSaved())
            processor->SaveToXml(section, context);
    }

    // DeleteChild frees the node, so section must not be used after this.
    if (section.NoChildren())
        xml.DeleteChild(&section);
}

bool LoadControlSignalSources(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version,
                              const SourceTest& isSource, const AddSource& add)
{
    const tinyxml2::XMLElement* section = xml.FirstChildElement(names::controlSignalSources);
    if (section == nullptr)
        return true;

    bool ok = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        ElementPtr source = Create(*child);
        if (source == nullptr || ! isSource(*source))
            continue;

        // The callback runs after a successful load, so it never receives a half-loaded source.
        if (source->LoadFromXml(*child, context, version))
            add(std::move(source));
        else
            ok = false;
    }
    return ok;
}

bool LoadEventProcessors(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version,
                         const AddEventProcessor& add)
{
    const tinyxml2::XMLElement* section = xml.FirstChildElement(names::eventProcessors);
    if (section == nullptr)
        return true;

    bool ok = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        // Tested before the factory is asked: a null from Create means "skip this child", while a
        // null passed to add means "empty slot", and the two must not be confused.
        if (HasName(*child, names::emptyEventProcessor))
        {
            add(nullptr);
            continue;
        }

        // The cast result shares ownership with the temporary from Create. If the cast fails, the
        // temporary was the last owner and the element is destroyed at the end of this statement.
        std::shared_ptr<EventProcessor> processor = AsEventProcessor(Create(*child));
        if (processor == nullptr)
            continue;

        if (processor->LoadFromXml(*child, context, version))
            add(std::move(processor));
        else
            ok = false;
    }
    return ok;
}

bool LoadLegacyChildren(const tinyxml2::XMLElement& xml, ElementLoadContext& context, const SourceTest& isSource,
                        const AddSource& addSource, const AddEventProcessor& addProcessor)
{
    bool ok = true;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        if (HasName(*child, names::simpleActivationRule))
            continue;

        ElementPtr element = Create(*child);
        if (element == nullptr)
            continue;

        std::shared_ptr<EventProcessor> processor = AsEventProcessor(element);
        // Being an event processor wins: isSource is not even asked for one, so an element cannot
        // go to both callbacks.
        const bool source = processor == nullptr && isSource(*element);
        if (processor == nullptr && ! source)
            continue;

        if (! element->LoadFromXml(*child, context, ElementLoadContext::legacyLayout))
        {
            ok = false;
            continue;
        }

        if (processor != nullptr)
            addProcessor(std::move(processor));
        else
            addSource(std::move(element));
    }
    return ok;
}

} // namespace qel::ElementXmlSections
