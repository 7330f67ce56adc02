#pragma once

#include "foundation/LockFreeIndexStack.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qel
{

/** The processing objects (lines, filters, engines) made ahead for the voice copies of one
    effect: built and prepared on the message thread when the effect is prepared, one for each
    voice that may play through it at once, and lent to a voice copy when its voice starts. When
    all are lent, a further voice gets none and renders with the shared state.

    Thread safety: construction on the message thread (allocates); Take and Give from any thread,
    lock-free and without allocation. */
template <class Dsp>
class VoiceDspPool
{
public:
    /** count objects, each from make() (a std::unique_ptr<Dsp>, already prepared). */
    template <class Make>
    VoiceDspPool(std::uint32_t count, Make&& make) : free(count)
    {
        objects.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            objects.push_back(make());
        // Pushed in reverse so the first Take lends object 0.
        for (std::uint32_t i = count; i-- > 0;)
            free.Push(i);
    }

    VoiceDspPool(const VoiceDspPool&) = delete;
    VoiceDspPool& operator=(const VoiceDspPool&) = delete;

    /** The index of a free object, or LockFreeIndexStack::none when all are lent. */
    [[nodiscard]] std::uint32_t Take() noexcept { return free.Pop(); }
    /** Gives back an index that Take returned. */
    void Give(std::uint32_t index) noexcept { free.Push(index); }

    [[nodiscard]] Dsp* Get(std::uint32_t index) const noexcept { return objects[index].get(); }
    [[nodiscard]] std::size_t GetSize() const noexcept { return objects.size(); }

private:
    std::vector<std::unique_ptr<Dsp>> objects;
    LockFreeIndexStack free;
};

/** A state's processing object: the shared state's own, or the one a voice copy borrowed from
    the shared state's pool (and gives back when it is destroyed, at the end of its voice). The
    voice-template state has neither. A pool that a new prepare replaces while voice copies still
    hold some of its objects is kept aside and freed by a later Reserve once they have gone, so a
    voice's end never frees it on the audio thread.

    Thread safety: MakeOwn and Reserve on the message thread (allocate); Borrow and the
    destructor of a voice copy on the audio thread (or wherever the voice ends), without
    allocation. */
template <class Dsp>
class VoiceDsp
{
public:
    using Pool = VoiceDspPool<Dsp>;

    VoiceDsp() = default;
    VoiceDsp(const VoiceDsp&) = delete;
    VoiceDsp& operator=(const VoiceDsp&) = delete;
    ~VoiceDsp() { GiveBack(); }

    /** The object to process with; null for the voice template and a copy that got none. */
    [[nodiscard]] Dsp* Get() const noexcept { return dsp; }

    /** The shared state's own object, replaced by make() (a std::unique_ptr<Dsp>). */
    template <class Make>
    Dsp& ReplaceOwn(Make&& make)
    {
        own = make();
        dsp = own.get();
        return *own;
    }

    /** The shared state's own object, default-made once. */
    Dsp& MakeOwn()
    {
        if (own == nullptr)
            own = std::make_unique<Dsp>();
        dsp = own.get();
        return *own;
    }

    /** The shared state's pool: count objects from make() (none for 0). */
    template <class Make>
    void Reserve(std::uint32_t count, Make&& make)
    {
        // Held by this state alone: no voice copy holds one of its objects any more.
        std::erase_if(retired, [](const std::shared_ptr<Pool>& old) { return old.use_count() == 1; });
        if (pool != nullptr && pool.use_count() > 1)
            retired.push_back(std::move(pool));
        pool.reset();
        if (count > 0)
            pool = std::make_shared<Pool>(count, std::forward<Make>(make));
    }

    /** Objects in the shared state's pool. */
    [[nodiscard]] std::size_t GetReservedCount() const noexcept { return pool == nullptr ? 0 : pool->GetSize(); }

    /** For the CloneInto of a state whose voice copies borrow, called on the shared state's
        object: lends a free object of the pool to the copy that make() places in the voice's
        arena (a State*, or nullptr when the arena has no room), whose member it becomes. nullptr,
        taking nothing, when none is free or make() fails: the voice then renders with the
        shared state. The copy's member must start empty (its copy constructor leaves it). */
    template <class State, class Make>
    [[nodiscard]] State* LendTo(Make&& make, VoiceDsp State::*member) const noexcept
    {
        if (pool == nullptr)
            return nullptr;
        const std::uint32_t lent = pool->Take();
        if (lent == LockFreeIndexStack::none)
            return nullptr;
        State* const copy = make();
        if (copy == nullptr)
        {
            pool->Give(lent);
            return nullptr;
        }
        VoiceDsp& borrowed = copy->*member;
        borrowed.pool = pool;
        borrowed.index = lent;
        borrowed.dsp = pool->Get(lent);
        return copy;
    }

    /** Whether the object is borrowed from a pool (a voice copy's). */
    [[nodiscard]] bool IsBorrowed() const noexcept { return index != LockFreeIndexStack::none; }

private:
    void GiveBack() noexcept
    {
        if (index != LockFreeIndexStack::none)
            pool->Give(index);
    }

    std::unique_ptr<Dsp> own;  // the shared state's
    std::shared_ptr<Pool> pool; // the shared state's reserve, or where a copy's object came from
    std::vector<std::shared_ptr<Pool>> retired; // the shared state's replaced pools still lent out
    Dsp* dsp = nullptr;
    std::uint32_t index = LockFreeIndexStack::none;
};

} // namespace qel
