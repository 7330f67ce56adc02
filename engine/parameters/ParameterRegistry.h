#pragma once

#include "engine/parameters/ParameterDescription.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qel
{

/** The process-wide table that gives every parameter description a numeric id and keeps the one
    authoritative copy of it.

    Element types register their descriptions while static objects are initialised and keep the
    ids in static tables; element constructors then look the stored descriptions up once and keep
    pointers to them. Script widgets register, relabel and unregister while the program runs.

    Ids come from one counter shared by all kinds: the first is 1, each registration takes the next
    number, so registrations made one after another get consecutive ids, and ids are never reused.
    Id 0 is never registered. Names are not unique. Ids live only for the process: saved data names
    parameters by name.

    Concurrency: changes (the Register calls, SetLabel, Unregister) take the registry's lock, so
    they may come from any thread, static initialisers included. Reads take no lock and never
    block or allocate (apart from the String copies GetLabel and GetDescription return): a stored
    description is complete before its id becomes visible, it never moves, and its display name is
    replaced without disturbing readers (ParameterLabel). An unregistered id stops being found at
    once, but its record is kept until the registry is destroyed, so a reader that found it just
    before, or holds a reference from GetName, never touches freed memory.
*/
class ParameterRegistry
{
public:
    /** The process-wide registry, created on first use (safe from any static initialiser, in any
        order, and from concurrent first callers) and destroyed at process exit. */
    static ParameterRegistry& GetInstance();

    /** An empty registry whose first id will be 1. Only GetInstance's registry is shared; other
        instances are for tests. */
    ParameterRegistry();
    ~ParameterRegistry();

    ParameterRegistry(const ParameterRegistry&) = delete;
    ParameterRegistry& operator=(const ParameterRegistry&) = delete;

    //==============================================================================================
    // Changes. Any thread (they take the lock), may allocate.

    /** Store a copy of the description under a new id and return the id. The stored copy carries
        the id; the caller's object is unchanged. */
    std::uint32_t RegisterFloat(const ParameterDescription<float>& description);
    std::uint32_t RegisterInt(const ParameterDescription<int>& description);
    std::uint32_t RegisterBool(const ParameterDescription<bool>& description);
    std::uint32_t RegisterString(const ParameterDescription<String>& description);

    /** Reserve a new id under a name, with no description (ParameterKind::NameOnly). */
    std::uint32_t RegisterName(const String& name);

    /** Removes the id; nothing for an unknown one. Call only after no element holds the
        description any more. */
    void Unregister(std::uint32_t id);

    /** Replaces the display name of a stored description; nothing for a name-only or unknown id.
        The registered name stays. */
    void SetLabel(std::uint32_t id, const String& displayName);

    //==============================================================================================
    // Reads. Any thread, audio thread included; no lock.

    [[nodiscard]] bool IsRegistered(std::uint32_t id) const noexcept;

    /** Float to String for a description, NameOnly for a name, Unknown for an id not held. */
    [[nodiscard]] ParameterKind GetKind(std::uint32_t id) const noexcept;

    /** The name registered under the id, or String::Empty. The reference stays valid as long as
        the registry. */
    [[nodiscard]] const String& GetName(std::uint32_t id) const noexcept;

    /** The stored description's display name; empty for a name-only or unknown id. */
    [[nodiscard]] String GetLabel(std::uint32_t id) const noexcept;

    /** A copy of the stored description's common part; for a name-only or unknown id a
        description of no name with id 0 and the flag word 0x1C5 (kind 5, Saved, Bounded,
        Modulatable). */
    [[nodiscard]] ParameterDescriptionBase GetDescription(std::uint32_t id) const;

    /** The stored description of that kind, or none when the id holds no description of it. */
    [[nodiscard]] const ParameterDescription<float>* FindFloat(std::uint32_t id) const noexcept;
    [[nodiscard]] const ParameterDescription<int>* FindInt(std::uint32_t id) const noexcept;
    [[nodiscard]] const ParameterDescription<bool>* FindBool(std::uint32_t id) const noexcept;
    [[nodiscard]] const ParameterDescription<String>* FindString(std::uint32_t id) const noexcept;

    /** Find by value type: Find<float>(id) is FindFloat(id), and so on. */
    template <typename T>
    [[nodiscard]] const ParameterDescription<T>* Find(std::uint32_t id) const noexcept;

private:
    struct Entry
    {
        ParameterKind kind;
        String name;
        std::unique_ptr<ParameterDescriptionBase> description;
    };

    // Ids index a three-level table of published entries: 10 + 10 + 12 bits cover every 32-bit
    // id, and nodes are created as ids reach them (sequential ids fill one leaf after another).
    static constexpr unsigned leafBits = 12;
    static constexpr unsigned middleBits = 10;
    static constexpr std::size_t leafSize = std::size_t { 1 } << leafBits;
    static constexpr std::size_t middleSize = std::size_t { 1 } << middleBits;
    static constexpr std::size_t topSize = std::size_t { 1 } << (32 - leafBits - middleBits);

    struct Leaf
    {
        std::array<std::atomic<const Entry*>, leafSize> slots {};
    };

    struct Middle
    {
        std::array<std::atomic<Leaf*>, middleSize> leaves {};
    };

    template <typename T>
    std::uint32_t RegisterDescription(const ParameterDescription<T>& description, ParameterKind kind);
    std::uint32_t Publish(std::unique_ptr<Entry> entry);
    std::atomic<const Entry*>& SlotFor(std::uint32_t id);

    [[nodiscard]] const Entry* FindEntry(std::uint32_t id) const noexcept;

    std::mutex writeLock; // serialises every change; readers never take it

    std::uint32_t lastId = 0;
    std::array<std::atomic<Middle*>, topSize> top {};

    // Everything ever created, owned here until destruction; readers reach it only through the
    // published pointers above. Written under writeLock.
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::unique_ptr<Middle>> middles;
    std::vector<std::unique_ptr<Leaf>> leaves;
};

template <>
inline const ParameterDescription<float>* ParameterRegistry::Find<float>(std::uint32_t id) const noexcept
{
    return FindFloat(id);
}

template <>
inline const ParameterDescription<int>* ParameterRegistry::Find<int>(std::uint32_t id) const noexcept
{
    return FindInt(id);
}

template <>
inline const ParameterDescription<bool>* ParameterRegistry::Find<bool>(std::uint32_t id) const noexcept
{
    return FindBool(id);
}

template <>
inline const ParameterDescription<String>* ParameterRegistry::Find<String>(std::uint32_t id) const noexcept
{
    return FindString(id);
}

} // namespace qel
