/*
 * Provides elements whose parameters reach their values in different ways. The descriptions go
 * into the shared ParameterRegistry once, and each ParameterElement looks them up in its
 * constructor and binds them to its own setters and getters. An access by id then ends in one of
 * these member functions, which works either on the state object it is handed or on the element
 * itself. Setter counters, public fields and direct access to both states let a test see where a
 * write arrived.
 */
#pragma once

// Small element types for the element-model tests: a plain element, and one with a parameter of
// every kind and binding form.

#include <array>
#include <atomic>
#include <memory>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::test
{

/** An element without parameters or states. */
class PlainElement : public Element
{
public:
    // Takes the name first and the type second, the reverse of the Element constructor, so that
    // tests can leave the type out.
    explicit PlainElement(const String& name, const String& type = "Plain") : Element(type, name) {}
};

[[nodiscard]] inline std::unique_ptr<PlainElement> MakePlain(const String& name, const String& type = "Plain")
{
    return std::make_unique<PlainElement>(name, type);
}

// Values that exist once per state object: writing to one state leaves the copies in the others as
// they were.
struct ParameterElementState : ElementState
{
    using ElementState::ElementState;

    // Passes the concrete type on, so the copy placed in the arena is a whole
    // ParameterElementState with the fields below and not just the base part.
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float gain = 0.0f;
    float quiet = 0.0f;
    int mode = 0;
    bool on = false;
    String label;
    // Four by four, though a single cell, row 2 and column 3, is bound to a parameter.
    std::array<std::array<float, 4>, 4> cells {};
};

/** The ids of ParameterElement's descriptions, registered once per test program. */
struct ParameterElementIds
{
    std::uint32_t gain;        // float 0..1, modulatable, saved
    std::uint32_t mode;        // int 0..4, modulatable, saved
    std::uint32_t on;          // bool, modulatable, saved
    std::uint32_t label;       // String, saved
    std::uint32_t level;       // float, element-level (0x10), saved
    std::uint32_t reported;    // float, read-only (0x08): the getter answers, no setter
    std::uint32_t cell;        // float, bound with two index arguments (row 2, column 3)
    std::uint32_t quiet;       // float, not saved (0x40 clear), not modulatable
    std::uint32_t extra;       // float, not bound by the constructor (added later)

    static const ParameterElementIds& Get()
    {
        // A function-local static is initialised once, on the first call, even if several threads
        // arrive together. So all elements share the same ids, and no description is registered
        // twice. The lambda, called on the spot, fills the fields one by one while the result
        // stays const.
        static const ParameterElementIds ids = [] {
            ParameterRegistry& r = ParameterRegistry::GetInstance();
            ParameterElementIds i {};
            i.gain = r.RegisterFloat(ParameterDescription<float>("Gain", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                                                 ParameterAccess::ReadWrite, ParameterScope::State, 0.5f));
            i.mode = r.RegisterInt(ParameterDescription<int>("Mode", 0, 0, 4, ParameterUnit::Generic));
            i.on = r.RegisterBool(ParameterDescription<bool>("On", false));
            i.label = r.RegisterString(ParameterDescription<String>("Label", "none"));
            i.level = r.RegisterFloat(ParameterDescription<float>("Level", 0.0f, 10.0f, ParameterUnit::Generic, 0,
                                                                  nullptr, ParameterAccess::ReadWrite,
                                                                  ParameterScope::Element, 1.0f));
            i.reported = r.RegisterFloat(ParameterDescription<float>("Reported", 1.0f, 0.0f, ParameterUnit::Generic, 0,
                                                                     nullptr, ParameterAccess::ReadOnly,
                                                                     ParameterScope::Element, 0.0f));
            i.cell = r.RegisterFloat(ParameterDescription<float>("Cell_2_3", 0.0f, 1.0f, ParameterUnit::Generic, 0,
                                                                 nullptr, ParameterAccess::ReadWrite,
                                                                 ParameterScope::State, 0.0f));
            // Built as a named object, unlike the others, because its flags have to be cleared
            // before the registry receives it.
            ParameterDescription<float> quiet("Quiet", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                              ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
            quiet.SetFlag(ParameterFlags::Saved | ParameterFlags::Modulatable, false);
            i.quiet = r.RegisterFloat(quiet);
            i.extra = r.RegisterFloat(ParameterDescription<float>("Extra", 0.0f, 1.0f, ParameterUnit::Generic, 0,
                                                                  nullptr, ParameterAccess::ReadWrite,
                                                                  ParameterScope::State, 0.0f));
            return i;
        }();
        return ids;
    }
};

/** An element with one parameter of each kind and binding form; it counts setter calls. */
class ParameterElement : public Element
{
public:
    explicit ParameterElement(const String& name = "Params", const String& type = "ParamTest") : Element(type, name)
    {
        // Both states must be of this type: Template() and Shared() cast to it without a check,
        // and the bound setters and getters expect it. They are in place before any parameter is
        // added.
        SetStates(std::make_unique<ParameterElementState>(*this), std::make_unique<ParameterElementState>(*this));

        // Get() comes first because it registers the descriptions on first use; the lookups below
        // dereference their results without a null check.
        const ParameterElementIds& ids = ParameterElementIds::Get();
        const ParameterRegistry& r = ParameterRegistry::GetInstance();

        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.gain), *this, &ParameterElement::SetGain,
                                           &ParameterElement::GetGain));
        // SetLevel and GetLevel take no state argument, so this value belongs to the element and
        // is the same for every state.
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.level), *this, &ParameterElement::SetLevel,
                                           &ParameterElement::GetLevel));
        // The null setter makes the parameter read-only: the getter answers, and there is no
        // function a write could go to.
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.reported), *this, nullptr, &ParameterElement::GetReported));
        // The trailing 2 and 3 are stored with the binding and handed to the functions as row and
        // column, so a write of 0.5 becomes SetCell(state, 2, 3, 0.5) and lands in cells[2][3].
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.cell), *this, &ParameterElement::SetCell,
                                           &ParameterElement::GetCell, 2, 3));
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.quiet), *this, &ParameterElement::SetQuiet,
                                           &ParameterElement::GetQuiet));
        ParameterInfoList<bool> bools;
        // This pair takes the state by pointer where the others take a reference, which covers the
        // second signature a binding accepts.
        bools.push_back(MakeParameterInfo(*r.FindBool(ids.on), *this, &ParameterElement::SetOn, &ParameterElement::GetOn));
        ParameterInfoList<int> ints;
        ints.push_back(MakeParameterInfo(*r.FindInt(ids.mode), *this, &ParameterElement::SetMode,
                                         &ParameterElement::GetMode));
        ParameterInfoList<String> strings;
        strings.push_back(MakeParameterInfo(*r.FindString(ids.label), *this, &ParameterElement::SetLabel,
                                            &ParameterElement::GetLabel));

        // The lists are moved from and must not be used afterwards. Extra is in none of them, so a
        // test can add it to a finished element.
        AddParameters(type, std::move(floats), std::move(bools), std::move(ints), std::move(strings));
    }

    ParameterElementState& Template() const { return static_cast<ParameterElementState&>(*GetTemplateState()); }
    ParameterElementState& Shared() const { return static_cast<ParameterElementState&>(*GetSharedState()); }

    void SetGain(ParameterElementState& s, float v)
    {
        s.gain = v;
        // Atomic, so the count stays exact when several threads set the gain. Relaxed order is
        // enough for a plain tally, but it does not order the write to s.gain for other threads.
        gainSetterCalls.fetch_add(1, std::memory_order_relaxed);
    }
    float GetGain(const ParameterElementState& s) const { return s.gain; }
    void SetQuiet(ParameterElementState& s, float v) { s.quiet = v; }
    float GetQuiet(const ParameterElementState& s) const { return s.quiet; }
    void SetMode(ParameterElementState& s, int v) { s.mode = v; }
    int GetMode(const ParameterElementState& s) const { return s.mode; }
    void SetOn(ParameterElementState* s, bool v) { s->on = v; }
    bool GetOn(const ParameterElementState* s) const { return s->on; }
    void SetLabel(ParameterElementState& s, const String& v) { s.label = v; }
    String GetLabel(const ParameterElementState& s) const { return s.label; }
    // Writes to the element, with no state involved. The counter is a plain int, so calls must not
    // overlap between threads, unlike the gain counter.
    void SetLevel(float v)
    {
        level = v;
        ++levelSetterCalls;
    }
    float GetLevel() const { return level; }
    float GetReported() const { return reported; }
    // The indices are not checked: both must be below 4, which the bound pair 2 and 3 satisfies.
    void SetCell(ParameterElementState& s, std::uint16_t row, std::uint16_t column, float v) { s.cells[row][column] = v; }
    float GetCell(const ParameterElementState& s, std::uint16_t row, std::uint16_t column) const
    {
        return s.cells[row][column];
    }

    std::atomic<int> gainSetterCalls { 0 };
    int levelSetterCalls = 0;
    float level = 1.0f;
    // Has no setter, so a test that wants another answer from the parameter assigns this field
    // directly.
    float reported = 7.5f;
};

} // namespace qel::test
