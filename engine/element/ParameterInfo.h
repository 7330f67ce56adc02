#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/parameters/ParameterDescription.h"
#include "foundation/String.h"

namespace qel
{

class ElementParamEnvelope;

/** An element's handle on one of its parameters, independent of the value kind.

    Ties the registered description to the element: where a deferred write waits (a pending
    value and an atomic pending flag), which holder feeds the parameter's modulation, and how the
    value is written and read (a setter and a getter, with 0 to 3 fixed 16-bit index arguments
    for families of like parameters: steps, bands, matrix cells).

    Records are owned by their element's parameter list and never copied.

    Thread safety: the pending value and flag are written by any thread (deferred sets) and
    taken by the audio thread; everything else is used under the tree lock.
*/
class ParameterInfoBase
{
public:
    using IndexArguments = std::array<std::uint16_t, 3>;

    virtual ~ParameterInfoBase() = default;

    ParameterInfoBase(const ParameterInfoBase&) = delete;
    ParameterInfoBase& operator=(const ParameterInfoBase&) = delete;

    /** The parameter's modulation holder; nullptr when it is not modulatable. */
    [[nodiscard]] ElementParamEnvelope* GetEnvelope() const noexcept { return envelope; }
    void SetEnvelope(ElementParamEnvelope* holder) noexcept { envelope = holder; }

    [[nodiscard]] const ParameterDescriptionBase& GetDescription() const noexcept { return description; }

    /** The description's kind bits: 0 float, 1 int, 2 bool, 3 String. */
    [[nodiscard]] int GetKind() const noexcept { return GetFlags() & ParameterFlags::KindMask; }

    [[nodiscard]] std::uint16_t GetFlags() const noexcept { return description.GetFlags(); }
    [[nodiscard]] std::uint32_t GetId() const noexcept { return description.GetId(); }
    [[nodiscard]] const String& GetName() const noexcept { return description.GetName(); }

    /** True for a modulatable parameter that is not read-only: it gets a holder. */
    [[nodiscard]] bool NeedsEnvelope() const noexcept { return description.NeedsModulationEnvelope(); }

    /** A deferred value waits. Any thread (acquire). */
    [[nodiscard]] bool HasPendingValue() const noexcept { return pending.load(std::memory_order_acquire); }

    /** Drops a waiting deferred value. Any thread (release). */
    void ClearPendingValue() noexcept { pending.store(false, std::memory_order_release); }

    /** Clears the pending flag, then writes the pending value into the state through the setter.
        Audio thread; no allocation. */
    virtual void ApplyPendingValue(Element& element, ElementState* state) noexcept = 0;

    /** Writes the parameter's current value (a pending value while one waits, else the template
        state's) into the state through the setter. Thread of the state's user; no allocation. */
    virtual void CopyValueInto(Element& element, ElementState* state) const noexcept = 0;

    /** Number of index arguments the accessors take (0 to 3); above 3 the accessors are not
        called at all. */
    [[nodiscard]] std::uint8_t GetBindingKind() const noexcept { return bindingKind; }
    [[nodiscard]] const IndexArguments& GetIndexArguments() const noexcept { return indices; }

protected:
    ParameterInfoBase(const ParameterDescriptionBase& d, std::uint8_t kind, IndexArguments ix) noexcept
        : description(d), bindingKind(kind), indices(ix)
    {
    }

    void RaisePendingFlag() noexcept { pending.store(true, std::memory_order_release); }

    /** Takes the pending flag: true when it was up. */
    bool TakePendingFlag() noexcept { return pending.exchange(false, std::memory_order_acq_rel); }

private:
    const ParameterDescriptionBase& description; // owned by the registry for the whole run
    ElementParamEnvelope* envelope = nullptr;    // a child of the element, not owned here
    std::atomic<bool> pending { false };
    const std::uint8_t bindingKind;
    const IndexArguments indices;
};

namespace detail
{
// Float, int and bool pending values are plain atomics.
template <typename T>
class PendingSlot
{
public:
    void Store(T value) noexcept { slot.store(value, std::memory_order_release); }
    [[nodiscard]] T Load() const noexcept { return slot.load(std::memory_order_acquire); }

private:
    std::atomic<T> slot {};
    static_assert(std::atomic<T>::is_always_lock_free);
};

// A String handle cannot be stored atomically, so a tiny spin lock guards the assignment and the
// copy. Both are short (a pointer swap and a reference count), so the audio thread never waits
// long; the writer releases the old buffer after letting go of the lock.
template <>
class PendingSlot<String>
{
public:
    void Store(const String& value) noexcept
    {
        String previous;
        Lock();
        if (! slot.SharesBufferWith(value))
        {
            previous = std::move(slot);
            slot = value;
        }
        Unlock();
    }

    [[nodiscard]] String Load() const noexcept
    {
        Lock();
        String copy = slot;
        Unlock();
        return copy;
    }

private:
    void Lock() const noexcept
    {
        while (busy.test_and_set(std::memory_order_acquire))
        {
        }
    }

    void Unlock() const noexcept { busy.clear(std::memory_order_release); }

    String slot;
    mutable std::atomic_flag busy;
};
} // namespace detail

/** One element's binding of one registered description of value type T (float, int, bool or
    String).

    The accessors are type-erased: the setter receives the state (null for element-level
    parameters, flag 0x10), the index arguments and the value; the getter the state (null for
    element-level and read-only parameters, flag 0x08) and the index arguments. MakeParameterInfo
    builds them from member functions of the element.
*/
template <typename T>
class ParameterInfo final : public ParameterInfoBase
{
public:
    using ValueType = T;
    using Argument = std::conditional_t<std::is_same_v<T, String>, const String&, T>;
    using Setter = std::function<void(ElementState* state, const IndexArguments& indices, Argument value)>;
    using Getter = std::function<T(const ElementState* state, const IndexArguments& indices)>;

    /** A setter may be empty (read-only parameter); an empty getter reads T{}. bindingKind is the
        number of index arguments the accessors expect. Message thread, may allocate. */
    ParameterInfo(const ParameterDescription<T>& d, Setter s, Getter g, std::uint8_t bindingKind = 0,
                  IndexArguments indices = {})
        : ParameterInfoBase(d, bindingKind, indices), typedDescription(d), setter(std::move(s)), getter(std::move(g))
    {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool>
                      || std::is_same_v<T, String>);
    }

    [[nodiscard]] const ParameterDescription<T>& GetTypedDescription() const noexcept { return typedDescription; }

    /** Writes value through the setter: into state, or into the element itself for element-level
        parameters. No clamping. Thread of the caller (audio thread for states being rendered). */
    void SetValue(Element& element, ElementState* state, Argument value) const
    {
        (void) element; // the setter is bound to its object already
        if (! setter || GetBindingKind() > 3)
            return;

        const bool elementLevel = (GetFlags() & ParameterFlags::ElementLevel) != 0;
        if (! elementLevel && state == nullptr)
            return;

        setter(elementLevel ? nullptr : state, GetIndexArguments(), value);
    }

    /** The String form of the state write. */
    void ApplyValue(Element& element, ElementState* state, const String& value) const
        requires std::is_same_v<T, String>
    {
        SetValue(element, state, value);
    }

    /** The getter's answer for a state (ignored for element-level parameters). */
    [[nodiscard]] T CallGetter(const ElementState* state) const
    {
        if (! getter || GetBindingKind() > 3)
            return T {};

        const bool stateless = (GetFlags() & (ParameterFlags::ElementLevel | ParameterFlags::ReadOnly)) != 0;
        if (! stateless && state == nullptr)
            return T {};

        return getter(stateless ? nullptr : state, GetIndexArguments());
    }

    /** The parameter's current value: the getter's for a read-only parameter; else the pending
        value while one waits, else the getter's for the element's voice-template state. */
    [[nodiscard]] T GetValue(const Element& element) const
    {
        if ((GetFlags() & ParameterFlags::ReadOnly) != 0)
            return CallGetter(nullptr);

        if (HasPendingValue())
            return pendingValue.Load();

        return CallGetter(element.GetTemplateState());
    }

    /** Stores a deferred value, then raises the pending flag. Any thread. */
    void StorePendingValue(Argument value) noexcept
    {
        pendingValue.Store(value);
        RaisePendingFlag();
    }

    void CopyValueInto(Element& element, ElementState* state) const noexcept override
    {
        SetValue(element, state, GetValue(element));
    }

    void ApplyPendingValue(Element& element, ElementState* state) noexcept override
    {
        if (! TakePendingFlag())
            return;

        const T value = pendingValue.Load();
        SetValue(element, state, value);
    }

private:
    const ParameterDescription<T>& typedDescription;
    Setter setter;
    Getter getter;
    detail::PendingSlot<T> pendingValue;
};

namespace detail
{
template <typename F>
struct MemberFunctionTraits;

template <typename R, typename C, typename... A>
struct MemberFunctionTraits<R (C::*)(A...)>
{
    using Result = R;
    using Class = C;
    using Arguments = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <typename R, typename C, typename... A>
struct MemberFunctionTraits<R (C::*)(A...) const> : MemberFunctionTraits<R (C::*)(A...)>
{
};

template <typename R, typename C, typename... A>
struct MemberFunctionTraits<R (C::*)(A...) noexcept> : MemberFunctionTraits<R (C::*)(A...)>
{
};

template <typename R, typename C, typename... A>
struct MemberFunctionTraits<R (C::*)(A...) const noexcept> : MemberFunctionTraits<R (C::*)(A...)>
{
};

// The state type a member function takes first (State& or State*), stripped of const.
template <typename Argument>
using StateOf = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<Argument>>>;

template <typename State, typename Argument>
decltype(auto) PassState(State* state)
{
    if constexpr (std::is_pointer_v<Argument>)
        return state;
    else
        return *state;
}

// One lasting copy of each member function pointer bound so far, by type. A pointer to it and the
// object make a binding of 16 bytes, which std::function keeps in itself; a binding holding the
// 16-byte member pointer would be 24 bytes and take a heap block for every setter and getter (the
// 16-layer piano's tens of thousands of parameters: about 2 MB). Message thread, may allocate;
// locked.
//
// The store is never destroyed (made on first use and left to the end of the process, still
// reachable from its static pointer, so leak checkers do not count it): a type's store is first
// used when the first element of that type binds, and an element made before that and destroyed by
// the exit handlers (a static plug-in, a host unloading the library after its last instance) reads
// its getters while it goes.
template <typename MemberFunction>
const MemberFunction* InternMemberFunction(MemberFunction function)
{
    struct Store
    {
        std::mutex lock;
        std::deque<MemberFunction> kept; // addresses stay as it grows
    };
    static Store* const store = new Store;
    const std::scoped_lock guard(store->lock);
    // Newest first: an element binds its parameters one after another, often with the same few.
    for (auto entry = store->kept.rbegin(); entry != store->kept.rend(); ++entry)
        if (*entry == function)
            return &*entry;
    return &store->kept.emplace_back(function);
}

template <typename T, typename Object, typename SetterFunction, std::size_t numIndices>
typename ParameterInfo<T>::Setter BindSetter(Object& object, SetterFunction setter)
{
    using Traits = MemberFunctionTraits<SetterFunction>;
    static_assert(Traits::arity == numIndices + 1 || Traits::arity == numIndices + 2,
                  "a setter takes [state,] the index arguments and the value");

    const SetterFunction* const interned = InternMemberFunction(setter);
    return [&object, interned](ElementState* state, const ParameterInfoBase::IndexArguments& ix,
                               typename ParameterInfo<T>::Argument value) {
        const SetterFunction function = *interned;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            if constexpr (Traits::arity == numIndices + 2)
            {
                using First = std::tuple_element_t<0, typename Traits::Arguments>;
                using State = StateOf<First>;
                static_assert(std::is_base_of_v<ElementState, State>, "the first argument is the state");
                if (state != nullptr)
                    (object.*function)(PassState<State, First>(static_cast<State*>(state)), ix[I]..., value);
            }
            else
            {
                (object.*function)(ix[I]..., value);
            }
        }(std::make_index_sequence<numIndices> {});
    };
}

template <typename T, typename Object, typename GetterFunction, std::size_t numIndices>
typename ParameterInfo<T>::Getter BindGetter(Object& object, GetterFunction getter)
{
    using Traits = MemberFunctionTraits<GetterFunction>;
    static_assert(Traits::arity == numIndices || Traits::arity == numIndices + 1,
                  "a getter takes [state and] the index arguments");

    const GetterFunction* const interned = InternMemberFunction(getter);
    return [&object, interned](const ElementState* state, const ParameterInfoBase::IndexArguments& ix) -> T {
        const GetterFunction function = *interned;
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> T {
            if constexpr (Traits::arity == numIndices + 1)
            {
                using First = std::tuple_element_t<0, typename Traits::Arguments>;
                using State = StateOf<First>;
                static_assert(std::is_base_of_v<ElementState, State>, "the first argument is the state");
                if (state == nullptr)
                    return T {};
                auto* typed = static_cast<State*>(const_cast<ElementState*>(state));
                return static_cast<T>((object.*function)(PassState<State, First>(typed), ix[I]...));
            }
            else
            {
                return static_cast<T>((object.*function)(ix[I]...));
            }
        }(std::make_index_sequence<numIndices> {});
    };
}
} // namespace detail

/** Binds a description to member functions of an element (or another object that lives as long
    as the record).

    The forms, with up to three index arguments i (passed as 16-bit values):
    - state-level: void Object::Set(State&, i..., T) and T Object::Get(const State&, i...) const,
      where State derives from ElementState (a pointer works as well as a reference);
    - element-level (flag 0x10) and read-only getters: void Object::Set(i..., T), T Object::Get(i...).
    Pass nullptr for an absent setter (read-only parameter). Message thread, may allocate.

    Example: MakeParameterInfo(*registry.FindFloat(gainId), *this, &Gain::SetGain, &Gain::GetGain);
*/
template <typename T, typename Object, typename SetterFunction, typename GetterFunction, typename... Index>
std::unique_ptr<ParameterInfo<T>> MakeParameterInfo(const ParameterDescription<T>& description, Object& object,
                                                    SetterFunction setter, GetterFunction getter, Index... indices)
{
    static_assert(sizeof...(Index) <= 3, "at most three index arguments");
    static_assert((std::is_integral_v<Index> && ...));

    typename ParameterInfo<T>::Setter boundSetter;
    if constexpr (! std::is_same_v<SetterFunction, std::nullptr_t>)
    {
        if (setter != nullptr)
            boundSetter = detail::BindSetter<T, Object, SetterFunction, sizeof...(Index)>(object, setter);
    }

    typename ParameterInfo<T>::Getter boundGetter;
    if constexpr (! std::is_same_v<GetterFunction, std::nullptr_t>)
    {
        if (getter != nullptr)
            boundGetter = detail::BindGetter<T, Object, GetterFunction, sizeof...(Index)>(object, getter);
    }

    return std::make_unique<ParameterInfo<T>>(description, std::move(boundSetter), std::move(boundGetter),
                                              static_cast<std::uint8_t>(sizeof...(Index)),
                                              ParameterInfoBase::IndexArguments { static_cast<std::uint16_t>(indices)... });
}

} // namespace qel
