/*
 * Holds two process-wide function pointers through which this layer asks about elements it knows
 * only by declaration. A release store publishes each pointer and an acquire load reads it once
 * into a local, so the null test and the call use the same function even if another thread
 * replaces it in between.
 */
#include "engine/parameters/ElementQueries.h"

#include <atomic>

namespace qel
{

namespace
{
std::atomic<SyncToHostQuery> syncToHostQuery { nullptr };
std::atomic<ElementProxyResolver> elementProxyResolver { nullptr };
} // namespace

void SetSyncToHostQuery(SyncToHostQuery query) noexcept
{
    syncToHostQuery.store(query, std::memory_order_release);
}

void SetElementProxyResolver(ElementProxyResolver resolver) noexcept
{
    elementProxyResolver.store(resolver, std::memory_order_release);
}

bool IsSyncedToHost(const Element* element) noexcept
{
    if (element == nullptr)
        return false;

    const auto query = syncToHostQuery.load(std::memory_order_acquire);
    return query != nullptr && query(*element);
}

const Element* ResolveElementProxy(const Element* element) noexcept
{
    if (element == nullptr)
        return nullptr;

    const auto resolver = elementProxyResolver.load(std::memory_order_acquire);
    return resolver != nullptr ? resolver(*element) : element;
}

} // namespace qel
