/*
 * Holds the process-wide factory pointer; the release store pairs with the acquire load, so
 * readers see a fully built factory.
 */
#include "plugin/framework/PluginFactory.h"

#include <atomic>

namespace qel
{

namespace
{

std::atomic<PluginFactory*> installedFactory { nullptr };

} // namespace

void PluginFactory::Install(PluginFactory* factory) noexcept
{
    installedFactory.store(factory, std::memory_order_release);
}

PluginFactory* GetPluginFactory() noexcept
{
    return installedFactory.load(std::memory_order_acquire);
}

} // namespace qel
