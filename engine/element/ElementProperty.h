#pragma once

#include "engine/element/CheckedValue.h"
#include "foundation/String.h"

namespace qel
{

/** One entry of an element's property map: a text that may be absent, and whether it is saved.

    Persistent properties are written to and read from the element's "Properties" XML child; the
    others live only in memory. A property without valid value stands for "removed" in the
    property-changed signal and for "absent" in Element::GetProperty.

    Thread safety: a plain value; the element's map is changed on the message thread.
*/
struct ElementProperty
{
    ElementProperty() = default;

    /** A valid, non-persistent value. */
    explicit ElementProperty(const String& text) : value(text) {}

    ElementProperty(const String& text, bool isPersistent) : value(text), persistent(isPersistent) {}

    /** The value read as a decimal integer when valid (0 when it is no number), else the default. */
    [[nodiscard]] int ToInt(int defaultValue) const { return value.IsValid() ? value.Get().ToInt() : defaultValue; }

    /** ToInt > 0 when valid, else the default. */
    [[nodiscard]] bool ToBool(bool defaultValue) const { return value.IsValid() ? value.Get().ToInt() > 0 : defaultValue; }

    friend bool operator==(const ElementProperty& a, const ElementProperty& b)
    {
        return a.value == b.value && a.persistent == b.persistent;
    }

    CheckedValue<String> value;
    bool persistent = false;
};

} // namespace qel
