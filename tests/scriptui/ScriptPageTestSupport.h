#pragma once

// The script page over a test tree's script processor, for the page tests of every widget kind.

#include <memory>

#include <gtest/gtest.h>

#include "plugin/framework/EngineProxy.h"
#include "scriptui/ScriptUIContent.h"
#include "tests/scriptui/ScriptUITestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{

/** A script tree, an engine proxy over it and, once shown, its script page, drawn with the
    engine's look. Fixtures add the widget kinds their scripts use. */
struct ScriptPageFixture : ::testing::Test
{
    ScriptPageFixture() { juce::LookAndFeel::setDefaultLookAndFeel(&engineLook); }
    ~ScriptPageFixture() override
    {
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** Makes the page of the tree's processor. The proxy's paths start below the engine:
        "/Recorder/EventProcessor". */
    void Show()
    {
        const String full = tree.processor->GetPath();
        const String path = String("/") + full.Mid(*full.IndexOf('/') + 1);
        page = std::make_unique<ScriptUI::ScriptUIContent>(proxy, path, false);
        PumpMessages();
    }

    QelLookAndFeel engineLook;
    ScriptUITree tree;
    EngineProxy proxy { nullptr, &tree.engine, true };
    std::unique_ptr<ScriptUI::ScriptUIContent> page;
};

} // namespace qel::test
