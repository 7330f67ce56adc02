#pragma once

#include <atomic>

namespace qel
{

/** A value that setters on any thread store and the audio thread reads, without a lock: every
    access is a relaxed atomic one, so a value is never torn, and copying (a state cloned into a
    voice while a setter runs) reads it the same way. Only single values are atomic: a design that
    needs several consistent values reads them after taking the dirty flag that follows them.
    T is a float, an int or a bool. Any thread. */
template <typename T>
class RelaxedValue
{
public:
    constexpr RelaxedValue(T initial = T {}) noexcept : value(initial) {}
    RelaxedValue(const RelaxedValue& other) noexcept : value(other.Load()) {}
    RelaxedValue& operator=(const RelaxedValue& other) noexcept
    {
        Store(other.Load());
        return *this;
    }

    [[nodiscard]] T Load() const noexcept
    {
        return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
    }
    void Store(T newValue) noexcept { std::atomic_ref<T>(value).store(newValue, std::memory_order_relaxed); }
    T Exchange(T newValue) noexcept { return std::atomic_ref<T>(value).exchange(newValue, std::memory_order_acq_rel); }

private:
    alignas(std::atomic_ref<T>::required_alignment) T value;
};

/** The raise-and-take flag of a state whose design must be redone: setters raise it (any thread,
    after storing their value), the audio thread takes it at the start of its next processing call
    and then redesigns. Release and acquire order make the values stored before the raise visible
    to the design. */
class DirtyFlag
{
public:
    explicit DirtyFlag(bool raised = true) noexcept : flag(raised) {}
    DirtyFlag(const DirtyFlag& other) noexcept : flag(other.IsRaised()) {}
    DirtyFlag& operator=(const DirtyFlag&) = delete;

    void Raise() noexcept { std::atomic_ref<bool>(flag).store(true, std::memory_order_release); }
    /** True once per raise. Audio thread. */
    bool Take() noexcept
    {
        std::atomic_ref<bool> ref(flag);
        return ref.load(std::memory_order_relaxed) && ref.exchange(false, std::memory_order_acquire);
    }
    [[nodiscard]] bool IsRaised() const noexcept
    {
        return std::atomic_ref<bool>(const_cast<bool&>(flag)).load(std::memory_order_acquire);
    }

private:
    alignas(std::atomic_ref<bool>::required_alignment) bool flag;
};

/** The largest feedback gain a delay loop uses (rule 7: strictly below 1 in magnitude). At the
    top of a 0 .. 1 range its echoes fall 90 dB in about a thousand passes, so the tail ends and
    the effect goes idle; a loop at 1 with its filters open falls by a thousandth a pass or less. */
inline constexpr float kMaxLoopFeedback = 0.99f;

/** value limited to lo..hi where it is used; NaN gives lo (std::clamp would pass it on). */
[[nodiscard]] inline float ClampForUse(float value, float lo, float hi) noexcept
{
    return value > lo ? (value < hi ? value : hi) : lo;
}

} // namespace qel
