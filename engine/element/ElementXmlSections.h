#pragma once

#include <functional>
#include <memory>
#include <span>

#include "engine/element/Element.h"

namespace qel
{

class ElementLoadContext;
class ElementSaveContext;
class EventProcessor;

/** The element XML sections of a processing element: its modulation sources
    ("ControlSignalSources") and its chain of event processors ("EventProcessors", where an empty
    slot is an "EmptyEventProcessor" element), and the legacy layout in which both stand directly
    in the element's XML element.

    The processing element keeps the lists; it calls these after the base save and load, clears
    its lists before loading, and receives every loaded element through a callback (which adds it
    as a child). Elements are created by type name through ElementFactory::Instance(): a name the
    factory does not know is skipped without failing the load, an element of the wrong kind is
    dropped, and an element whose own load fails is destroyed and fails the section; the others
    are still added.

    Thread safety: saving reads the tree (under the tree lock when it is live); loading builds
    elements not yet in the live tree.
*/
namespace ElementXmlSections
{

/** True for an element that is a modulation source (the processing element knows the class). */
using SourceTest = std::function<bool(const Element& element)>;

/** Receives a loaded modulation source. */
using AddSource = std::function<void(ElementPtr source)>;

/** Receives a loaded event processor, or nullptr for an empty slot of the chain. */
using AddEventProcessor = std::function<void(std::shared_ptr<EventProcessor> processor)>;

/** Adds "ControlSignalSources" when sources is not empty, and saves into it every source for
    which isImplicit answers false (implicit sources are made on demand and never written). The
    section stays even when nothing was written into it. */
void SaveControlSignalSources(tinyxml2::XMLElement& xml, std::span<Element* const> sources,
                              const SourceTest& isImplicit, ElementSaveContext& context);

/** Adds "EventProcessors" when the chain is not empty: an empty slot (nullptr) as
    "EmptyEventProcessor", a processor whose saved flag is set as itself, others not at all. A
    section that receives nothing is dropped again. */
void SaveEventProcessors(tinyxml2::XMLElement& xml, std::span<EventProcessor* const> processors,
                         ElementSaveContext& context);

/** Loads the sources of "ControlSignalSources" (none: success). False when one failed to load. */
bool LoadControlSignalSources(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version,
                              const SourceTest& isSource, const AddSource& add);

/** Loads the chain of "EventProcessors" (none: success). False when one failed to load. */
bool LoadEventProcessors(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version,
                         const AddEventProcessor& add);

/** The legacy layout: every direct child (except "SimpleActivationRule") names a type; sources
    and event processors are loaded with ElementLoadContext::legacyLayout and added, elements of
    other kinds dropped. False when one failed to load. */
bool LoadLegacyChildren(const tinyxml2::XMLElement& xml, ElementLoadContext& context, const SourceTest& isSource,
                        const AddSource& addSource, const AddEventProcessor& addProcessor);

} // namespace ElementXmlSections

} // namespace qel
