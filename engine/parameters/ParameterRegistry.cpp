/*
 * Hands out ids for parameter descriptions and serves lookups by id. The typed Register calls and
 * RegisterName each build a complete Entry; Publish then takes the next id under writeLock, gives
 * the entry to the owning vector and stores its address in the slot that SlotFor finds. Reads go
 * through FindEntry, which walks the same three levels with acquire loads and takes no lock.
 * Unregister only empties the slot, so pointers and references that readers already hold stay good
 * until the registry is destroyed.
 */
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
/** Makes room for one more element, growing geometrically, so that the push that follows cannot
    fail after an id has been taken. */
template <typename Vector>
void ReserveOneMore(Vector& vector)
{
    // Capacities run 0, 64, 128, 256 and so on. Reallocating moves only the owning pointers; the
    // nodes and entries that readers reach stay at their addresses.
    if (vector.size() == vector.capacity())
        vector.reserve(vector.capacity() < 64 ? 64 : vector.capacity() * 2);
}
} // namespace

ParameterRegistry& ParameterRegistry::GetInstance()
{
    // Built on the first call, whichever static initialiser makes it; destroyed at exit after
    // every static object that was finished before it.
    static ParameterRegistry instance;
    return instance;
}

ParameterRegistry::ParameterRegistry() = default;
ParameterRegistry::~ParameterRegistry() = default;

//==================================================================================================
std::uint32_t ParameterRegistry::RegisterFloat(const ParameterDescription<float>& description)
{
    return RegisterDescription(description, ParameterKind::Float);
}

std::uint32_t ParameterRegistry::RegisterInt(const ParameterDescription<int>& description)
{
    return RegisterDescription(description, ParameterKind::Int);
}

std::uint32_t ParameterRegistry::RegisterBool(const ParameterDescription<bool>& description)
{
    return RegisterDescription(description, ParameterKind::Bool);
}

std::uint32_t ParameterRegistry::RegisterString(const ParameterDescription<String>& description)
{
    return RegisterDescription(description, ParameterKind::String);
}

// The public Register calls pair each T with its ParameterKind. DescriptionOfKind later casts on
// the strength of the kind alone, so a wrong pair here would hand out a pointer to the wrong type.
template <typename T>
std::uint32_t ParameterRegistry::RegisterDescription(const ParameterDescription<T>& description, ParameterKind kind)
{
    // The copy is complete, id included, before Publish makes it visible to readers.
    auto entry = std::make_unique<Entry>();
    entry->kind = kind;
    entry->name = description.GetName();
    entry->description = std::make_unique<ParameterDescription<T>>(description);
    return Publish(std::move(entry));
}

// Takes its id from the same counter as the descriptions but leaves description null, so reads
// have to test that pointer before they follow it.
std::uint32_t ParameterRegistry::RegisterName(const String& name)
{
    auto entry = std::make_unique<Entry>();
    entry->kind = ParameterKind::NameOnly;
    entry->name = name;
    return Publish(std::move(entry));
}

std::uint32_t ParameterRegistry::Publish(std::unique_ptr<Entry> entry)
{
    const std::lock_guard<std::mutex> lock(writeLock);

    // Room first, so that a failed allocation leaves no half-made registration behind.
    ReserveOneMore(entries);
    const std::uint32_t id = lastId + 1;
    // May allocate nodes and throw. lastId is still unchanged at that point, so the next
    // registration gets this same number.
    auto& slot = SlotFor(id);

    lastId = id;
    if (entry->description != nullptr)
        entry->description->id = id;
    // Taken before the move, which leaves entry null.
    const Entry* published = entry.get();
    entries.push_back(std::move(entry));
    // This release store comes last: a reader whose acquire load sees the pointer also sees the id
    // and everything else written to the entry.
    slot.store(published, std::memory_order_release);
    return id;
}

// Creates missing nodes on the way down. The id splits into its top 10, next 10 and last 12 bits:
// id 4097 goes to top[0], leaves[1], slots[1].
std::atomic<const ParameterRegistry::Entry*>& ParameterRegistry::SlotFor(std::uint32_t id)
{
    // Called under writeLock. New nodes are filled (zeroed) before they are published.
    auto& middleSlot = top[id >> (leafBits + middleBits)];
    // Relaxed is enough because only holders of writeLock store these pointers, and the lock
    // already orders them.
    Middle* middle = middleSlot.load(std::memory_order_relaxed);
    if (middle == nullptr)
    {
        ReserveOneMore(middles);
        middles.push_back(std::make_unique<Middle>());
        middle = middles.back().get();
        middleSlot.store(middle, std::memory_order_release);
    }

    auto& leafSlot = middle->leaves[(id >> leafBits) & (middleSize - 1)];
    Leaf* leaf = leafSlot.load(std::memory_order_relaxed);
    if (leaf == nullptr)
    {
        ReserveOneMore(leaves);
        leaves.push_back(std::make_unique<Leaf>());
        leaf = leaves.back().get();
        leafSlot.store(leaf, std::memory_order_release);
    }

    return leaf->slots[id & (leafSize - 1)];
}

void ParameterRegistry::Unregister(std::uint32_t id)
{
    const std::lock_guard<std::mutex> lock(writeLock);
    // This test also keeps SlotFor from creating nodes for an id that was never given out.
    if (FindEntry(id) == nullptr)
        return;

    // The entry itself stays owned by the registry: a reader may still be looking at it.
    SlotFor(id).store(nullptr, std::memory_order_release);
}

void ParameterRegistry::SetLabel(std::uint32_t id, const String& displayName)
{
    const std::lock_guard<std::mutex> lock(writeLock);
    const Entry* entry = FindEntry(id);
    if (entry == nullptr || entry->description == nullptr)
        return;
    entry->description->SetDisplayName(displayName);
}

//==================================================================================================
const ParameterRegistry::Entry* ParameterRegistry::FindEntry(std::uint32_t id) const noexcept
{
    // A null at any level means the id is not held. Id 0 needs no test of its own: numbering
    // starts at 1, so its slot stays null.
    const Middle* middle = top[id >> (leafBits + middleBits)].load(std::memory_order_acquire);
    if (middle == nullptr)
        return nullptr;
    const Leaf* leaf = middle->leaves[(id >> leafBits) & (middleSize - 1)].load(std::memory_order_acquire);
    if (leaf == nullptr)
        return nullptr;
    return leaf->slots[id & (leafSize - 1)].load(std::memory_order_acquire);
}

bool ParameterRegistry::IsRegistered(std::uint32_t id) const noexcept
{
    return FindEntry(id) != nullptr;
}

ParameterKind ParameterRegistry::GetKind(std::uint32_t id) const noexcept
{
    const Entry* entry = FindEntry(id);
    return entry != nullptr ? entry->kind : ParameterKind::Unknown;
}

const String& ParameterRegistry::GetName(std::uint32_t id) const noexcept
{
    const Entry* entry = FindEntry(id);
    return entry != nullptr ? entry->name : String::Empty;
}

String ParameterRegistry::GetLabel(std::uint32_t id) const noexcept
{
    const Entry* entry = FindEntry(id);
    if (entry == nullptr || entry->description == nullptr)
        return String();
    return entry->description->GetDisplayName();
}

ParameterDescriptionBase ParameterRegistry::GetDescription(std::uint32_t id) const
{
    const Entry* entry = FindEntry(id);
    if (entry == nullptr || entry->description == nullptr)
    {
        return ParameterDescriptionBase(String(), static_cast<std::uint16_t>(ParameterKind::Unknown)
                                                      | ParameterFlags::Saved | ParameterFlags::Bounded
                                                      | ParameterFlags::Modulatable);
    }
    return *entry->description;
}

namespace
{
// Entry is a deduced template parameter because the registry's own Entry is private and cannot be
// named out here. The kind test has to come before the static_cast, which checks nothing at run
// time. A name-only entry fails it, since no caller asks for NameOnly.
template <typename T, typename Entry>
const ParameterDescription<T>* DescriptionOfKind(const Entry* entry, ParameterKind kind) noexcept
{
    if (entry == nullptr || entry->kind != kind)
        return nullptr;
    return static_cast<const ParameterDescription<T>*>(entry->description.get());
}
} // namespace

const ParameterDescription<float>* ParameterRegistry::FindFloat(std::uint32_t id) const noexcept
{
    return DescriptionOfKind<float>(FindEntry(id), ParameterKind::Float);
}

const ParameterDescription<int>* ParameterRegistry::FindInt(std::uint32_t id) const noexcept
{
    return DescriptionOfKind<int>(FindEntry(id), ParameterKind::Int);
}

const ParameterDescription<bool>* ParameterRegistry::FindBool(std::uint32_t id) const noexcept
{
    return DescriptionOfKind<bool>(FindEntry(id), ParameterKind::Bool);
}

const ParameterDescription<String>* ParameterRegistry::FindString(std::uint32_t id) const noexcept
{
    return DescriptionOfKind<String>(FindEntry(id), ParameterKind::String);
}

} // namespace qel
