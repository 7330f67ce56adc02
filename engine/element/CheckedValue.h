#pragma once

#include <utility>

namespace qel
{

/** A value with a valid bit: "no value" is a state of its own, distinct from any value of T.

    A default-constructed CheckedValue holds T{} and is invalid; one built from a value is valid.

    Thread safety: none of its own; guard it like the object that holds it.
*/
template <typename T>
class CheckedValue
{
public:
    CheckedValue() = default;
    CheckedValue(T v) : value(std::move(v)), valid(true) {} // NOLINT: implicit on purpose

    [[nodiscard]] bool IsValid() const noexcept { return valid; }

    /** The value, meaningful only while IsValid(). */
    [[nodiscard]] const T& Get() const noexcept { return value; }

    /** The value when valid, else the fallback. */
    [[nodiscard]] T ValueOr(T fallback) const { return valid ? value : std::move(fallback); }

    void Set(T v)
    {
        value = std::move(v);
        valid = true;
    }

    /** Clears both the value and the valid bit. */
    void Reset()
    {
        value = T {};
        valid = false;
    }

    friend bool operator==(const CheckedValue& a, const CheckedValue& b)
    {
        return a.valid == b.valid && (! a.valid || a.value == b.value);
    }

private:
    T value {};
    bool valid = false;
};

} // namespace qel
