#pragma once

#include "foundation/String.h"

namespace qel
{

/** The address of one engine parameter: the path of its element (as Element::FindElement
    resolves it) and the parameter's name. Saved data and automation connections name parameters
    this way, because parameter ids live only for the process.

    Ordered by element path first and then by parameter name, both in String order; this order
    keys the plugin's automation connections.

    Thread safety: a plain value.
*/
struct ParameterPath
{
    String elementPath;
    String parameterName;

    /** True when the element path is empty: no parameter is addressed. */
    [[nodiscard]] bool IsEmpty() const noexcept { return elementPath.IsEmpty(); }

    [[nodiscard]] bool operator==(const ParameterPath& other) const noexcept
    {
        return elementPath == other.elementPath && parameterName == other.parameterName;
    }

    [[nodiscard]] bool operator<(const ParameterPath& other) const noexcept
    {
        const int order = elementPath.Compare(other.elementPath);
        return order != 0 ? order < 0 : parameterName < other.parameterName;
    }
};

} // namespace qel
