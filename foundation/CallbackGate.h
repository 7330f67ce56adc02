#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qel
{

/** Lets callbacks posted to another thread reach an object that may be deleted meanwhile, on
    any thread.

    Toolkit timers and async updaters assume their owner dies on the message thread: a plug-in
    client that runs its own message thread while the host deletes the instance from another one
    breaks that, and a callback then runs on a freed object. A gate closes that gap: Bind wraps a
    callback so that it runs only while the gate is open, under the gate's lock, and Close waits
    for a running callback before it returns. After Close no bound callback reaches the target,
    however long its message stays queued.

    Close must be called before the target's members go, by a thread that holds none of the
    locks the callbacks take.
*/
template <typename Target>
class CallbackGate
{
public:
    explicit CallbackGate(Target& target) : state(std::make_shared<State>(&target)) {}
    ~CallbackGate() { Close(); }

    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    /** A callable that runs callback(target) while the gate is open. */
    template <typename Callback>
    [[nodiscard]] auto Bind(Callback callback) const
    {
        return [weak = std::weak_ptr<State>(state), callback = std::move(callback)]() mutable
        {
            if (const auto open = weak.lock())
            {
                const std::lock_guard guard(open->lock);
                if (open->target != nullptr)
                    callback(*open->target);
            }
        };
    }

    void Close()
    {
        const std::lock_guard guard(state->lock);
        state->target = nullptr;
    }

private:
    struct State
    {
        explicit State(Target* t) : target(t) {}
        std::recursive_mutex lock; // a callback may run a nested message loop that delivers another
        Target* target;
    };

    std::shared_ptr<State> state;
};

} // namespace qel
