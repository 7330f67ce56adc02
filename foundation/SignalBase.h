#pragma once

namespace qel
{

/** Empty common base of every signal; signals are never copied or moved, because receivers
    and pending deliveries refer to their bodies. */
class SignalBase
{
public:
    SignalBase() noexcept = default;
    SignalBase(const SignalBase&) = delete;
    SignalBase& operator=(const SignalBase&) = delete;

protected:
    ~SignalBase() = default;
};

/** The lock policy of every signal in the system: lock and unlock do nothing. Each signal is used
    by one thread at a time, which its users ensure. */
struct dummy_mutex
{
    void lock() noexcept {}
    bool try_lock() noexcept { return true; }
    void unlock() noexcept {}
};

} // namespace qel
