#pragma once

#include <cstdint>
#include <span>

namespace qel
{

class ElementTypeRegistration;

/** The 28 filter and equaliser effect types and their 7 old names: the one list a new filter
    effect is added to. Each row names the C++ class, the display name, category (3 filter,
    4 equaliser and tone) and kind (0 or 4) as the element type table holds them, and the type's
    registration record once the type is built (nullptr until then: the factory creates nothing
    for it). A test checks the rows against the element type table. Constant data: any thread. */
struct FilterTypeRow
{
    const char* typeName;
    const char* className;
    const char* displayName;
    std::int32_t category;
    std::int32_t kind;
    const ElementTypeRegistration* registration;
};

struct FilterTypeAlias
{
    const char* oldName;
    const char* typeName;
};

[[nodiscard]] std::span<const FilterTypeRow> GetFilterTypes() noexcept;
[[nodiscard]] std::span<const FilterTypeAlias> GetFilterTypeAliases() noexcept;

} // namespace qel
