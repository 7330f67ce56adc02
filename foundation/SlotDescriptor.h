#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace qel
{

/** What a slot was connected with. */
enum class SlotKind : std::int32_t
{
    None = 0,
    Member = 1,     ///< a receiver object and one of its member functions
    Identifier = 2, ///< an opaque pointer-sized identifier
};

/** Identifies one connection of a signal so that it can be found again.

    A member-function descriptor keeps the receiver's address and the member-function pointer.
    Member-function pointers of different classes cannot be compared directly, so the pointer is
    kept as raw bytes together with a comparison instantiated for its exact type; descriptors
    whose member-function types differ are never equal.

    Thread safety: a plain value; any thread.
*/
class SlotDescriptor
{
public:
    SlotDescriptor() noexcept = default;

    /** A receiver and one of its member functions (kind Member). */
    template <typename MemberFunction>
    [[nodiscard]] static SlotDescriptor ForMember(const void* receiver, MemberFunction function) noexcept
    {
        static_assert(std::is_member_function_pointer_v<MemberFunction>);
        static_assert(sizeof(MemberFunction) <= sizeof(memberBytes), "member-function pointer wider than two words");
        static_assert(std::is_trivially_copyable_v<MemberFunction>);

        SlotDescriptor d;
        d.kind = SlotKind::Member;
        d.object = receiver;
        std::memcpy(d.memberBytes, &function, sizeof(function));
        d.memberEquals = &MemberEquals<MemberFunction>;
        return d;
    }

    /** An opaque identifier (kind Identifier). */
    [[nodiscard]] static SlotDescriptor ForIdentifier(const void* id) noexcept
    {
        SlotDescriptor d;
        d.kind = SlotKind::Identifier;
        d.id = id;
        return d;
    }

    [[nodiscard]] SlotKind GetKind() const noexcept { return kind; }
    [[nodiscard]] const void* GetObject() const noexcept { return object; }
    [[nodiscard]] const void* GetId() const noexcept { return id; }

    /** Kinds equal and, for Member, the same receiver and member functions that compare equal as
        the language compares them (two null member pointers are equal); for Identifier, the same
        id. Descriptors of any other kind are equal when their kinds are. */
    friend bool operator==(const SlotDescriptor& a, const SlotDescriptor& b) noexcept
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind)
        {
            case SlotKind::Member:
                return a.object == b.object && a.memberEquals == b.memberEquals
                    && a.memberEquals(a.memberBytes, b.memberBytes);
            case SlotKind::Identifier:
                return a.id == b.id;
            case SlotKind::None:
                break;
        }
        return true;
    }

    /** A hash that equal descriptors share: the kind with, for Member, the receiver and the
        member-function type; for Identifier, the id. */
    [[nodiscard]] std::size_t Hash() const noexcept
    {
        std::size_t seed = static_cast<std::size_t>(kind);
        const auto mix = [&seed](std::size_t value)
        { seed ^= value + std::size_t { 0x9e3779b9u } + (seed << 6) + (seed >> 2); };
        switch (kind)
        {
            case SlotKind::Member:
                mix(std::hash<const void*> {}(object));
                mix(std::hash<decltype(memberEquals)> {}(memberEquals));
                break;
            case SlotKind::Identifier:
                mix(std::hash<const void*> {}(id));
                break;
            case SlotKind::None:
                break;
        }
        return seed;
    }

private:
    template <typename MemberFunction>
    static bool MemberEquals(const unsigned char* a, const unsigned char* b) noexcept
    {
        MemberFunction x {}, y {};
        std::memcpy(&x, a, sizeof(x));
        std::memcpy(&y, b, sizeof(y));
        return x == y;
    }

    SlotKind kind = SlotKind::None;
    const void* object = nullptr;
    alignas(void*) unsigned char memberBytes[2 * sizeof(void*)] {};
    bool (*memberEquals)(const unsigned char*, const unsigned char*) noexcept = nullptr;
    const void* id = nullptr;
};

} // namespace qel
