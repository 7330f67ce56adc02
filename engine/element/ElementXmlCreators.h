#pragma once

#include <memory>

namespace qel
{

class Element;

/** Makes a new mapper element with an empty instance name, for the XML reader of an element's
    mappers. Mappers are not element types of the registry, so the mapper's own code installs its
    creator here at start-up. */
using MapperCreator = std::unique_ptr<Element> (*)();

/** Installs the mapper creator; null removes it. Any thread. */
void SetMapperCreator(MapperCreator creator) noexcept;

/** The installed mapper creator, or nullptr. Any thread. */
[[nodiscard]] MapperCreator GetMapperCreator() noexcept;

/** A new mapper, or nullptr while no creator is installed (mappers in XML then fail to load and
    are left out). Message or loading thread, may allocate. */
[[nodiscard]] std::unique_ptr<Element> CreateMapper();

} // namespace qel
