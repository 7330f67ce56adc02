/*
 * Runs the complete piano plugin headless, from mounting its volumes through loading, playing and
 * saving to what ends up on disk. Each test builds a PianoStartup for fresh roots, then gets a
 * plugin from Start; where a program is needed, LoadProgram pumps the message thread until the
 * plugin is ready. The startup object is declared first so that it outlives the plugin that works
 * in its folders. Presets and host state travel as byte vectors, which the tests turn into text to
 * compare or alter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/FileLocations.h"

#include "app/QFSManager.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "plugin/framework/ElementProxy.h"
#include "script/ScriptProcessor.h"
#include "tests/app/PluginStartupSupport.h"
#include "vfs/VFSHolder.h"

namespace
{

using qel::MyPlugin;

// Copies exactly the bytes in the vector, so no terminating zero is needed and an empty vector
// gives an empty string.
std::string Text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Null both when there is no script module and when the module is of another type, since a
// dynamic_cast of null gives null.
qel::ScriptProcessor* ScriptModule(MyPlugin& plugin)
{
    return dynamic_cast<qel::ScriptProcessor*>(plugin.FindScriptModule());
}

} // namespace

TEST(PianoStartup, MountsLoadsOnTheLoadingThreadRunsTheScriptAndPlays)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();

    // Mounted: the native root, the resources and the soundbank.
    auto& registry = qel::VFSHolder::GetInstance();
    EXPECT_NE(registry.FindVolume("/"), nullptr);
    EXPECT_NE(registry.FindVolume("Resource"), nullptr);
    EXPECT_NE(registry.FindVolume("ToneBank.qfs2"), nullptr);
    EXPECT_TRUE(juce::File(qel::FileLocationsManager::DocumentsPath().CStr()).getChildFile("Readme.txt").existsAsFile());
    // Start only initialises the plugin; the load begins with requestLoadScript inside
    // LoadProgram.
    EXPECT_FALSE(plugin->IsReady());
    EXPECT_EQ(plugin->GetRenderContext().GetSampleRate(), 48000.0f);

    bool started = false;
    // Connected before the load is requested, as a signal sent earlier would be missed.
    plugin->GetProgramLoader().started.Connect(&started, [&] { started = true; });
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    EXPECT_TRUE(started);
    EXPECT_EQ(plugin->GetProgramLoader().GetProgress(), 1.0);
    // The values are polled, so the same one may be seen several times; is_sorted accepts equal
    // neighbours and rejects only a step back.
    EXPECT_TRUE(std::is_sorted(startup.progressSeen.begin(), startup.progressSeen.end()));

    auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(MyPlugin::partPath));
    ASSERT_NE(part, nullptr);
    ASSERT_NE(part->GetProgram(), nullptr);
    EXPECT_EQ(part->GetProgram()->GetProgramPath(), qel::String("$ToneBank.qfs2/Presets/Piano.qelp"));
    auto* script = ScriptModule(*plugin);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetScript(), qel::String(qel::ToneSoundbank::script));
    EXPECT_FALSE(script->HasError()) << script->GetErrorMessage();

    // No default preset in the resources: the pending state is the element as it is.
    EXPECT_NE(Text(plugin->GetPendingState()).find("<ModulePreset>"), std::string::npos);

    // Silence before the first note, so the peak measured below comes from that note. A NaN from
    // RenderPeak fails this comparison too.
    EXPECT_EQ(qel::test::RenderPeak(*plugin, 4), 0.0f);
    // 0x90 is a note-on on the first MIDI channel, here key 60 with velocity 110.
    plugin->onMidiDispatch(0, 0, 0x90, 60, 110, 0);
    // 20 blocks of 512 frames are 10240 frames, about 0.21 seconds at 48 kHz. The bounds that
    // follow ask for audible but not runaway output, and NaN fails both.
    const float peak = qel::test::RenderPeak(*plugin, 20);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 2.0f);
}

TEST(PianoStartup, WithoutASoundbankThePluginRunsWithAnEmptyPart)
{
    qel::test::PianoStartup startup(false);
    auto plugin = startup.Start();
    plugin->setDeviceInfos({});
    plugin->requestLoadScript();
    // The condition never comes true, so this simply pumps messages for 100 ms, giving a load the
    // chance to finish before the test checks that none did.
    qel::test::PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(plugin->IsReady());
    EXPECT_EQ(plugin->FindScriptModule(), nullptr);
    plugin->onMidiDispatch(0, 0, 0x90, 60, 110, 0);
    EXPECT_EQ(qel::test::RenderPeak(*plugin, 4), 0.0f);
}

// Two plugins run one after the other over the same roots: the first produces the preset bytes,
// the second finds them as the default preset file. The round trips are then made on the second.
TEST(PianoStartup, TheDefaultPresetAppliesAndPresetsAndHostStateRoundTrip)
{
    qel::test::PianoStartup startup;
    std::vector<char> classic;
    {
        auto first = startup.Start();
        ASSERT_TRUE(startup.LoadProgram(*first));
        // The name given here is stored in the preset and comes back as "Classic" in PresetPath
        // once the second plugin has loaded the file.
        first->savePreset(classic, *first->FindScriptModule(), "Classic");
    }
    const juce::File presetFile = startup.roots.root.getChildFile("resources/resource/presets/1-Classic.kszpreset");
    ASSERT_TRUE(presetFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(presetFile.replaceWithData(classic.data(), classic.size()));

    auto plugin = startup.Start();
    int presetsLoaded = 0;
    // Connected before the load, because the default preset is applied, and announced, while the
    // program loads.
    plugin->presetLoaded.Connect(&presetsLoaded, [&] { ++presetsLoaded; });
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    EXPECT_EQ(presetsLoaded, 1);
    qel::Element* module = plugin->FindScriptModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetProperty("PresetPath").value.Get(), qel::String("Classic"));

    // Preset: save, load, save again gives the same bytes.
    std::vector<char> saved, again;
    plugin->savePreset(saved, *module, "Mine");
    // Saves into the same vector again. Had this call appended instead of replacing, saved would
    // hold two documents and could not equal again, which was written once.
    plugin->savePreset(saved, *module, "Mine");
    ASSERT_TRUE(plugin->loadPreset(saved, module));
    plugin->savePreset(again, *module, "Mine");
    EXPECT_EQ(Text(again), Text(saved));
    EXPECT_EQ(saved.back(), '\n'); // printed text, no terminating zero
    EXPECT_NE(saved.back(), '\0');

    // Host state: get, set, get gives the same bytes.
    std::vector<char> state, restored;
    plugin->onGetParams(state);
    // Feeds the plugin its own state; any value lost or changed on the way in would show as a
    // difference in the next get.
    plugin->onSetParams(state, "");
    plugin->onGetParams(restored);
    EXPECT_EQ(Text(restored), Text(state));

    // A preset file through the volume, named after its file.
    const qel::Path file((startup.roots.root.getChildFile("app/Documents/My Sound.kszpreset").getFullPathName()).toRawUTF8());
    ASSERT_TRUE(plugin->savePresetToFile(file));
    // Saving to a file also renames the module: "My Sound.kszpreset" gives "My Sound", without
    // folder or extension.
    EXPECT_EQ(module->GetProperty("PresetPath").value.Get(), qel::String("My Sound"));
    ASSERT_TRUE(plugin->loadPresetFromFile(file));
    // The file was saved under app/Documents, yet it must also be present in the shared documents
    // folder.
    EXPECT_TRUE(startup.roots.root.getChildFile("app/Shared/Documents/My Sound.kszpreset").existsAsFile());
}

TEST(PianoStartup, APresetLoadedThroughAnElementProxyReachesTheMirroredModule)
{
    qel::test::PianoStartup startup;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    qel::Element* module = plugin->FindScriptModule();
    ASSERT_NE(module, nullptr);
    std::vector<char> preset;
    plugin->savePreset(preset, *module, "Through a view");
    // Overwrites the name, so finding "Through a view" afterwards can only be the result of the
    // load through the proxy.
    module->SetProperty("PresetPath", qel::ElementProperty(qel::String("Before"), true));

    // Connected after LoadProgram, so the count covers only the load through the proxy.
    int presetsLoaded = 0;
    plugin->presetLoaded.Connect(&presetsLoaded, [&] { ++presetsLoaded; });
    qel::ElementProxy proxy({ module }, module->GetPath(), "proxy");
    ASSERT_TRUE(plugin->loadPreset(preset, &proxy));
    EXPECT_EQ(module->GetProperty("PresetPath").value.Get(), qel::String("Through a view"));
    EXPECT_EQ(presetsLoaded, 0) << "a proxy's loads announce nothing";

    // A proxy that mirrors no element has nothing to load into, and the load must report this by
    // returning false.
    qel::ElementProxy empty({}, "/nowhere", "empty");
    EXPECT_FALSE(plugin->loadPreset(preset, &empty));
}

// Alters the script inside a saved state and hands it back. The state may be applied, but the
// script from the soundbank has to remain the one in use.
TEST(PianoStartup, OutsideDocumentsNeverBringTheirOwnScript)
{
    qel::test::PianoStartup startup;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    std::vector<char> state;
    plugin->onGetParams(state);
    std::string text = Text(state);
    const std::string installed = qel::ToneSoundbank::script;
    const auto at = text.find("postEvent(e) end");
    // Needed before the replacement, since std::string::replace throws when the position is npos.
    ASSERT_NE(at, std::string::npos);
    // Keeps the closing "end", so the altered script would still parse and would raise its error
    // when the handler runs.
    text.replace(at, std::strlen("postEvent(e) end"), "error('tampered') end");

    plugin->onSetParams(std::vector<char>(text.begin(), text.end()), "");
    auto* script = ScriptModule(*plugin);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetScript(), qel::String(installed.c_str()));
    EXPECT_FALSE(script->HasError());

    // A document without "ModulePreset", or another element type, changes nothing.
    EXPECT_FALSE(plugin->loadPreset(std::vector<char>({ '<', 'x', '/', '>' }), script));
    const std::string other = "<ModulePreset><Layer Name=\"x\"/></ModulePreset>";
    EXPECT_FALSE(plugin->loadPreset(std::vector<char>(other.begin(), other.end()), script));
    // Checked again after the two refused documents, because a failed load must not leave the
    // module half changed.
    EXPECT_EQ(script->GetScript(), qel::String(installed.c_str()));
}

// Follows a state given too early: it is kept, returned unchanged while the program is missing,
// and applied when the load ends.
TEST(PianoStartup, HostStateWaitsUntilTheProgramIsLoaded)
{
    qel::test::PianoStartup startup;
    auto plugin = startup.Start();
    std::vector<char> early;
    plugin->onGetParams(early);
    // With no program and no state given yet there is nothing to return, so the vector stays
    // empty.
    EXPECT_TRUE(early.empty());

    const std::string given = "<ModulePreset><ScriptProcessor Name=\"EventProcessor3\" DisplayName=\"Given\"/></ModulePreset>";
    plugin->onSetParams(std::vector<char>(given.begin(), given.end()), "");
    std::vector<char> back;
    plugin->onGetParams(back);
    // Byte for byte what was given, so a host that saves before the load ends does not lose its
    // state.
    EXPECT_EQ(Text(back), given);

    ASSERT_TRUE(startup.LoadProgram(*plugin));
    // The DisplayName of the waiting document, "Given", has become the module's PresetPath.
    EXPECT_EQ(plugin->FindScriptModule()->GetProperty("PresetPath").value.Get(), qel::String("Given"));
    // The document carried no script, and the one from the soundbank is still in place.
    EXPECT_EQ(ScriptModule(*plugin)->GetScript(), qel::String(qel::ToneSoundbank::script));
}

TEST(PianoStartup, ThePlugInCarriesItsSettingsInTheState)
{
    qel::test::PianoStartup startup(true, true);
    auto plugin = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    plugin->GetOptionValues().setValueFor(qel::OptionValues::Rate, 5, false);
    std::vector<char> state;
    plugin->onGetParams(state);
    EXPECT_NE(Text(state).find("<PluginSettings><![CDATA["), std::string::npos);

    // Moves the setting away from the saved value, so reading 5 afterwards can only come from the
    // restored state and not from the earlier assignment.
    plugin->GetOptionValues().setValueFor(qel::OptionValues::Rate, 7, false);
    plugin->onSetParams(state, "");
    EXPECT_EQ(plugin->GetOptionValues().getIntValueFor(qel::OptionValues::Rate), 5);
}

TEST(PianoStartup, APluginPresetReplacesTheOldFileWholeAndLeavesOneMarkAndNoTemporaryFile)
{
    qel::test::PianoStartup startup(true, true);
    auto plugin = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    const juce::File shared = startup.roots.root.getChildFile("app/Shared/Documents");
    ASSERT_TRUE(shared.createDirectory());
    const juce::File target = shared.getChildFile("Mine.kszpreset");
    // 400000 characters of old content. Writing over the beginning without cutting off the rest
    // could leave "old old" behind, which the check below looks for.
    ASSERT_TRUE(target.replaceWithText(juce::String::repeatedString("old ", 100000)));

    // The first round replaces foreign content; the second meets its own preset and mark and must
    // not add another file.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(plugin->savePresetToFile(qel::Path(target.getFullPathName().toRawUTF8())));

    EXPECT_TRUE(target.loadFileAsString().contains("ModulePreset"));
    EXPECT_FALSE(target.loadFileAsString().contains("old old")) << "the old content must be gone";
    EXPECT_TRUE(shared.getChildFile("Mine.kszpreset.add").existsAsFile());
    // Besides the folder's own "Readme.txt": the preset and its mark, and no temporary file.
    juce::StringArray names;
    for (const juce::File& file : shared.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (file.getFileName() != "Readme.txt")
            names.add(file.getFileName());
    // The order of a directory listing is not defined, so the names are sorted before they are
    // joined and compared.
    names.sort(false);
    EXPECT_EQ(names.joinIntoString(" "), "Mine.kszpreset Mine.kszpreset.add");
}

// A user whose folders' names hold letters outside ASCII: the plug-in's readme, its settings and
// a preset with such a name land in those folders, under those names, as UTF-8 bytes, and no
// twice-encoded folder appears beside them.
TEST(PianoStartup, FolderAndPresetNamesKeepTheirLettersOnDisk)
{
    qel::test::PianoStartup startup;
    // The letter outside ASCII is spelled as its two UTF-8 bytes, C3 BC, making the expected name
    // independent of the source file's encoding. The escape ends at "r" because that is not a hex
    // digit.
    const std::string user = "J\xC3\xBCrgen";
    const juce::File application = startup.roots.root.getChildFile(juce::String::fromUTF8(user.c_str())).getChildFile("app");
    // Installed before Start, so the plugin takes its folders from here.
    qel::FileLocationsManager::Install(
        std::make_shared<qel::XdgFileLocations>(application, startup.roots.root.getChildFile("resources"), false));
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    ASSERT_TRUE(plugin->GetOptionValues().saveToFile());
    const std::string preset = "Caf\xC3\xA9 \xC2\xBD.kszpreset";
    ASSERT_TRUE(plugin->savePresetToFile(qel::Path(qel::String(application.getFullPathName()) + "/Documents/" + preset.c_str())));

    // Built from plain bytes rather than through juce::File for the user's folder, so a wrong
    // conversion in the plugin cannot be repeated in the expectation.
    const std::filesystem::path bytes = startup.roots.root.getFullPathName().toStdString() + "/" + user + "/app";
    for (const std::filesystem::path& file : { bytes / "Documents" / "Readme.txt", bytes / "Library" / "settings_SA.xml",
                                               bytes / "Documents" / preset, bytes / "Shared" / "Documents" / preset })
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(startup.roots.root.getFullPathName().toStdString()))
        if (entry.is_directory() && entry.path().filename() != "resources" && entry.path().filename() != "logs")
            top.push_back(entry.path().filename().string());
    // Exactly one folder may remain besides "resources" and "logs". A twice-encoded name would
    // appear as a second entry or in place of the right one.
    EXPECT_EQ(top, std::vector<std::string> { user });
}
