#pragma once

#include <memory>

namespace qel
{

class Element;

/** Makes a new mapper element with an empty instance name, for the XML reader of an element's
    mappers. Mappers are not element types of the registry; without an installed creator the
    reader makes a ControlSignalMapper. */
using MapperCreator = std::unique_ptr<Element> (*)();

/** Installs the mapper creator; null puts back the default. Any thread. */
void SetMapperCreator(MapperCreator creator) noexcept;

/** The installed mapper creator, or nullptr. Any thread. */
[[nodiscard]] MapperCreator GetMapperCreator() noexcept;

/** A new mapper from the installed creator (which may give none: the mapper is then left out),
    else a new ControlSignalMapper. Message or loading thread, may allocate. */
[[nodiscard]] std::unique_ptr<Element> CreateMapper();

} // namespace qel
