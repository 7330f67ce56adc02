#pragma once

#include <functional>
#include <utility>

namespace qel::adaptors
{

/** Binds a member function of class T to a receiver of class U (U derives from T or is T).

    The returned function calls the member function on the receiver with its arguments; virtual
    member functions dispatch on the receiver's dynamic type. The receiver is not owned: it must
    outlive the function, which Trackable receivers ensure by disconnecting on destruction.

    Thread safety: any thread; may allocate.
*/
template <typename T, typename U, typename R, typename... Args>
[[nodiscard]] std::function<R(Args...)> MakeDelegate(U* receiver, R (T::*function)(Args...))
{
    return [receiver, function](Args... args) -> R { return (static_cast<T*>(receiver)->*function)(std::forward<Args>(args)...); };
}

template <typename T, typename U, typename R, typename... Args>
[[nodiscard]] std::function<R(Args...)> MakeDelegate(U* receiver, R (T::*function)(Args...) const)
{
    return [receiver, function](Args... args) -> R { return (static_cast<const T*>(receiver)->*function)(std::forward<Args>(args)...); };
}

template <typename T, typename U, typename R, typename... Args>
[[nodiscard]] std::function<R(Args...)> MakeDelegate(U* receiver, R (T::*function)(Args...) noexcept)
{
    return [receiver, function](Args... args) -> R { return (static_cast<T*>(receiver)->*function)(std::forward<Args>(args)...); };
}

template <typename T, typename U, typename R, typename... Args>
[[nodiscard]] std::function<R(Args...)> MakeDelegate(U* receiver, R (T::*function)(Args...) const noexcept)
{
    return [receiver, function](Args... args) -> R { return (static_cast<const T*>(receiver)->*function)(std::forward<Args>(args)...); };
}

} // namespace qel::adaptors
