#pragma once

#include "effects/modulation/ElementLite.h"

#include <cassert>
#include <vector>

namespace qel
{

/** The twelve indexed parameter operations of a light processor, from three tables of entries
    that bind a member of the model and a handler called when the value changes. Setting a
    value equal to the stored one calls nothing; an index outside a table does nothing (and is
    asserted). Threads: the model's own. */
template <typename Model> class ElementDispatcher : public ElementLite
{
public:
    template <typename Value> struct ParamEntry
    {
        LiteParameterInfo info;
        Value* value = nullptr; // a member of the owner (the model is not copyable)
        void (Model::*changed)(int index, Value value) noexcept = nullptr;
    };

    [[nodiscard]] int GetFloatParameterCount() const noexcept override { return Count(floats); }
    [[nodiscard]] LiteParameterInfo GetFloatParameterInfo(int index) const noexcept override { return Info(floats, index); }
    [[nodiscard]] float GetFloatParameter(int index) const noexcept override { return Get(floats, index); }
    void SetFloatParameter(int index, float value) noexcept override { Set(floats, index, value); }
    [[nodiscard]] int GetBoolParameterCount() const noexcept override { return Count(bools); }
    [[nodiscard]] LiteParameterInfo GetBoolParameterInfo(int index) const noexcept override { return Info(bools, index); }
    [[nodiscard]] bool GetBoolParameter(int index) const noexcept override { return Get(bools, index); }
    void SetBoolParameter(int index, bool value) noexcept override { Set(bools, index, value); }
    [[nodiscard]] int GetIntParameterCount() const noexcept override { return Count(ints); }
    [[nodiscard]] LiteParameterInfo GetIntParameterInfo(int index) const noexcept override { return Info(ints, index); }
    [[nodiscard]] int GetIntParameter(int index) const noexcept override { return Get(ints, index); }
    void SetIntParameter(int index, int value) noexcept override { Set(ints, index, value); }

protected:
    using ElementLite::ElementLite;

    /** Construction: the object whose members the entries bind. */
    void SetOwner(Model* model) noexcept { owner = model; }

    /** Calls every entry's handler once with its value, floats, then bools, then ints. */
    void SynchroniseAll() noexcept
    {
        SynchroniseTable(floats);
        SynchroniseTable(bools);
        SynchroniseTable(ints);
    }

    std::vector<ParamEntry<float>> floats;
    std::vector<ParamEntry<bool>> bools;
    std::vector<ParamEntry<int>> ints;

private:
    template <typename Value> static int Count(const std::vector<ParamEntry<Value>>& table) noexcept
    {
        return static_cast<int>(table.size());
    }

    template <typename Value> static bool Inside(const std::vector<ParamEntry<Value>>& table, int index) noexcept
    {
        const bool inside = index >= 0 && static_cast<std::size_t>(index) < table.size();
        assert(inside);
        return inside;
    }

    template <typename Value>
    static LiteParameterInfo Info(const std::vector<ParamEntry<Value>>& table, int index) noexcept
    {
        return Inside(table, index) ? table[static_cast<std::size_t>(index)].info : LiteParameterInfo{};
    }

    template <typename Value> Value Get(const std::vector<ParamEntry<Value>>& table, int index) const noexcept
    {
        return Inside(table, index) ? *table[static_cast<std::size_t>(index)].value : Value{};
    }

    template <typename Value> void Set(const std::vector<ParamEntry<Value>>& table, int index, Value value) noexcept
    {
        if (! Inside(table, index))
            return;
        const auto& entry = table[static_cast<std::size_t>(index)];
        if (*entry.value == value)
            return;
        *entry.value = value;
        if (entry.changed != nullptr)
            (owner->*entry.changed)(index, value);
    }

    template <typename Value> void SynchroniseTable(const std::vector<ParamEntry<Value>>& table) noexcept
    {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].changed != nullptr)
                (owner->*table[i].changed)(static_cast<int>(i), *table[i].value);
    }

    Model* owner = nullptr;
};

} // namespace qel
