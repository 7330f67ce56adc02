/*
 * Holds one process-wide, replaceable factory for mappers, which LoadMappers reaches through
 * CreateMapper.
 */
#include "engine/element/ElementXmlCreators.h"

#include <atomic>

#include "engine/element/ControlSignalMapper.h"

namespace qel
{

namespace
{
std::atomic<MapperCreator> mapperCreator { nullptr };
} // namespace

void SetMapperCreator(MapperCreator creator) noexcept
{
    mapperCreator.store(creator, std::memory_order_release);
}

MapperCreator GetMapperCreator() noexcept
{
    return mapperCreator.load(std::memory_order_acquire);
}

std::unique_ptr<Element> CreateMapper()
{
    // The pointer is loaded once, so the null test and the call agree even if another thread swaps
    // it in between.
    const MapperCreator creator = mapperCreator.load(std::memory_order_acquire);
    return creator != nullptr ? creator() : std::make_unique<ControlSignalMapper>();
}

} // namespace qel
