#pragma once

#include "vfs/QelFS2FileObject.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace qel::fs2
{

class FileSystem;

/** A reference to one stored object of a version-2 container: the file system, the object's id
    and, once loaded, a shared pointer to the object.

    A handle is empty when it has no file system or its id is -1. Get loads the object on first
    use (outside the handle's lock) and publishes it under the lock unless another thread was
    first, so one handle (a member of a shared directory or tree node) may be read from several
    threads at once. A plain mutex guards the pointer: the library's atomic shared pointer is a
    lock the race detectors cannot see through.

    Thread safety: Get from any thread; assignment, Reset and Remove by one thread while no other
    thread uses the same handle. Handles must be gone before their file system is closed.
*/
class HandleBase
{
public:
    HandleBase() noexcept = default;
    HandleBase(FileSystem* fileSystem, std::int64_t id) noexcept;
    HandleBase(FileSystem* fileSystem, std::int64_t id, std::shared_ptr<FileObject> object) noexcept;
    HandleBase(const HandleBase& other) noexcept;
    HandleBase& operator=(const HandleBase& other) noexcept;
    virtual ~HandleBase() = default;

    [[nodiscard]] bool IsEmpty() const noexcept { return fileSystem == nullptr || id == -1; }
    [[nodiscard]] std::int64_t GetId() const noexcept { return id; }
    [[nodiscard]] FileSystem* GetFileSystem() const noexcept { return fileSystem; }

    /** The object, loaded on first use; null for an empty handle or a failed load. */
    [[nodiscard]] std::shared_ptr<FileObject> GetObject() const;

    /** True when the object has been loaded into this handle. */
    [[nodiscard]] bool IsLoaded() const noexcept;

    /** Removes the object (its hook removes what it refers to), then empties the handle. */
    void Remove();

    /** Empties the handle: id -1, object let go. */
    void Reset() noexcept;

    /** Lets the object go but keeps the id, so the handle loads it again when asked. */
    void Unload() noexcept;

private:
    FileSystem* fileSystem = nullptr;
    std::int64_t id = -1;
    [[nodiscard]] std::shared_ptr<FileObject> Loaded() const noexcept;
    std::shared_ptr<FileObject> Exchange(std::shared_ptr<FileObject> replacement) noexcept;

    mutable std::mutex objectLock; // guards object only; held for pointer copies, never for a load
    mutable std::shared_ptr<FileObject> object; // installed by the const Get
};

/** The typed form of a handle: gives the object as T, null when it is missing or of another kind.
    Converting between handle types copies the reference without loading anything. */
template <typename T>
class Handle : public HandleBase
{
public:
    using HandleBase::HandleBase;
    Handle() noexcept = default;

    template <typename U>
    Handle(const Handle<U>& other) noexcept : HandleBase(other) // NOLINT: conversion is intended
    {
    }

    [[nodiscard]] std::shared_ptr<T> Get() const { return std::dynamic_pointer_cast<T>(GetObject()); }
};

} // namespace qel::fs2
