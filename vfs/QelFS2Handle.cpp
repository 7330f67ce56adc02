/*
 * Gives access to a stored object through its id, loading it on demand and letting it go again.
 * Pointer reads and swaps go through Loaded and Exchange, which hold the handle's lock briefly.
 * Old objects are handed back to the caller and released after the lock is open. fileSystem and id
 * are not covered by the lock, so changing them needs sole use of the handle.
 */
#include "vfs/QelFS2Handle.h"

#include "vfs/QelFS2FileSystem.h"

namespace qel::fs2
{

HandleBase::HandleBase(FileSystem* fs, std::int64_t objectId) noexcept : fileSystem(fs), id(objectId) {}

HandleBase::HandleBase(FileSystem* fs, std::int64_t objectId, std::shared_ptr<FileObject> loaded) noexcept
    : fileSystem(fs), id(objectId), object(std::move(loaded))
{
}

HandleBase::HandleBase(const HandleBase& other) noexcept
    : fileSystem(other.fileSystem), id(other.id), object(other.Loaded())
{
}

HandleBase& HandleBase::operator=(const HandleBase& other) noexcept
{
    if (this != &other)
    {
        fileSystem = other.fileSystem;
        // other.Loaded() lets go of the other handle's lock before Exchange takes this one, so two
        // locks are never held together.
        id = other.id;
        // The old object goes outside the lock: its release may reach other handles.
        auto old = Exchange(other.Loaded());
    }
    return *this;
}

std::shared_ptr<FileObject> HandleBase::Loaded() const noexcept
{
    const std::lock_guard guard(objectLock);
    return object;
}

std::shared_ptr<FileObject> HandleBase::Exchange(std::shared_ptr<FileObject> replacement) noexcept
{
    const std::lock_guard guard(objectLock);
    // After the swap the parameter holds the old object, which moves out to the caller and so
    // outlives the guard.
    object.swap(replacement);
    return replacement;
}

bool HandleBase::IsLoaded() const noexcept
{
    const std::lock_guard guard(objectLock);
    return object != nullptr;
}

std::shared_ptr<FileObject> HandleBase::GetObject() const
{
    if (auto loaded = Loaded())
        return loaded;
    if (IsEmpty())
        return nullptr;

    // Two threads may both load here; the first to lock installs its object and the other returns
    // that one. fresh is declared before the guard, so a losing copy is destroyed after the lock
    // opens.
    auto fresh = fileSystem->Load(id);
    if (fresh == nullptr)
        return nullptr;
    const std::lock_guard guard(objectLock);
    if (object == nullptr)
        object = fresh;
    return object; // another thread may have installed its object first
}

void HandleBase::Remove()
{
    // Loads the object if needed, because its own Remove hook must run. The removed mark keeps a
    // second handle sharing the object from freeing the id twice.
    if (auto target = GetObject(); target != nullptr && !target->IsRemoved())
    {
        target->Remove();
        target->SetRemoved();
        fileSystem->Free(id);
    }
    Reset();
}

void HandleBase::Unload() noexcept
{
    auto old = Exchange(nullptr);
    old.reset();
}

void HandleBase::Reset() noexcept
{
    // The handle is empty before the object goes, so a release during closing sees it empty.
    auto old = Exchange(nullptr);
    id = -1;
    old.reset();
}

} // namespace qel::fs2
