#pragma once

namespace qel::ElementXmlNames
{

// The names of element XML: the XML element of an element is named by its type name and carries
// "Name" and one attribute per saved parameter (named by the parameter); these are the rest.

/** Instance name attribute of every element. */
inline constexpr const char* name = "Name";

/** Appended to the type name for the version attribute: "KeygroupVersion". */
inline constexpr const char* versionSuffix = "Version";

/** Wrapper children of the current layout. */
inline constexpr const char* connections = "Connections";
inline constexpr const char* mappers = "Mappers";
inline constexpr const char* properties = "Properties";
inline constexpr const char* controlSignalSources = "ControlSignalSources";
inline constexpr const char* eventProcessors = "EventProcessors";

/** An empty slot of an event-processor chain. */
inline constexpr const char* emptyEventProcessor = "EmptyEventProcessor";

/** The element names of a mapper and of a modulation route. */
inline constexpr const char* controlSignalMapper = "ControlSignalMapper";
inline constexpr const char* signalConnection = "SignalConnection";

/** Attributes of a route in the current layout. */
inline constexpr const char* ratio = "Ratio";
inline constexpr const char* source = "Source";
inline constexpr const char* destination = "Destination";
inline constexpr const char* mapper = "Mapper";
inline constexpr const char* connectionMode = "ConnectionMode";
inline constexpr const char* bypass = "Bypass";
inline constexpr const char* inverted = "Inverted";
inline constexpr const char* offset = "Offset";
inline constexpr const char* signalConnectionVersion = "SignalConnectionVersion";

/** Attributes of a route in the legacy layout. */
inline constexpr const char* modulationDestination = "ModulationDestination";
inline constexpr const char* modulationSource = "ModulationSource";
inline constexpr const char* modulationRatio = "ModulationRatio";
inline constexpr const char* mode = "Mode";
inline constexpr const char* editionMode = "Edition";

/** Legacy children of processing elements that are no element and are skipped. */
inline constexpr const char* simpleActivationRule = "SimpleActivationRule";

} // namespace qel::ElementXmlNames
