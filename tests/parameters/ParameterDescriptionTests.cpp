/*
 * Checks parameter descriptions of float, int, bool and String: what their constructors set, which
 * mapper serves each role, how values become text and back, and what copies share. A description
 * holds a mapper each for modulation, control and macros, and MapValue and UnmapValue follow the
 * control one. Text conversion goes to a callback if one is set, otherwise to the rules of the
 * value type and unit. Elements are first resolved from proxy to real element, so the proxy test
 * installs queries that read FakeElement objects, while the other conversions are given null.
 */
#include "engine/parameters/AdditiveParameterModulation.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"

#include "parameters/FakeElements.h"

#include <gtest/gtest.h>

#include <memory>

namespace qel
{
namespace
{

using test::FakeElement;
using test::ScopedFakeElementQueries;

// Gives a range of 0 to 10, a default of 1 and a control rate of 32. State scope makes the result
// modulatable, and a null mapper leaves the choice of mapper to the constructor.
ParameterDescription<float> MakeFloat(ParameterUnit unit, ParameterDescription<float>::MapperPointer mapper = nullptr)
{
    return ParameterDescription<float>("Time", 0.0f, 10.0f, unit, 0, std::move(mapper), ParameterAccess::ReadWrite,
                                       ParameterScope::State, 1.0f, 32);
}

TEST(ParameterDescription, FloatWithoutMapperGetsOneMatchingItsUnitInAllThreeRoles)
{
    const auto synced = MakeFloat(ParameterUnit::SyncMilliSeconds);
    EXPECT_NE(dynamic_cast<const SyncLinearParameterMapper*>(synced.GetModulationMapper().get()), nullptr);

    const auto plain = MakeFloat(ParameterUnit::MilliSeconds);
    const auto* mapper = plain.GetModulationMapper().get();
    ASSERT_NE(dynamic_cast<const LinearParameterMapper*>(mapper), nullptr);
    // A dynamic_cast accepts derived classes too, so the check above alone would not rule out a
    // synced mapper built on the linear one.
    EXPECT_EQ(dynamic_cast<const SyncLinearParameterMapper*>(mapper), nullptr);
    // Compares addresses: one mapper object serves the three roles, not three equal ones.
    EXPECT_EQ(plain.GetControlMapper().get(), mapper);
    EXPECT_EQ(plain.GetMacroMapper().get(), mapper);
    EXPECT_EQ(mapper->GetMin(), 0.0f);
    EXPECT_EQ(mapper->GetMax(), 10.0f);
}

TEST(ParameterDescription, GivenMapperServesAllRolesUntilReplaced)
{
    auto log = std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f);
    auto description = MakeFloat(ParameterUnit::Hertz, log);
    EXPECT_EQ(description.GetModulationMapper(), log);
    EXPECT_EQ(description.GetControlMapper(), log);
    EXPECT_EQ(description.GetMacroMapper(), log);

    float value = 1.0f;
    // Position 1 gives the top of the mapper's range, 20000, although the description's own
    // maximum is 10. The mapper decides the result.
    description.MapValue(nullptr, value);
    EXPECT_FLOAT_EQ(value, 20000.0f);

    auto linear = std::make_shared<LinearParameterMapper>(0.0f, 100.0f);
    description.SetControlMapper(linear);
    description.SetControlMapper(nullptr); // ignored: a role always has a mapper
    value = 0.5f;
    description.MapValue(nullptr, value);
    EXPECT_FLOAT_EQ(value, 50.0f);
    // Starts from the 50 of the call above: 50 / 100 leads back to 0.5.
    description.UnmapValue(nullptr, value);
    EXPECT_FLOAT_EQ(value, 0.5f);
    // Replacing the control mapper leaves the other roles alone.
    EXPECT_EQ(description.GetModulationMapper(), log);
}

TEST(ParameterDescription, FloatDefaults)
{
    const auto description = MakeFloat(ParameterUnit::Generic);
    EXPECT_EQ(description.GetName(), "Time");
    // The display name equals the name until one is set.
    EXPECT_EQ(description.GetDisplayName(), "Time");
    EXPECT_TRUE(description.GetDescriptionText().IsEmpty());
    EXPECT_EQ(description.GetId(), 0u);
    EXPECT_EQ(description.GetDefault(), 1.0f);
    // The fallback range is separate from the range of 0 to 10 given to the constructor.
    EXPECT_EQ(description.GetFallbackMin(), -1.0f);
    EXPECT_EQ(description.GetFallbackMax(), 1.0f);
    EXPECT_EQ(description.GetStep(), 0.01f);
    EXPECT_EQ(description.GetControlRate(), 32);
    EXPECT_TRUE(description.IsSmoothed());
    EXPECT_EQ(description.GetVoiceCombination(), VoiceCombination::Add);
    EXPECT_TRUE(description.HasRange());
    EXPECT_NE(dynamic_cast<const AdditiveParameterModulation*>(description.GetModulationType().get()), nullptr);
}

TEST(ParameterDescription, RangelessIntStoresOneOverZero)
{
    const ParameterDescription<int> description("Offset", 3, ParameterUnit::SemiTones);
    // Minimum and maximum are inverted when there is no range, so ask HasRange before clamping to
    // them: std::clamp is undefined when its lower bound exceeds its upper one.
    EXPECT_EQ(description.GetMin(), 1);
    EXPECT_EQ(description.GetMax(), 0);
    EXPECT_FALSE(description.HasRange());
    EXPECT_EQ(description.GetStep(), 1);
    EXPECT_EQ(description.GetDefault(), 3);
}

TEST(ParameterDescription, ConstructorsSetModulatableExactlyForStateScope)
{
    // Expected of every constructor below, whatever the value type or scope.
    const std::uint16_t common = ParameterFlags::Saved | ParameterFlags::Bounded;

    // The number combined last depends on the value type: 0 for float, 1 for int, 2 for bool and 3
    // for String. It shares one word with the flags.
    EXPECT_EQ(MakeFloat(ParameterUnit::Generic).GetFlags(), common | ParameterFlags::Modulatable | 0);
    // Element scope swaps Modulatable for ElementLevel.
    EXPECT_EQ(ParameterDescription<bool>("Bypass", false, ParameterAccess::ReadWrite, ParameterScope::Element).GetFlags(),
              common | ParameterFlags::ElementLevel | 2);
    EXPECT_EQ(ParameterDescription<int>("Mode", 0, 0, 3, ParameterUnit::Generic).GetFlags(),
              common | ParameterFlags::Modulatable | 1);

    const ParameterDescription<String> text("DisplayType", String("x"), ParameterAccess::ReadOnly);
    EXPECT_EQ(text.GetFlags(), common | ParameterFlags::ReadOnly | ParameterFlags::Modulatable | 3);
    EXPECT_EQ(text.GetKind(), ParameterKind::String);
    // Modulatable but read-only: no modulation envelope.
    EXPECT_FALSE(text.NeedsModulationEnvelope());
    EXPECT_TRUE(MakeFloat(ParameterUnit::Generic).NeedsModulationEnvelope());
}

TEST(ParameterDescription, DeclarationsAdjustFieldsAfterConstruction)
{
    auto description = MakeFloat(ParameterUnit::Decibels);
    description.SetDisplayName(String("Output Gain"));
    description.SetDescriptionText(String("Gain after the filter"));
    description.SetFlag(ParameterFlags::ElementLevel, true);
    description.SetFlag(ParameterFlags::Modulatable, false);
    description.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());

    // The new display name must not touch the name itself.
    EXPECT_EQ(description.GetName(), "Time");
    EXPECT_EQ(description.GetDisplayName(), "Output Gain");
    EXPECT_EQ(description.GetDescriptionText(), "Gain after the filter");
    // Still set after the next SetFlag call cleared Modulatable, so changing one flag keeps the
    // others.
    EXPECT_TRUE(description.HasFlag(ParameterFlags::ElementLevel));
    EXPECT_FALSE(description.HasFlag(ParameterFlags::Modulatable));
    EXPECT_NE(dynamic_cast<const MultiplicativeParameterModulation*>(description.GetModulationType().get()), nullptr);
}

TEST(ParameterDescription, BoolReadsWhatItWritesAndNumbers)
{
    const ParameterDescription<bool> description("Bypass", false);
    EXPECT_EQ(description.ValueToText(nullptr, true), "true");
    EXPECT_EQ(description.ValueToText(nullptr, false), "false");

    // One row holds a text, whether it can be read, and the value it gives; the value counts only
    // when ok is true.
    struct Case
    {
        const char* text;
        bool ok;
        bool value;
    };
    // A number other than 0 reads as true, as "7" does, but "-1" is refused. For the words, case
    // and surrounding spaces do not matter.
    for (const Case c : { Case { "1", true, true }, Case { "7", true, true }, Case { "0", true, false },
                          Case { "true", true, true }, Case { " false ", true, false }, Case { "TRUE", true, true },
                          Case { "yes", false, false }, Case { "-1", false, false }, Case { "", false, false } })
    {
        // Both starting values are needed. With only false, a failed parse of "yes" that wrote
        // false would go unnoticed.
        for (bool previous : { false, true })
        {
            bool value = previous;
            EXPECT_EQ(description.TextToValue(nullptr, String(c.text), value), c.ok) << c.text;
            EXPECT_EQ(value, c.ok ? c.value : previous) << c.text;
        }
    }
}

TEST(ParameterDescription, StringReadsAnyTextAsItIs)
{
    const ParameterDescription<String> description("Label", String("default"));
    EXPECT_EQ(description.GetDefault(), "default");
    const String typed(" any text ");
    String value;
    EXPECT_TRUE(description.TextToValue(nullptr, typed, value));
    // The text is neither trimmed nor copied: the result uses the same buffer as the input.
    EXPECT_TRUE(value.SharesBufferWith(typed));
    EXPECT_EQ(description.ValueToText(nullptr, typed), " any text ");
}

TEST(ParameterDescription, CallbacksDecideAloneAndAreClonedByCopies)
{
    ParameterDescription<int> description("Step", 0, 0, 15, ParameterUnit::Generic);
    // Shown steps count from 1 and stored ones from 0, so 2 becomes "Step 3".
    description.SetValueToTextFunction([](const Element*, int v) { return String("Step %1").Arg(v + 1); });
    description.SetTextToValueFunction([](const Element*, const String& text, int& v) {
        if (!text.StartsWith("Step "))
            return false;
        // Index 5 is just past "Step ", so "Step 5" leaves "5", which is stored as 4.
        v = text.Mid(5).ToInt() - 1;
        return true;
    });

    // Taken while the first callback is still set. Replacing the original's callback afterwards
    // must not reach the copy, so the two cannot share one callback object.
    const ParameterDescription<int> copy(description);
    description.SetValueToTextFunction([](const Element*, int) { return String("changed"); });

    EXPECT_EQ(copy.ValueToText(nullptr, 2), "Step 3");
    EXPECT_EQ(description.ValueToText(nullptr, 2), "changed");

    int value = 9;
    EXPECT_TRUE(copy.TextToValue(nullptr, String("Step 5"), value));
    EXPECT_EQ(value, 4);
    EXPECT_FALSE(copy.TextToValue(nullptr, String("5"), value)); // the unit's own parse is not tried
    EXPECT_EQ(value, 4);
}

TEST(ParameterDescription, CallbackFailureLeavesTheValueUnchanged)
{
    ParameterDescription<float> description = MakeFloat(ParameterUnit::Generic);
    description.SetTextToValueFunction([](const Element*, const String&, float& v) {
        v = 0.0f; // a callback that writes before it fails
        return false;
    });
    float value = 3.5f;
    // The callback has written 0 by the time it fails, so the caller's 3.5 survives only if
    // TextToValue shields it from that write.
    EXPECT_FALSE(description.TextToValue(nullptr, String("2"), value));
    EXPECT_EQ(value, 3.5f);
}

TEST(ParameterDescription, CopiesShareMappersAndModulationTypeButAreIndependent)
{
    auto original = MakeFloat(ParameterUnit::Generic);
    const ParameterDescription<float> copy(original);
    // The pointers are equal, so a change inside a shared mapper would show through both
    // descriptions; replacing a mapper affects just one.
    EXPECT_EQ(copy.GetModulationMapper(), original.GetModulationMapper());
    EXPECT_EQ(copy.GetModulationType(), original.GetModulationType());

    original.SetDisplayName(String("Renamed"));
    original.SetFlags(0);
    EXPECT_EQ(copy.GetDisplayName(), "Time");
    EXPECT_NE(copy.GetFlags(), 0);
}

TEST(ParameterDescription, ProxiesAreReplacedByTheElementTheyStandFor)
{
    ScopedFakeElementQueries queries;
    // Only this element has syncToHost set. The proxies keep false, so a synced text can come only
    // from resolving to it.
    FakeElement real { true };
    FakeElement proxy;
    proxy.isProxy = true;
    proxy.proxyFor = &real;
    FakeElement emptyProxy;
    emptyProxy.isProxy = true;

    const auto description = MakeFloat(ParameterUnit::SyncSeconds);
    // The value counts as beats when synced, and half a beat is an eighth note.
    EXPECT_EQ(description.ValueToText(proxy.AsElement(), 0.5f), "1/8");
    EXPECT_EQ(description.ValueToText(proxy.AsElement(), 0.5f), description.ValueToText(real.AsElement(), 0.5f));
    // A proxy that stands for nothing resolves to null, which counts as not synced, so 0.5 seconds
    // shows as plain time.
    EXPECT_EQ(description.ValueToText(emptyProxy.AsElement(), 0.5f), "500 ms");

    // Callbacks, too, see the real element.
    auto withCallback = MakeFloat(ParameterUnit::Generic);
    // Kept only to compare addresses. It points at a FakeElement, so it must not be read as a real
    // Element.
    const Element* seen = nullptr;
    withCallback.SetValueToTextFunction([&seen](const Element* element, float) {
        seen = element;
        return String();
    });
    (void)withCallback.ValueToText(proxy.AsElement(), 0.0f);
    EXPECT_EQ(seen, real.AsElement());
}

} // namespace
} // namespace qel
