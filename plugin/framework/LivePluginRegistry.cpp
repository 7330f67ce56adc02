/*
 * Keeps the addresses of live plugins in one map behind a spin lock, so that a caller can test a
 * possibly stale pointer; it is compared as a key and never dereferenced.
 */
#include "plugin/framework/LivePluginRegistry.h"

#include "foundation/RecursiveSpinLock.h"

#include <map>

namespace qel
{

namespace
{

struct Registry
{
    RecursiveSpinLock lock;
    std::map<Plugin*, Plugin*> entries;
};

Registry& GetRegistry()
{
    // Built on the first call, so registration does not depend on the initialisation order of
    // other statics.
    static Registry registry;
    return registry;
}

} // namespace

void LivePluginRegistry::Register(Plugin* plugin)
{
    Registry& registry = GetRegistry();
    const ScopedSpinLock scope(registry.lock);
    registry.entries[plugin] = plugin;
}

void LivePluginRegistry::Unregister(Plugin* plugin)
{
    Registry& registry = GetRegistry();
    const ScopedSpinLock scope(registry.lock);
    registry.entries.erase(plugin);
}

Plugin* LivePluginRegistry::Find(Plugin* plugin)
{
    Registry& registry = GetRegistry();
    const ScopedSpinLock scope(registry.lock);
    const auto entry = registry.entries.find(plugin);
    return entry != registry.entries.end() ? entry->second : nullptr;
}

} // namespace qel
