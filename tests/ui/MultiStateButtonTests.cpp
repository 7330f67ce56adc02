// Multi-state buttons: stepping through states by click, the state cap, and the parameter-bound
// variant writing and following an int parameter.

#include <gtest/gtest.h>

#include <memory>

#include "element/TestElements.h"
#include "engine/element/Engine.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/MultiStateButton.h"

namespace qel::test
{
namespace
{

TEST(MultiStateButtonTest, ClicksCycleThroughStatesAndTheListIsCapped)
{
    MultiStateButton button;
    button.setSize(60, 20);
    MouseDriver mouse(button);
    // Stepping to the next state must cope with an empty list, where there is no count to wrap
    // around.
    mouse.Click({ 10.0f, 10.0f });
    EXPECT_EQ(button.getState(), 0u) << "no states: nothing happens";

    for (const char* text : { "Off", "Half", "Full" })
        button.addState(text);
    EXPECT_EQ(button.getButtonText(), "Off");
    const char* expected[] = { "Half", "Full", "Off" };
    for (const char* text : expected)
    {
        button.triggerClick();
        // triggerClick only posts the click, so the message loop has to run before the new state
        // can be read.
        PumpMessages();
        EXPECT_EQ(button.getButtonText(), text);
    }
    button.setState(7);
    // With three states the index wraps around instead of being clamped: 7 modulo 3 is 1.
    EXPECT_EQ(button.getState(), 1u);

    button.clearStates();
    // The list is filled exactly to its limit, so the next addState is the first one refused; it
    // returns false and leaves the count alone.
    for (std::size_t i = 0; i < MultiStateButton::maxStates; ++i)
        ASSERT_TRUE(button.addState(juce::String(static_cast<int>(i))));
    EXPECT_FALSE(button.addState("one too many"));
    EXPECT_EQ(button.getNumStates(), MultiStateButton::maxStates);
}

TEST(MultiStateButtonTest, ParameterButtonHasOneStatePerValueAndWritesIt)
{
    Engine engine{ "qel" };
    EngineProxy proxy{ nullptr, &engine, true };
    const auto& ids = ParameterElementIds::Get();
    auto button = std::make_unique<ParamMultiStateButton>(&proxy, "/Params", ids.mode);
    // The button is created before anything exists at its path, so binding has to happen later,
    // when the element is added and the messages have been pumped.
    EXPECT_FALSE(button->isEnabled()) << "disabled until bound";

    // The engine takes ownership of the element; params is only a borrowed pointer, valid as long
    // as the engine keeps the child.
    auto* params = static_cast<ParameterElement*>(&engine.AddChild(std::make_unique<ParameterElement>("Params")));
    PumpMessages();
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->getNumStates(), 5u); // Mode 0..4

    // Checks the direction from parameter to button. The click below checks the other one: it
    // steps from 3 to 4, and both the button and the parameter must show it.
    params->SetIntParameter(ids.mode, 3);
    PumpMessages();
    EXPECT_EQ(button->getState(), 3u);

    button->triggerClick();
    PumpMessages();
    EXPECT_EQ(button->getState(), 4u);
    EXPECT_EQ(params->GetIntParameter(ids.mode), 4);
}

} // namespace
} // namespace qel::test
