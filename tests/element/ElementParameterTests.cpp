/*
 * Checks how an element's parameters are registered, bound to getters and setters, read, written,
 * announced to listeners and mirrored in their modulation holders. Most tests build a fresh
 * ParameterElement and compare its template state, its shared state, its count of setter calls and
 * its change counter after a write. An immediate write goes straight to the setters, while a
 * deferred one waits in the parameter's record until ApplyPendingParameters hands it to the state
 * it is given. A holder is a child element named after its parameter with a leading '>', and its
 * states keep the raw value beside the normalised one. The parameter registry is shared by the
 * whole process, so ids stay the same from test to test while the elements do not.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "TestElements.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "foundation/AsyncSignalChannel.h"

namespace qel::test
{
namespace
{

const ParameterElementIds& ParamElementIds()
{
    return ParameterElementIds::Get();
}

// Keeps the order of the child list, so a comparison with the result checks the sorting of the
// children as well as which ones exist.
std::vector<std::string> ChildNames(const Element& e)
{
    std::vector<std::string> names;
    for (const ElementPtr& child : e.GetChildList())
        names.push_back(child->GetName().ToStdString());
    return names;
}

//==================================================================================================
// The element model's own names

TEST(ElementParameterIds, OwnNamesAreRegisteredWithTheirFlags)
{
    const ElementParameterIds& ids = ElementParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    const auto* displayType = registry.FindString(ids.displayType);
    ASSERT_NE(displayType, nullptr);
    EXPECT_EQ(displayType->GetName(), "DisplayType");
    EXPECT_EQ(displayType->GetDefault(), "Element");
    // The mask leaves bit 0x20 out of the comparison. Of the bits it keeps, 0x100, 0x40 and 0x04
    // must be clear, since the expected value is 0x9B.
    EXPECT_EQ(displayType->GetFlags() & 0x1DF, 0x80 | 0x08 | 0x10 | 3); // not saved, not modulatable

    const auto* memorySize = registry.FindFloat(ids.memorySize);
    ASSERT_NE(memorySize, nullptr);
    EXPECT_EQ(memorySize->GetName(), "MemorySize");
    // A minimum above the maximum declares a float without a range, as "Offset" does further down.
    EXPECT_EQ(memorySize->GetMin(), 1.0f);
    EXPECT_EQ(memorySize->GetMax(), 0.0f);
    EXPECT_EQ(memorySize->GetUnit(), ParameterUnit::Megabyte);
    // Bits 0x80 and 0x20 are masked out here, so this line says nothing about them. The remaining
    // bits must come to exactly 0x18.
    EXPECT_EQ(memorySize->GetFlags() & 0x15F, 0x08 | 0x10);

    const auto* bypass = registry.FindBool(ids.bypass);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->GetName(), "Bypass");
    EXPECT_FALSE(bypass->GetDefault());
    EXPECT_TRUE(bypass->HasFlag(ParameterFlags::Saved | ParameterFlags::Modulatable));

    // The ids follow one another in the order of registration. The generic ids are checked for the
    // same property because GenericElement::MapParameterId finds its entry by subtracting the base
    // id.
    EXPECT_EQ(ids.memorySize, ids.displayType + 1);
    EXPECT_EQ(ids.bypass, ids.memorySize + 1);
    for (std::size_t k = 0; k < ElementParameterIds::numGenericParameters; ++k)
    {
        EXPECT_EQ(ids.generic[k], ids.GenericBase() + k);
        // A generic id has a name but no value type, so one element can map it to a float and
        // another to an int or a String.
        EXPECT_EQ(registry.GetKind(ids.generic[k]), ParameterKind::NameOnly);
    }
    EXPECT_EQ(registry.GetName(ids.generic[0]), "Param0");
    EXPECT_EQ(registry.GetName(ids.generic[127]), "Param127");
}

//==================================================================================================
// Binding

TEST(ElementParameterBinding, RecordsAreSortedByIdAndModulatableOnesGetHolders)
{
    const ParameterElement e;

    // The eight are gain, level, reported, quiet, mode, on, label and cell. The id "extra" is
    // registered but not bound here, which lets other tests use it as a missing id or bind it
    // later.
    ASSERT_EQ(e.GetNumParameters(), 8u);
    for (std::size_t i = 1; i < e.GetNumParameters(); ++i)
        EXPECT_LT(e.GetParameterEntry(i - 1).id, e.GetParameterEntry(i).id);

    // Entries are addressed by their position in id order, not by the order of binding or by name.
    // The kind is 0 for a float and 3 for a String.
    const Element::ParameterEntry first = e.GetParameterEntry(0);
    EXPECT_EQ(first.name, "Gain");
    EXPECT_EQ(first.id, ParamElementIds().gain);
    EXPECT_EQ(first.kind, 0);
    EXPECT_EQ(e.GetParameterEntry(3).name, "Label");
    EXPECT_EQ(e.GetParameterEntry(3).kind, 3);

    // Float, int and bool parameters that are modulatable and not read-only; never String.
    EXPECT_EQ(ChildNames(e), (std::vector<std::string> { ">Cell_2_3", ">Gain", ">Mode", ">On" }));
    // The children above are in name order, so the holder of "Cell_2_3" comes before that of
    // "Gain" although gain has the lower id. Looking a holder up by id must not depend on that
    // order.
    for (const std::uint32_t id : { ParamElementIds().gain, ParamElementIds().mode, ParamElementIds().on, ParamElementIds().cell })
    {
        ElementParamEnvelope* holder = e.GetParameterEnvelope(id);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->GetTypeName(), "ElementParamEnvelope");
        EXPECT_EQ(holder->GetParent(), &e);
        EXPECT_EQ(holder->GetParameterId(), id);
        // The record and the element must lead to the same holder, or a write through one would
        // refresh a different object from the one modulation uses.
        EXPECT_EQ(e.FindParameterInfo(id)->GetEnvelope(), holder);
    }
    for (const std::uint32_t id : { ParamElementIds().level, ParamElementIds().reported, ParamElementIds().quiet, ParamElementIds().label })
        EXPECT_EQ(e.GetParameterEnvelope(id), nullptr);

    // Adding the holders as children marked the new element modified.
    EXPECT_TRUE(e.IsModified());
}

// Binds the element model's own "Bypass" parameter instead of a test parameter. The value is kept
// in the "on" field of the borrowed state, as only the holder's place among the children matters.
class BypassElement : public Element
{
public:
    BypassElement() : Element("BypassTest", "b")
    {
        SetStates(std::make_unique<ParameterElementState>(*this), std::make_unique<ParameterElementState>(*this));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindBool(ElementParameterIds::Get().bypass),
                                          *this, &BypassElement::SetBypass, &BypassElement::GetBypass));
        // The empty braces are the float list, which comes before the bool list.
        AddParameters("BypassTest", {}, std::move(bools));
    }
    void SetBypass(ParameterElementState& s, bool v) { s.on = v; }
    bool GetBypass(const ParameterElementState& s) const { return s.on; }
};

// '>' is 0x3E in ASCII and 'A' is 0x41, so a plain comparison of names puts holders before
// children whose names begin with a letter.
TEST(ElementParameterBinding, BypassHolderSortsBeforeLetters)
{
    BypassElement e;
    e.AddChild(MakePlain("Alpha"));
    e.AddChild(MakePlain("beta"));
    EXPECT_EQ(ChildNames(e), (std::vector<std::string> { ">Bypass", "Alpha", "beta" }));
}

TEST(ElementParameterBinding, DescendingRecordsComeOutAscending)
{
    struct Descending : Element
    {
        Descending() : Element("Descending", "d")
        {
            SetStates(std::make_unique<ParameterElementState>(*this), nullptr);
            const ParameterRegistry& r = ParameterRegistry::GetInstance();
            ParameterInfoList<float> floats;
            // The ids are listed from highest to lowest, so the ascending order expected below can
            // come only from AddParameters. All three records share one setter and getter because
            // the test looks at nothing but their ids.
            for (const std::uint32_t id : { ParamElementIds().quiet, ParamElementIds().cell, ParamElementIds().gain })
                floats.push_back(MakeParameterInfo(*r.FindFloat(id), *this, &Descending::Set, &Descending::Get));
            AddParameters("Descending", std::move(floats));
        }
        void Set(ParameterElementState& s, float v) { s.gain = v; }
        float Get(const ParameterElementState& s) const { return s.gain; }
    };

    const Descending e;
    ASSERT_EQ(e.GetNumParameters(), 3u);
    EXPECT_EQ(e.GetParameterEntry(0).id, ParamElementIds().gain);
    EXPECT_EQ(e.GetParameterEntry(1).id, ParamElementIds().cell);
    EXPECT_EQ(e.GetParameterEntry(2).id, ParamElementIds().quiet);
}

// The null sits between two valid float records, which shows where merging stops: "Gain" before it
// is bound and the quiet parameter after it is not.
TEST(ElementParameterBinding, NullRecordIsRefusedAndEarlierRecordsStay)
{
    struct WithNull : Element
    {
        WithNull() : Element("WithNull", "n")
        {
            SetStates(std::make_unique<ParameterElementState>(*this), nullptr);
            const ParameterRegistry& r = ParameterRegistry::GetInstance();
            ParameterInfoList<bool> bools;
            bools.push_back(MakeParameterInfo(*r.FindBool(ParamElementIds().on), *this, &WithNull::SetOn, &WithNull::GetOn));
            ParameterInfoList<float> floats;
            floats.push_back(MakeParameterInfo(*r.FindFloat(ParamElementIds().gain), *this, &WithNull::Set, &WithNull::Get));
            floats.push_back(nullptr);
            floats.push_back(MakeParameterInfo(*r.FindFloat(ParamElementIds().quiet), *this, &WithNull::Set, &WithNull::Get));
            // The exception is caught inside the constructor. If it escaped, the object would
            // never come into being and the records bound before the null could not be examined.
            try
            {
                AddParameters("WithNull", std::move(floats), std::move(bools));
            }
            catch (const std::invalid_argument& error)
            {
                message = error.what();
            }
        }
        void Set(ParameterElementState& s, float v) { s.gain = v; }
        float Get(const ParameterElementState& s) const { return s.gain; }
        void SetOn(ParameterElementState& s, bool v) { s.on = v; }
        bool GetOn(const ParameterElementState& s) const { return s.on; }
        std::string message;
    };

    const WithNull e;
    // The text is compared in full, so rewording the exception message breaks this test.
    EXPECT_EQ(e.message, "Null pointer in 'push_back()'");
    EXPECT_EQ(e.GetNumParameters(), 2u); // the bool list merges first, then "Gain"
    EXPECT_NE(e.FindParameterInfo(ParamElementIds().on), nullptr);
    EXPECT_NE(e.FindParameterInfo(ParamElementIds().gain), nullptr);
    EXPECT_EQ(e.FindParameterInfo(ParamElementIds().quiet), nullptr);
}

// A holder made after Prepare has missed that call, so adding the record must pass the owner's
// block size and sample rate on to it. Otherwise it would stay unprepared inside an element that
// is already prepared.
TEST(ElementParameterBinding, RecordAddedToAPreparedElementGetsAPreparedHolder)
{
    ParameterElement e;
    e.Prepare(128, 96000.0f);

    e.AddFloatParameterInfo(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(ParamElementIds().extra), e,
                                              &ParameterElement::SetQuiet, &ParameterElement::GetQuiet));

    ElementParamEnvelope* holder = e.GetParameterEnvelope(ParamElementIds().extra);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetName(), ">Extra");
    EXPECT_TRUE(holder->IsPrepared());
    EXPECT_EQ(holder->GetBlockSize(), 128);
    EXPECT_EQ(holder->GetSampleRate(), 96000.0f);
    EXPECT_EQ(e.GetEnvelopeList().back(), holder);
    // The eight parameters of the constructor and the one added above.
    EXPECT_EQ(e.GetNumParameters(), 9u);
}

TEST(ElementParameterBinding, RemoveParameterInfoTakesTheHolderAlong)
{
    ParameterElement e;
    const std::size_t children = e.GetChildList().size();
    // The shared_ptr from shared_from_this is a temporary that ends with this statement, so the
    // weak_ptr keeps nothing alive. It expires only when the element has let go of its last
    // reference to the holder.
    const std::weak_ptr<Element> holder = e.GetParameterEnvelope(ParamElementIds().gain)->shared_from_this();

    e.RemoveParameterInfo(ParamElementIds().gain);

    EXPECT_EQ(e.FindParameterInfo(ParamElementIds().gain), nullptr);
    EXPECT_TRUE(holder.expired());
    EXPECT_EQ(e.GetChildList().size(), children - 1);
    // Four holders less the one for gain. The parameter count falls from eight to seven in the
    // same call.
    EXPECT_EQ(e.GetEnvelopeList().size(), 3u);
    EXPECT_EQ(e.GetNumParameters(), 7u);

    e.RemoveParameterInfo(ParamElementIds().extra); // not bound: nothing happens
    EXPECT_EQ(e.GetNumParameters(), 7u);
}

// An element made before its getters are first bound, and destroyed by the exit handlers (a
// static plug-in), still reads them as it goes: what its bindings point at is never freed.
TEST(ElementParameterBindingDeathTest, AnElementDestroyedAtExitReadsItsGetters)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no binding made before this
    // Reads one float, one int and one String while the static objects are being destroyed, before
    // it releases the element. The result is kept in a local so that the element's own destructor
    // still runs when a value was wrong, and a crash there is seen too.
    struct Holder
    {
        std::unique_ptr<ParameterElement> element;
        ~Holder()
        {
            const ParameterElementIds& ids = ParamElementIds();
            const bool read = element->GetFloatParameter(ids.gain) == 0.25f && element->GetIntParameter(ids.mode) == 3
                           && element->GetStringParameter(ids.label) == "kept";
            element.reset();
            // std::_Exit ends the process at once. This destructor already runs inside std::exit,
            // and calling std::exit a second time from there is undefined.
            if (! read)
                std::_Exit(3);
        }
    };
    // The child leaves through std::exit, which runs the destructors of static objects. Code 0
    // therefore means that Holder read the expected values and the element went away without a
    // crash. A wrong value gives code 3, and a crash ends the child by a signal, which does not
    // match either.
    EXPECT_EXIT(
        {
            (void) ParamElementIds(); // the registry is made before the holder, so outlives it
            static Holder holder;
            holder.element = std::make_unique<ParameterElement>();
            holder.element->SetFloatParameter(ParamElementIds().gain, 0.25f);
            holder.element->SetIntParameter(ParamElementIds().mode, 3);
            holder.element->SetStringParameter(ParamElementIds().label, "kept");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

//==================================================================================================
// Access

TEST(ElementParameterAccess, ImmediateSetWritesBothStatesOrTheElementOnce)
{
    ParameterElement e;

    e.SetFloatParameter(ParamElementIds().gain, 0.25f);
    EXPECT_EQ(e.Template().gain, 0.25f);
    EXPECT_EQ(e.Shared().gain, 0.25f);
    // The setter runs once for the template state and once for the shared one.
    EXPECT_EQ(e.gainSetterCalls, 2);

    e.SetFloatParameter(ParamElementIds().level, 3.0f);
    EXPECT_EQ(e.level, 3.0f);
    // This value lives in the element itself and not in a state, so there is one place to write
    // and one call.
    EXPECT_EQ(e.levelSetterCalls, 1);
    EXPECT_EQ(e.GetFloatParameter(ParamElementIds().level), 3.0f);

    e.SetIntParameter(ParamElementIds().mode, 3);
    e.SetBoolParameter(ParamElementIds().on, true);
    e.SetStringParameter(ParamElementIds().label, "hello");
    e.SetFloatParameter(ParamElementIds().cell, 0.5f);
    EXPECT_EQ(e.Shared().mode, 3);
    EXPECT_TRUE(e.Shared().on);
    EXPECT_EQ(e.Shared().label, "hello");
    EXPECT_EQ(e.Template().cells[2][3], 0.5f); // bound with the indices 2 and 3
    EXPECT_EQ(e.Shared().cells[2][3], 0.5f);

    // No clamping.
    e.SetIntParameter(ParamElementIds().mode, 9);
    // Neither end is enforced: mode keeps 9 although its range ends at 4, and gain keeps -4. Code
    // that needs a value in range has to limit it itself.
    e.SetFloatParameter(ParamElementIds().gain, -4.0f);
    EXPECT_EQ(e.GetIntParameter(ParamElementIds().mode), 9);
    EXPECT_EQ(e.GetFloatParameter(ParamElementIds().gain), -4.0f);
}

TEST(ElementParameterAccess, ImmediateSetRefreshesTheHolderStates)
{
    ParameterElement e;
    e.SetIntParameter(ParamElementIds().mode, 3);

    const ElementParamEnvelope& holder = *e.GetParameterEnvelope(ParamElementIds().mode);
    for (const ElementParamEnvelopeState* s : { &holder.GetTemplateEnvelopeState(), &holder.GetSharedEnvelopeState() })
    {
        // lastValue holds the raw number and smoothedValue the normalised one. Mode runs from 0 to
        // 4, so 3 becomes 3 / 4 = 0.75.
        EXPECT_EQ(s->lastValue, 3.0f);
        EXPECT_EQ(s->smoothedValue, 0.75f);
    }
}

TEST(ElementParameterAccess, DeferredValueIsVisibleAtOnceAndAppliedAtBlockStart)
{
    ParameterElement e;
    e.SetFloatParameter(ParamElementIds().gain, 0.1f);
    // Taken after the immediate write, so the comparisons below count only what the deferred
    // writes cause.
    const int callsBefore = e.gainSetterCalls;
    const std::uint16_t counterBefore = e.GetChangeCounter();

    e.SetFloatParameterDeferred(ParamElementIds().gain, 0.6f, true);
    e.SetFloatParameterDeferred(ParamElementIds().gain, 0.7f, true); // last value wins

    // The getter of the element prefers the pending value, 0.7, while the state still holds 0.1. A
    // caller thus reads back what it has just set, even before the next block.
    EXPECT_EQ(e.GetFloatParameter(ParamElementIds().gain), 0.7f);
    EXPECT_EQ(e.Template().gain, 0.1f);
    EXPECT_EQ(e.gainSetterCalls, callsBefore);

    // Two deferred writes lead to one setter call, with the later value, on the one state passed
    // in.
    e.ApplyPendingParameters(*e.GetTemplateState());
    EXPECT_EQ(e.Template().gain, 0.7f);
    EXPECT_EQ(e.Shared().gain, 0.1f); // the shared state catches up elsewhere
    EXPECT_EQ(e.gainSetterCalls, callsBefore + 1);
    // The sum is an int, while the counter is 16 bits wide and wraps. Without the cast, a counter
    // that went from 65535 to 0 would be compared with 65536.
    EXPECT_EQ(e.GetChangeCounter(), static_cast<std::uint16_t>(counterBefore + 1));

    e.ApplyPendingParameters(*e.GetTemplateState()); // nothing changed since
    EXPECT_EQ(e.gainSetterCalls, callsBefore + 1);
    EXPECT_EQ(e.GetChangeCounter(), static_cast<std::uint16_t>(counterBefore + 1));
}

// Covers both ways to drop a pending value: a full immediate write for the label, and a deferred
// call with its last argument false for gain. A pending value that survived would overwrite the
// newer one at the next block.
TEST(ElementParameterAccess, ImmediateSetCancelsAPendingValue)
{
    ParameterElement e;
    e.SetStringParameterDeferred(ParamElementIds().label, "deferred", true);
    e.SetStringParameter(ParamElementIds().label, "now");
    e.SetFloatParameterDeferred(ParamElementIds().gain, 0.9f, true);
    e.SetFloatParameterDeferred(ParamElementIds().gain, 0.2f, false); // defer off: template only, cancels

    EXPECT_EQ(e.Template().gain, 0.2f);
    EXPECT_EQ(e.Shared().gain, 0.0f);
    const int calls = e.gainSetterCalls;
    const std::uint16_t counter = e.GetChangeCounter();

    // Nothing is pending, so no setter runs and both values stay as they are. The counter still
    // rises, by one in all, because the template was written directly since the last call.
    e.ApplyPendingParameters(*e.GetTemplateState());

    EXPECT_EQ(e.Template().label, "now");
    EXPECT_EQ(e.Template().gain, 0.2f);
    EXPECT_EQ(e.gainSetterCalls, calls);
    EXPECT_EQ(e.GetChangeCounter(), static_cast<std::uint16_t>(counter + 1));
}

// The value is in the template as soon as the call returns, and the record holds nothing pending.
// The next ApplyPendingParameters has only the change itself to record.
TEST(ElementParameterAccess, DeferredSetWithoutDeferRaisesOnlyTheChangeCounter)
{
    ParameterElement e;
    const std::uint16_t counter = e.GetChangeCounter();
    e.SetIntParameterDeferred(ParamElementIds().mode, 2, false);
    EXPECT_EQ(e.Template().mode, 2);
    EXPECT_FALSE(e.FindParameterInfo(ParamElementIds().mode)->HasPendingValue());

    e.ApplyPendingParameters(*e.GetTemplateState());
    EXPECT_EQ(e.GetChangeCounter(), static_cast<std::uint16_t>(counter + 1));
}

TEST(ElementParameterAccess, ReadOnlyParameterAlwaysAnswersItsGetter)
{
    ParameterElement e;
    EXPECT_EQ(e.GetFloatParameter(ParamElementIds().reported), 7.5f);

    e.SetFloatParameterDeferred(ParamElementIds().reported, 1.0f, true);
    e.SetFloatParameter(ParamElementIds().reported, 2.0f); // no setter: nothing written
    // The field is changed behind the element's back. Reading 8.5 afterwards shows that neither
    // the deferred 1.0 nor the immediate 2.0 was kept anywhere that could hide the getter's
    // answer.
    e.reported = 8.5f;
    EXPECT_EQ(e.GetFloatParameter(ParamElementIds().reported), 8.5f);
}

// A write must match the kind of the bound parameter. Gain is a float, so bool, int and String
// writes to it are dropped and not converted, and they leave no pending value behind.
TEST(ElementParameterAccess, MissingIdsAndWrongKindsHaveNoEffect)
{
    ParameterElement e;
    e.SetFloatParameter(ParamElementIds().gain, 0.3f);
    const int calls = e.gainSetterCalls;
    const std::uint32_t missing = ParamElementIds().extra;

    e.SetFloatParameter(missing, 1.0f);
    e.SetFloatParameterDeferred(missing, 1.0f, true);
    e.SetBoolParameter(ParamElementIds().gain, true);
    e.SetIntParameterDeferred(ParamElementIds().gain, 1, true);
    e.SetStringParameter(ParamElementIds().gain, "x");
    e.SetStringParameterDeferred(missing, "x", false);

    EXPECT_EQ(e.gainSetterCalls, calls);
    EXPECT_EQ(e.Template().gain, 0.3f);
    EXPECT_FALSE(e.FindParameterInfo(ParamElementIds().gain)->HasPendingValue());

    // Starts at -1 so that the 0 expected below must have been written by the call. The returned
    // 0.0 alone could not be told from a parameter whose value is zero.
    int status = -1;
    EXPECT_EQ(e.GetFloatParameter(missing, &status), 0.0f);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(e.GetBoolParameter(ParamElementIds().gain));
    EXPECT_EQ(e.GetIntParameter(ParamElementIds().gain), 0);
    EXPECT_TRUE(e.GetStringParameter(ParamElementIds().gain).IsEmpty());

    // The typed lookups return null for a parameter of another kind as well as for a missing one.
    EXPECT_EQ(e.GetBoolParameterInfo(ParamElementIds().gain), nullptr);
    EXPECT_EQ(e.GetFloatParameterInfo(missing), nullptr);
    EXPECT_NE(e.GetFloatParameterInfo(ParamElementIds().gain), nullptr);
    EXPECT_NE(e.GetStringParameterInfo(ParamElementIds().label), nullptr);
}

TEST(ElementParameterAccess, BindingKindAboveThreeMakesNoCall)
{
    ParameterElement e;
    // Declared before the record, whose two callbacks hold a reference to it.
    int calls = 0;
    const ParameterInfo<float> record(
        *ParameterRegistry::GetInstance().FindFloat(ParamElementIds().extra),
        [&](ElementState*, const ParameterInfoBase::IndexArguments&, float) { ++calls; },
        [&](const ElementState*, const ParameterInfoBase::IndexArguments&) { ++calls; return 1.0f; }, 4);

    // The record is built by hand with binding kind 4 and is never added to the element. SetValue
    // must do nothing, and GetValue must give 0 and not the 1 its callback would return.
    record.SetValue(e, e.GetTemplateState(), 0.5f);
    EXPECT_EQ(record.GetValue(e), 0.0f);
    EXPECT_EQ(calls, 0);
}

TEST(ElementParameterAccess, IdByNameIsExactAndCaseSensitive)
{
    const ParameterElement e;
    EXPECT_EQ(e.GetParameterIdByName("Gain"), ParamElementIds().gain);
    EXPECT_EQ(e.GetParameterIdByName("Cell_2_3"), ParamElementIds().cell);
    // Id 0 means "not found". A difference in case, a mere prefix and a null pointer all give it.
    EXPECT_EQ(e.GetParameterIdByName("gain"), 0u);
    EXPECT_EQ(e.GetParameterIdByName("Gai"), 0u);
    EXPECT_EQ(e.GetParameterIdByName(nullptr), 0u);
}

// Maps the generic "Param0".."Param2" onto gain, mode and label.
class GenericElement : public ParameterElement
{
public:
    // The first three generic ids become positions 0, 1 and 2 in the array, so base + 1 gives
    // mode. The range check comes first because the subtraction is unsigned and would wrap for a
    // smaller id. Other ids pass through unchanged, and the 3 must match the length of the array.
    std::uint32_t MapParameterId(std::uint32_t parameterId) const override
    {
        const std::uint32_t base = ElementParameterIds::Get().GenericBase();
        const std::uint32_t own[] = { ParamElementIds().gain, ParamElementIds().mode, ParamElementIds().label };
        return parameterId >= base && parameterId < base + 3 ? own[parameterId - base] : parameterId;
    }
};

TEST(ElementParameterAccess, GenericIdsGoThroughMapParameterId)
{
    const auto& generic = ElementParameterIds::Get().generic;
    GenericElement e;

    e.SetFloatParameter(generic[0], 0.4f);
    e.SetIntParameterDeferred(generic[1], 4, true);
    EXPECT_EQ(e.Template().gain, 0.4f);
    // The pending value was stored through the generic id and is read back through it, so both
    // directions use the same mapping.
    EXPECT_EQ(e.GetIntParameter(generic[1]), 4);
    EXPECT_EQ(e.FindParameterInfo(generic[2]), e.FindParameterInfo(ParamElementIds().label));
    EXPECT_EQ(e.FindParameterInfo(generic[3]), nullptr);

    // Gain is still bound afterwards because removal does not call the mapping, and no record
    // carries the generic id itself.
    e.RemoveParameterInfo(generic[0]); // removal takes exact ids only
    EXPECT_NE(e.FindParameterInfo(ParamElementIds().gain), nullptr);

    // Without an override the mapping returns the id it was given.
    const ParameterElement plain;
    EXPECT_EQ(plain.MapParameterId(generic[5]), generic[5]);
}

//==================================================================================================
// Modified bit and notification

TEST(ElementParameterAccess, SavedParametersMarkTheElementAndAncestorsModified)
{
    // Building the tree already marks elements modified, so both flags are cleared before the
    // listeners are connected. The test then sees only what the parameter writes cause.
    PlainElement root("root");
    auto& e = static_cast<ParameterElement&>(root.AddChild(std::make_unique<ParameterElement>()));
    root.ClearModifiedFlag();
    e.ClearModifiedFlag();

    int modifiedSignals = 0;
    root.GetSignals().modified.Connect(&modifiedSignals, [&](Element*) { ++modifiedSignals; });
    e.GetSignals().modified.Connect(&modifiedSignals, [&](Element*) { ++modifiedSignals; });

    e.SetFloatParameter(ParamElementIds().quiet, 0.5f); // not saved
    EXPECT_FALSE(e.IsModified());
    EXPECT_EQ(modifiedSignals, 0);

    e.SetFloatParameterDeferred(ParamElementIds().gain, 0.5f, true);
    EXPECT_TRUE(e.IsModified());
    EXPECT_TRUE(root.IsModified());
    // One signal comes from the element and one from the root, as the flag travels up the tree.
    // The deferred write marks them at once, without waiting for ApplyPendingParameters.
    EXPECT_EQ(modifiedSignals, 2);

    e.SetIntParameter(ParamElementIds().mode, 1);
    EXPECT_EQ(modifiedSignals, 2); // already modified: no second signal
}

TEST(ElementParameterAccess, ChangesNotifySynchronouslyAndOnTheMessageThread)
{
    ParameterElement quietElement;
    quietElement.SetFloatParameter(ParamElementIds().gain, 0.5f);
    // FindSignals only looks, whereas GetSignals creates the block on first use. A write must not
    // create it, so elements without listeners do not pay for one.
    EXPECT_EQ(quietElement.FindSignals(), nullptr); // nobody asked: no signal block made

    ParameterElement e;
    std::vector<std::uint32_t> now;
    std::vector<std::uint32_t> later;
    e.GetSignals().parameterChanged.Connect(&now, [&](const Element& changed, unsigned id) {
        EXPECT_EQ(&changed, &e);
        now.push_back(id);
    });
    e.GetSignals().parameterChangedAsync.Connect(&later, [&](const Element& changed, unsigned id) {
        EXPECT_EQ(&changed, &e);
        later.push_back(id);
    });

    e.SetFloatParameter(ParamElementIds().gain, 0.5f);
    // A deferred write notifies when it is made, not when the value is applied.
    e.SetStringParameterDeferred(ParamElementIds().label, "x", true);
    e.SetFloatParameter(ParamElementIds().extra, 0.5f); // not bound: no notification

    EXPECT_EQ(now, (std::vector<std::uint32_t> { ParamElementIds().gain, ParamElementIds().label }));
    EXPECT_TRUE(later.empty());

    // The asynchronous listener hears nothing until this call, and then receives the ids in the
    // order of the writes.
    AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(later, now);
}

TEST(ElementParameterAccess, NotifyChangedToRootReportsMemorySizeOnEveryAncestor)
{
    PlainElement root("root");
    Element& mid = root.AddChild(MakePlain("mid"));
    Element& leaf = mid.AddChild(MakePlain("leaf"));

    std::vector<std::pair<const Element*, std::uint32_t>> seen;
    // The cast gives both entries of the braced list the same type, which the loop needs to deduce
    // one. The middle element has no listener, so it does not appear in the result.
    for (Element* e : { static_cast<Element*>(&root), &leaf })
        e->GetSignals().parameterChanged.Connect(&seen, [&](const Element& changed, unsigned id) {
            seen.emplace_back(&changed, id);
        });

    // The walk starts at the leaf itself and goes upwards. Each element reports itself as the
    // changed one, so the root's listener receives the root and not the leaf.
    leaf.NotifyChangedToRoot();

    const std::uint32_t memorySize = ElementParameterIds::Get().memorySize;
    EXPECT_EQ(seen, (std::vector<std::pair<const Element*, std::uint32_t>> { { &leaf, memorySize },
                                                                             { &root, memorySize } }));
}

//==================================================================================================
// Holder refresh from the parameter

struct RefreshState : ElementState
{
    using ElementState::ElementState;
    // The fields start at zero and not at the registered defaults. For Freq that is neither 440
    // nor inside its range, which the last test relies on.
    float freq = 0.0f;
    float offset = 0.0f;
    int steps = 0;
};

// Has one parameter for each case of normalising that needs its own range: a real one (Freq), none
// at all (Offset, minimum 1 above maximum 0) and one of zero width (Steps, 2 to 2).
class RefreshElement : public Element
{
public:
    struct RefreshIds
    {
        std::uint32_t freq, offset, steps;
    };

    static const RefreshIds& GetIds()
    {
        // The lambda runs once, on the first call, so each name is registered a single time
        // however many elements are built. Braced initialisation works from left to right, so the
        // ids are handed out in the order of the fields.
        static const RefreshIds ids = [] {
            ParameterRegistry& r = ParameterRegistry::GetInstance();
            return RefreshIds {
                r.RegisterFloat(ParameterDescription<float>("Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 0, nullptr,
                                                            ParameterAccess::ReadWrite, ParameterScope::State, 440.0f)),
                r.RegisterFloat(ParameterDescription<float>("Offset", 1.0f, 0.0f, ParameterUnit::Generic, 0, nullptr,
                                                            ParameterAccess::ReadWrite, ParameterScope::State, 0.0f)),
                r.RegisterInt(ParameterDescription<int>("Steps", 2, 2, 2, ParameterUnit::Generic)),
            };
        }();
        return ids;
    }

    RefreshElement() : Element("Refresh", "r")
    {
        SetStates(std::make_unique<RefreshState>(*this), std::make_unique<RefreshState>(*this));
        const ParameterRegistry& r = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*r.FindFloat(GetIds().freq), *this, &RefreshElement::SetFreq,
                                           &RefreshElement::GetFreq));
        floats.push_back(MakeParameterInfo(*r.FindFloat(GetIds().offset), *this, &RefreshElement::SetOffset,
                                           &RefreshElement::GetOffset));
        ParameterInfoList<int> ints;
        ints.push_back(MakeParameterInfo(*r.FindInt(GetIds().steps), *this, &RefreshElement::SetSteps,
                                         &RefreshElement::GetSteps));
        // The empty braces stand for the bool list, which comes between the floats and the ints.
        AddParameters("Refresh", std::move(floats), {}, std::move(ints));
    }

    void SetFreq(RefreshState& s, float v) { s.freq = v; }
    float GetFreq(const RefreshState& s) const { return s.freq; }
    void SetOffset(RefreshState& s, float v) { s.offset = v; }
    float GetOffset(const RefreshState& s) const { return s.offset; }
    void SetSteps(RefreshState& s, int v) { s.steps = v; }
    int GetSteps(const RefreshState& s) const { return s.steps; }
};

// Each case writes through one of two fresh elements and then looks at that parameter's holder.
// Freq gives (10010 - 20) / 19980 = 0.5, and mode gives 6 / 4 = 1.5. Steps gives 0, since dividing
// by its range of zero is not possible.
TEST(ElementParamEnvelopeRefresh, RawAndNormalisedValuesByKind)
{
    struct Case
    {
        const char* title;
        std::function<void(RefreshElement&, ParameterElement&)> set;
        // The lambdas below state their reference return type. Without it they would return by
        // value, and the function object would pass on a reference to a temporary.
        std::function<const ElementParamEnvelope&(RefreshElement&, ParameterElement&)> holder;
        float raw;
        float normalised;
    };
    const std::vector<Case> cases = {
        { "float through its linear mapper over 20..20000",
          [](auto& r, auto&) { r.SetFloatParameter(RefreshElement::GetIds().freq, 10010.0f); },
          [](auto& r, auto&) -> const ElementParamEnvelope& { return *r.GetParameterEnvelope(RefreshElement::GetIds().freq); },
          10010.0f, 0.5f },
        { "float without a range stays raw",
          [](auto& r, auto&) { r.SetFloatParameter(RefreshElement::GetIds().offset, 3.5f); },
          [](auto& r, auto&) -> const ElementParamEnvelope& { return *r.GetParameterEnvelope(RefreshElement::GetIds().offset); },
          3.5f, 3.5f },
        { "int with min equal to max normalises to 0",
          [](auto& r, auto&) { r.SetIntParameter(RefreshElement::GetIds().steps, 5); },
          [](auto& r, auto&) -> const ElementParamEnvelope& { return *r.GetParameterEnvelope(RefreshElement::GetIds().steps); },
          5.0f, 0.0f },
        { "int outside its range is not clamped",
          [](auto&, auto& p) { p.SetIntParameter(ParamElementIds().mode, 6); },
          [](auto&, auto& p) -> const ElementParamEnvelope& { return *p.GetParameterEnvelope(ParamElementIds().mode); }, 6.0f, 1.5f },
        { "bool true gives 1 for both",
          [](auto&, auto& p) { p.SetBoolParameter(ParamElementIds().on, true); },
          [](auto&, auto& p) -> const ElementParamEnvelope& { return *p.GetParameterEnvelope(ParamElementIds().on); }, 1.0f, 1.0f },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        RefreshElement refresh;
        ParameterElement params;
        c.set(refresh, params);
        const ElementParamEnvelope& holder = c.holder(refresh, params);
        for (const ElementParamEnvelopeState* s : { &holder.GetTemplateEnvelopeState(), &holder.GetSharedEnvelopeState() })
        {
            EXPECT_FLOAT_EQ(s->lastValue, c.raw);
            EXPECT_FLOAT_EQ(s->smoothedValue, c.normalised);
        }
    }
}

TEST(ElementParamEnvelopeRefresh, TakesAPendingValueAndTheOwnersChangeCounter)
{
    RefreshElement e;
    e.SetFloatParameterDeferred(RefreshElement::GetIds().offset, 2.0f, true);
    // Puts 2 into the template and raises the change counter. The 4 set next stays pending, so the
    // holder has two different values to choose from.
    e.ApplyPendingParameters(*e.GetTemplateState());
    e.SetFloatParameterDeferred(RefreshElement::GetIds().offset, 4.0f, true);

    ElementParamEnvelope& holder = *e.GetParameterEnvelope(RefreshElement::GetIds().offset);
    ElementParamEnvelopeState& state = holder.GetSharedEnvelopeState();
    holder.UpdateFromParameter(state, e);

    // The refresh takes the pending 4 and not the 2 already stored in the template.
    EXPECT_EQ(state.lastValue, 4.0f);
    EXPECT_EQ(state.GetChangeCounter(), e.GetChangeCounter());
    // Without this check the comparison above would also pass if both counters were still at zero.
    EXPECT_NE(e.GetChangeCounter(), 0);
}

TEST(ElementParamEnvelopeRefresh, HolderStartsFromTheValueAtConstruction)
{
    const RefreshElement e; // states are zero: Freq 0 lies below the range's start
    const ElementParamEnvelope& holder = *e.GetParameterEnvelope(RefreshElement::GetIds().freq);
    EXPECT_EQ(holder.GetTemplateEnvelopeState().lastValue, 0.0f);
    // (0 - 20) / (20000 - 20) is about -0.001. The holder is filled from the getter while the
    // element is being built, and a value below the range is kept as a negative number.
    EXPECT_FLOAT_EQ(holder.GetTemplateEnvelopeState().smoothedValue, -20.0f / 19980.0f);
}

} // namespace
} // namespace qel::test
