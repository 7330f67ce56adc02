#pragma once

// A small element tree for the parameter widgets (one element with a parameter of each shape the
// widgets care about), a fixture that binds widgets to it through a real engine proxy, and real
// mouse events sent through a window's peer so that mouse listeners, "is the button down" and
// "is the mouse over" behave as under a user's hand.

#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/Engine.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Trackable.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/PeerMouse.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{

/** The parameters of KitElement, registered once per test program. */
struct KitIds
{
    std::uint32_t x;       // float 0..1, default 0.25
    std::uint32_t y;       // float -1..1, default 0
    std::uint32_t on;      // bool, learnable
    std::uint32_t now;     // bool, takes effect at once (0x400)
    std::uint32_t local;   // bool, element level: not learnable
    std::uint32_t level;   // int 0..4, default 2
    std::uint32_t range;   // int 2..5, default 3, texts "v2".."v5"
    std::uint32_t choice;  // int 0..5: "--", "A", "--", "B", "---", "C"
    std::uint32_t tree;    // int 0..6: "K/P", "K/Q", "S", "P", "P/W", "S", "T/"
    std::uint32_t wide;    // int over the whole int range
    std::uint32_t fixed;   // int 0..4, element level: not learnable

    static const KitIds& Get()
    {
        static const KitIds ids = [] {
            ParameterRegistry& r = ParameterRegistry::GetInstance();
            const auto texts = [](std::vector<const char*> list, int minimum) {
                return [list, minimum](const Element*, int v) {
                    const auto i = static_cast<std::size_t>(v - minimum);
                    return i < list.size() ? String(list[i]) : String("?");
                };
            };
            KitIds i {};
            i.x = r.RegisterFloat(ParameterDescription<float>("UiKitX", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                                              ParameterAccess::ReadWrite, ParameterScope::State, 0.25f));
            i.y = r.RegisterFloat(ParameterDescription<float>("UiKitY", -1.0f, 1.0f, ParameterUnit::Generic, 0,
                                                              nullptr, ParameterAccess::ReadWrite,
                                                              ParameterScope::State, 0.0f));
            i.on = r.RegisterBool(ParameterDescription<bool>("UiKitOn", false));
            ParameterDescription<bool> now("UiKitNow", false);
            now.SetFlag(ParameterFlags::Immediate, true);
            i.now = r.RegisterBool(now);
            i.local = r.RegisterBool(ParameterDescription<bool>("UiKitLocal", false, ParameterAccess::ReadWrite,
                                                                ParameterScope::Element));
            i.level = r.RegisterInt(ParameterDescription<int>("UiKitLevel", 2, 0, 4, ParameterUnit::Generic));
            ParameterDescription<int> range("UiKitRange", 3, 2, 5, ParameterUnit::Generic);
            range.SetValueToTextFunction(texts({ "v2", "v3", "v4", "v5" }, 2));
            i.range = r.RegisterInt(range);
            ParameterDescription<int> choice("UiKitChoice", 0, 0, 5, ParameterUnit::Generic);
            choice.SetValueToTextFunction(texts({ "--", "A", "--", "B", "---", "C" }, 0));
            i.choice = r.RegisterInt(choice);
            ParameterDescription<int> tree("UiKitTree", 0, 0, 6, ParameterUnit::Generic);
            tree.SetValueToTextFunction(texts({ "K/P", "K/Q", "S", "P", "P/W", "S", "T/" }, 0));
            i.tree = r.RegisterInt(tree);
            i.wide = r.RegisterInt(ParameterDescription<int>("UiKitWide", 0, INT_MIN, INT_MAX, ParameterUnit::Generic));
            i.fixed = r.RegisterInt(ParameterDescription<int>("UiKitFixed", 0, 0, 4, ParameterUnit::Generic, 0,
                                                              ParameterAccess::ReadWrite, ParameterScope::Element));
            return i;
        }();
        return ids;
    }
};

/** An element holding one value per kit parameter. */
class KitElement : public Element
{
public:
    explicit KitElement(const String& name = "Kit") : Element("UiKit", name)
    {
        SetStates(std::make_unique<KitState>(*this), std::make_unique<KitState>(*this));
        const KitIds& ids = KitIds::Get();
        const ParameterRegistry& r = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        for (std::uint32_t id : { ids.x, ids.y })
            floats.push_back(Bind<float>(*r.FindFloat(id), id));
        ParameterInfoList<bool> bools;
        for (std::uint32_t id : { ids.on, ids.now, ids.local })
            bools.push_back(Bind<bool>(*r.FindBool(id), id));
        ParameterInfoList<int> ints;
        for (std::uint32_t id : { ids.level, ids.range, ids.choice, ids.tree, ids.wide, ids.fixed })
            ints.push_back(Bind<int>(*r.FindInt(id), id));
        AddParameters("UiKit", std::move(floats), std::move(bools), std::move(ints), {});
        SetFloatParameter(ids.x, 0.25f);
        SetIntParameter(ids.level, 2);
        SetIntParameter(ids.range, 3);
    }

    /** Whether the last write of a parameter waits for the next block. */
    [[nodiscard]] bool IsPending(std::uint32_t id) const
    {
        if (auto* f = GetFloatParameterInfo(id))
            return f->HasPendingValue();
        if (auto* i = GetIntParameterInfo(id))
            return i->HasPendingValue();
        if (auto* b = GetBoolParameterInfo(id))
            return b->HasPendingValue();
        return false;
    }

private:
    struct KitState : ElementState
    {
        using ElementState::ElementState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    };

    template <typename T>
    std::unique_ptr<ParameterInfo<T>> Bind(const ParameterDescription<T>& d, std::uint32_t id)
    {
        T* slot = &values<T>()[id];
        return std::make_unique<ParameterInfo<T>>(
            d, [slot](ElementState*, const ParameterInfoBase::IndexArguments&, T v) { *slot = v; },
            [slot](const ElementState*, const ParameterInfoBase::IndexArguments&) { return *slot; });
    }

    template <typename T>
    std::map<std::uint32_t, T>& values()
    {
        if constexpr (std::is_same_v<T, float>)
            return floatValues;
        else if constexpr (std::is_same_v<T, int>)
            return intValues;
        else
            return boolValues;
    }

    // std::map: the bound setters keep pointers to the slots.
    std::map<std::uint32_t, float> floatValues;
    std::map<std::uint32_t, int> intValues;
    std::map<std::uint32_t, bool> boolValues;
};

/** Colours equal up to the rounding of compositing. */
[[nodiscard]] inline bool Near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

struct GestureCount : Trackable
{
    void Started(const Element&, unsigned id) { started.push_back(id); }
    void Ended(Element&, unsigned id) { ended.push_back(id); }
    std::vector<unsigned> started;
    std::vector<unsigned> ended;
};

/** The engine with one KitElement at "/Kit", its proxy, and a window in the engine look. */
struct WidgetKitFixture : ::testing::Test
{
    WidgetKitFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        kit = static_cast<KitElement*>(&engine.AddChild(std::make_unique<KitElement>()));
        proxy.gestureStarted.Connect(&gestures, &GestureCount::Started);
        proxy.gestureEnded.Connect(&gestures, &GestureCount::Ended);
        window.setSize(400, 300);
    }

    ~WidgetKitFixture() override
    {
        window.removeAllChildren();
        if (window.isOnDesktop())
            window.removeFromDesktop();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** Writes a value as another editor would and lets the notification arrive. */
    template <typename T>
    void SetFromElsewhere(std::uint32_t id, T value)
    {
        if constexpr (std::is_same_v<T, float>)
            kit->SetFloatParameter(id, value);
        else if constexpr (std::is_same_v<T, int>)
            kit->SetIntParameter(id, value);
        else
            kit->SetBoolParameter(id, value);
        PumpMessages();
    }

    QelLookAndFeel look;
    Engine engine { "qel" };
    KitElement* kit = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    GestureCount gestures;
    juce::Component window;
    const KitIds& ids = KitIds::Get();
};

} // namespace qel::test
