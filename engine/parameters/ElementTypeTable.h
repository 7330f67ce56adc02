#pragma once

#include <cstdint>
#include <span>

namespace qel
{

/** The built-in element types and the old type names that still load: the vocabulary of element
    XML. This is the one place a type's name, display name, kind, category and flags are written
    down; the factory copies it when it is built. A type's creator is not here: each type hands it
    to the factory from its own source unit (ElementTypeRegistration).

    Kinds: 0 and 4 effects, 1 modulation sources, 2 event processors, 3 oscillators, 6 tree,
    routing, sequencing and utility elements. Categories: for effects 0 delay, 1 reverb,
    2 modulation effect, 3 filter, 4 equaliser and tone shaping, 5 gain, stereo and rotary
    speaker, 6 drive and distortion, 7 dynamics, 8 analysis, 9 effect rack, 10 other; for
    oscillators 0 sample-based and 1 synthetic; 10 for every other kind. Flags: bit 8 and bit 0,
    stored as given; nothing reads them back.

    The rows are constant data: any thread.
*/
class ElementTypeTable
{
public:
    struct Type
    {
        const char* typeName;
        const char* displayName;
        std::int32_t kind;
        std::int32_t category;
        std::uint16_t flags;
    };

    struct Alias
    {
        const char* oldName;
        const char* currentName;
    };

    /** The 148 built-in types, grouped as the families they belong to. */
    [[nodiscard]] static std::span<const Type> GetTypes() noexcept;

    /** The 20 old type names with the current name each one creates. */
    [[nodiscard]] static std::span<const Alias> GetAliases() noexcept;
};

} // namespace qel
