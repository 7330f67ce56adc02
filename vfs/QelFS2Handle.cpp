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
    : fileSystem(other.fileSystem), id(other.id), object(other.object.load())
{
}

HandleBase& HandleBase::operator=(const HandleBase& other) noexcept
{
    if (this != &other)
    {
        fileSystem = other.fileSystem;
        id = other.id;
        object.store(other.object.load());
    }
    return *this;
}

std::shared_ptr<FileObject> HandleBase::GetObject() const
{
    if (auto loaded = object.load())
        return loaded;
    if (IsEmpty())
        return nullptr;

    auto fresh = fileSystem->Load(id);
    if (fresh == nullptr)
        return nullptr;
    std::shared_ptr<FileObject> expected;
    if (object.compare_exchange_strong(expected, fresh))
        return fresh;
    return expected; // another thread installed its object first
}

void HandleBase::Remove()
{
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
    auto old = object.exchange(nullptr);
    old.reset();
}

void HandleBase::Reset() noexcept
{
    // The handle is empty before the object goes, so a release during closing sees it empty.
    auto old = object.exchange(nullptr);
    id = -1;
    old.reset();
}

} // namespace qel::fs2
