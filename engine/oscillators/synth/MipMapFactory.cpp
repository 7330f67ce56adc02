#include "engine/oscillators/synth/MipMapFactory.h"

namespace qel
{

MipMapFactory::MipMapFactory()
{
    // The signal is a member: it goes with the factory, so the slot needs no tracking.
    released.Connect(static_cast<const void*>(this), [this] { DeletePending(); });
}

MipMapFactory::~MipMapFactory()
{
    DeletePending();
}

MipMapFactory& MipMapFactory::GetInstance()
{
    static MipMapFactory factory;
    return factory;
}

MipMapHandle MipMapFactory::GetMipMap(const String& key, String* error)
{
    const juce::ScopedLock scoped(lock);
    const auto found = cache.find(key);
    if (found != cache.end())
        if (MipMapHandle live = found->second.lock())
            return live;

    auto loaded = std::make_unique<MipMap>();
    if (! loaded->Load(key))
    {
        if (error != nullptr)
            *error = loaded->GetError();
        return nullptr;
    }

    MipMapHandle handle(loaded.release(), [this](const MipMap* m) { ReleaseMipMap(m); });
    // An expired entry (its mip-map waiting for deletion) takes the new one: DeleteMipMap of the
    // old one then finds a live entry and keeps it, so later loads share this copy.
    cache[key] = handle;
    return handle;
}

void MipMapFactory::ReleaseMipMap(const MipMap* mipMap) noexcept
{
    if (mipMap == nullptr)
        return;
    auto* m = const_cast<MipMap*>(mipMap); // the factory made it; only the link changes
    MipMap* head = pending.load(std::memory_order_relaxed);
    do
        m->nextPending = head;
    while (! pending.compare_exchange_weak(head, m, std::memory_order_release, std::memory_order_relaxed));
    pendingCount.fetch_add(1, std::memory_order_relaxed);
    released.Emit();
}

void MipMapFactory::DeletePending()
{
    // The whole list at once: no pop races with pushes.
    MipMap* m = pending.exchange(nullptr, std::memory_order_acquire);
    while (m != nullptr)
    {
        MipMap* const next = m->nextPending;
        pendingCount.fetch_sub(1, std::memory_order_relaxed);
        DeleteMipMap(m);
        m = next;
    }
}

void MipMapFactory::DeleteMipMap(MipMap* mipMap)
{
    // Freeing up to megabytes under the lock a load may hold: never on a rendering thread.
    jassert(juce::MessageManager::getInstanceWithoutCreating() == nullptr
            || juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread());
    const juce::ScopedLock scoped(lock);
    const auto found = cache.find(mipMap->GetKey());
    if (found != cache.end() && found->second.expired())
        cache.erase(found);
    delete mipMap;
}

std::size_t MipMapFactory::GetCacheSize() const
{
    const juce::ScopedLock scoped(lock);
    return cache.size();
}

} // namespace qel
