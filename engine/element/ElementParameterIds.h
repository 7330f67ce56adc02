#pragma once

#include <array>
#include <cstdint>

namespace qel
{

/** The ids of the parameter names the element model itself registers, in this order, each taking
    the registry's next id:
    - "DisplayType" (String, default "Element"): read-only and element-level, not saved; bound by
      processing elements and event processors to their display type;
    - "MemorySize" (float, unit megabytes, range stored as (1, 0), default 0): read-only and
      element-level, neither saved nor modulatable; bound by the engine root and programs to
      Element::GetTotalMemoryUsageMB;
    - "Bypass" (bool, default false): saved and modulatable;
    - "Param0" ... "Param127": names only, with consecutive ids; elements that expose generic
      positional parameters map them onto their own in MapParameterId.

    Registered during static initialisation (and at the latest by the first Get).

    Thread safety: any thread once registered; read-only afterwards.
*/
struct ElementParameterIds
{
    static constexpr std::size_t numGenericParameters = 128;

    std::uint32_t displayType = 0;
    std::uint32_t memorySize = 0;
    std::uint32_t bypass = 0;
    std::array<std::uint32_t, numGenericParameters> generic {};

    /** The id of "Param0"; generic[k] == genericBase() + k. */
    [[nodiscard]] std::uint32_t GenericBase() const noexcept { return generic[0]; }

    /** The ids, registering the names on the first call. */
    static const ElementParameterIds& Get();
};

} // namespace qel
