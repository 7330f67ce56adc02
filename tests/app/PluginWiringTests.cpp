// What the plugin's set-up wires for the program it runs: streaming, the script API's device
// facts and synth-tree classes, the volumes of older containers, and presets and host state
// over the script processor's own storage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/oscillators/sample/SamplePlayer.h"
#include "foundation/AsyncSignalChannel.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "import/ProgramImport.h"
#include "script/ScriptCipher.h"
#include "script/ScriptProcessor.h"
#include "tests/app/PluginStartupSupport.h"
#include "tests/vfs/QelFS1Fixture.h"
#include "vfs/VFSHolder.h"

namespace
{

using qel::MyPlugin;

std::string Chars(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

qel::ScriptProcessor& Module(MyPlugin& plugin)
{
    return dynamic_cast<qel::ScriptProcessor&>(*plugin.FindScriptModule());
}

// Runs a chunk in the script's state; the error text, empty when it ran.
std::string RunLua(qel::ScriptProcessor& processor, const std::string& chunk)
{
    try
    {
        processor.GetLuaManager()->DoString(qel::String(chunk), "=check");
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        lua_settop(processor.GetLuaManager()->GetState(), 0);
        return error.what();
    }
}

// A script with a persistent "Polyphony" knob of the headless widget model.
constexpr const char* knobScript = R"(local polyphony = Knob("Polyphony", 8, 1, 16, true)
function onNote(e) postEvent(e) end
function onRelease(e) postEvent(e) end
)";

// Sets the knob as a host would; the value arrives with the next block.
void SetPolyphony(MyPlugin& plugin, int voices)
{
    Module(plugin).SetScriptIntParameter(0, voices);
    (void) qel::test::RenderPeak(plugin, 1);
}

} // namespace

TEST(PianoWiring, TheProgramStreamsWhileThePluginLivesAndTheTreeGoesFirst)
{
    const auto clientsBefore = qel::StreamingEngine::GetClientCount();
    {
        qel::test::PianoStartup startup;
        auto plugin = startup.Start();
        EXPECT_EQ(qel::StreamingEngine::GetClientCount(), clientsBefore + 1);
        ASSERT_TRUE(startup.LoadProgram(*plugin));

        auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(MyPlugin::partPath));
        ASSERT_NE(part, nullptr);
        int players = 0;
        for (qel::Layer* layer : part->GetProgram()->GetLayers())
            for (qel::VoiceSource* source : layer->GetKeygroups())
            {
                auto* keygroup = dynamic_cast<qel::Keygroup*>(source);
                ASSERT_NE(keygroup, nullptr);
                for (auto* oscillator : keygroup->GetOscillators())
                {
                    auto* player = dynamic_cast<qel::SamplePlayer*>(oscillator);
                    ASSERT_NE(player, nullptr);
                    EXPECT_TRUE(player->IsStreaming()) << keygroup->GetName().CStr();
                    ++players;
                }
            }
        EXPECT_EQ(players, 3);

        plugin->onMidiDispatch(0, 0, 0x90, 60, 110, 0);
        const float peak = qel::test::RenderPeak(*plugin, 20);
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 2.0f);
        const auto engine = qel::StreamingEngine::GetInstance();
        ASSERT_NE(engine, nullptr);
        EXPECT_GT(engine->GetBlocksRead() + engine->GetCacheHits(), 0u);
        // Destroyed while the note still sounds: the streamed samples go before the engine stops.
        plugin->onMidiDispatch(0, 0, 0x90, 72, 110, 0);
        (void) qel::test::RenderPeak(*plugin, 2);
    }
    EXPECT_EQ(qel::StreamingEngine::GetClientCount(), clientsBefore);
}

TEST(PianoWiring, ScriptsSeeTheDeviceFactsAndTheSynthTree)
{
    qel::test::PianoStartup startup;
    startup.deviceInfo.width = 1024;
    startup.deviceInfo.height = 768;
    startup.deviceInfo.device = "Tablet";
    startup.deviceInfo.pluginFormat = "Standalone";
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));

    auto& module = Module(*plugin);
    ASSERT_FALSE(module.HasError()) << module.GetErrorMessage();
    EXPECT_EQ(RunLua(module, R"(assert(System.deviceWidth == 1024 and System.deviceHeight == 768)
                                assert(System.device == "Tablet" and System.pluginFormat == "Standalone")
                                assert(type(System.cpuType) == "string" and type(System.platformName) == "string"))"),
              "");
    // The synth tree's classes come from the hooks the set-up installs (the plug-in has no main).
    EXPECT_EQ(RunLua(module, R"(assert(#Program.layers == 1 and #Program.layers[1].keygroups == 3)
                                assert(Part.name == "Part"))"),
              "");
    qel::ScriptProcessor::SetGlobalDeviceInfo({});
}

TEST(PianoWiring, OlderAndNewerContainersOpenThroughTheRegistry)
{
    qel::test::PianoStartup startup;
    auto plugin = startup.Start();
    const juce::File older = startup.roots.root.getChildFile("Older.qfs");
    const std::string bytes = fs1test::EmptyContainer();
    ASSERT_TRUE(older.replaceWithData(bytes.data(), bytes.size()));

    qel::String error;
    EXPECT_TRUE(qel::Path(older.getFullPathName().toRawUTF8()).Mount(0, error)) << error.CStr();
    qel::Volume* olderVolume = qel::VFSHolder::GetInstance().FindVolume("Older.qfs");
    qel::Volume* newerVolume = qel::VFSHolder::GetInstance().FindVolume("ToneBank.qfs2");
    ASSERT_NE(olderVolume, nullptr);
    ASSERT_NE(newerVolume, nullptr);
    // Only the older kind describes its programs in "description.xml".
    const qel::ProgramImporters importers = qel::ProgramImporters::Get();
    ASSERT_TRUE(importers.isVersion1Container);
    EXPECT_TRUE(importers.isVersion1Container(*olderVolume));
    EXPECT_FALSE(importers.isVersion1Container(*newerVolume));
}

// A host keeps a change only when told the state changed: a widget turned or a setting changed
// here says so (on the message thread); the start-up's default preset and a state the host sets
// itself do not.
TEST(PianoWiring, ChangesMadeHereTellTheHostTheStateChangedRestoredStatesDoNot)
{
    qel::test::PianoStartup startup(true, true, knobScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
    int notices = 0;
    plugin->StateChangedSignal.Connect(&notices, [&] { ++notices; });
    const auto noticesNow = [&] {
        qel::AsyncSignalChannel::DeliverPending();
        return notices;
    };
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    (void) qel::test::RenderPeak(*plugin, 1);
    EXPECT_EQ(noticesNow(), 0) << "loading the program is no change to save";

    std::vector<char> state;
    plugin->onGetParams(state);
    SetPolyphony(*plugin, 12); // as the widget on the script page does
    EXPECT_GE(noticesNow(), 1);

    notices = 0;
    plugin->GetOptionValues().setValueFor(qel::OptionValues::ReceiveMidiChannel1 + 2, false, true);
    EXPECT_EQ(noticesNow(), 1);

    notices = 0;
    plugin->onSetParams(state, "");
    (void) qel::test::RenderPeak(*plugin, 1);
    EXPECT_EQ(Module(*plugin).GetScriptIntParameter(0), 8);
    EXPECT_EQ(noticesNow(), 0) << "the host's own state is what it has";
}

TEST(PianoWiring, WidgetValuesTravelInPresetsAndHostStateAndTheScriptStaysTheInstalledOne)
{
    qel::test::PianoStartup startup(true, false, knobScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto& module = Module(*plugin);
    ASSERT_FALSE(module.HasError()) << module.GetErrorMessage();

    SetPolyphony(*plugin, 12);
    std::vector<char> preset, again;
    plugin->savePreset(preset, module, "Twelve");
    plugin->savePreset(preset, module, "Twelve"); // the first save names the module's preset
    EXPECT_NE(Chars(preset).find("<Value name=\"Polyphony\" value=\"12\"/>"), std::string::npos) << Chars(preset);
    SetPolyphony(*plugin, 3);
    ASSERT_TRUE(plugin->loadPreset(preset, &module));
    EXPECT_EQ(module.GetScriptIntParameter(0), 12);
    plugin->savePreset(again, module, "Twelve");
    EXPECT_EQ(Chars(again), Chars(preset));

    std::vector<char> state, restored;
    plugin->onGetParams(state);
    SetPolyphony(*plugin, 5);
    plugin->onSetParams(state, "");
    EXPECT_EQ(module.GetScriptIntParameter(0), 12);
    plugin->onGetParams(restored);
    EXPECT_EQ(Chars(restored), Chars(state));

    // Another script, in clear or enciphered under its own password: the installed one is
    // loaded in its place, and the values still arrive.
    const std::string installed = knobScript;
    const std::string other = "local polyphony = Knob(\"Polyphony\", 8, 1, 16, true)\nerror('tampered')\n";
    const std::string phrase = qel::ScriptCipherSettings::Get().passPhrase;
    std::string clear = Chars(state);
    clear.replace(clear.find(installed), installed.size(), other);
    std::string enciphered = Chars(state);
    enciphered.replace(enciphered.find(installed), installed.size(),
                       qel::EncipherScriptText(qel::String(other.c_str()), "key").ToStdString());
    enciphered.replace(enciphered.find("<script>"), std::string("<script>").size(),
                       "<script pass=\"" + qel::EncipherScriptText("key", phrase).ToStdString() + "\">");
    for (const std::string& tampered : { clear, enciphered })
    {
        SetPolyphony(*plugin, 4);
        plugin->onSetParams(Bytes(tampered), "");
        EXPECT_EQ(module.GetScript().ToStdString(), installed);
        EXPECT_FALSE(module.HasError()) << module.GetErrorMessage();
        EXPECT_EQ(module.GetScriptIntParameter(0), 12);
        std::vector<char> after;
        plugin->onGetParams(after);
        EXPECT_EQ(Chars(after), Chars(state));
    }

    // The installed script arriving enciphered is the same script: taken as it is.
    std::string sameEnciphered = Chars(state);
    sameEnciphered.replace(sameEnciphered.find(installed), installed.size(),
                           qel::EncipherScriptText(qel::String(installed.c_str()), "key").ToStdString());
    sameEnciphered.replace(sameEnciphered.find("<script>"), std::string("<script>").size(),
                           "<script pass=\"" + qel::EncipherScriptText("key", phrase).ToStdString() + "\">");
    ASSERT_TRUE(plugin->loadPreset(Bytes(sameEnciphered), &module));
    EXPECT_EQ(module.GetScript().ToStdString(), installed);
    EXPECT_EQ(module.GetPassword().ToStdString(), "key");
}
