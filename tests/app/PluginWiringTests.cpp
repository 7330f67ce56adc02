// What the plugin's set-up wires for the program it runs: streaming, the script API's device
// facts and synth-tree classes, the volumes of older containers, and presets and host state
// over the script processor's own storage.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/oscillators/sample/SamplePlayer.h"
#include "foundation/AsyncSignalChannel.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/Error.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "foundation/OutsideXml.h"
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
std::string WiringRunLua(qel::ScriptProcessor& processor, const std::string& chunk)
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
    EXPECT_EQ(WiringRunLua(module, R"(assert(System.deviceWidth == 1024 and System.deviceHeight == 768)
                                assert(System.device == "Tablet" and System.pluginFormat == "Standalone")
                                assert(type(System.cpuType) == "string" and type(System.platformName) == "string"))"),
              "");
    // The synth tree's classes come from the hooks the set-up installs (the plug-in has no main).
    EXPECT_EQ(WiringRunLua(module, R"(assert(#Program.layers == 1 and #Program.layers[1].keygroups == 3)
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

    // A host that restores its state before the program has loaded (an LV2 host as it opens a
    // session): the load applies it later, and its values arrive with the blocks after it; none
    // of that is news to the host. A change made here afterwards still is.
    SetPolyphony(*plugin, 12);
    plugin->onGetParams(state);
    auto restored = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
    int restoredNotices = 0;
    restored->StateChangedSignal.Connect(&restoredNotices, [&] { ++restoredNotices; });
    restored->onSetParams(state, "");
    ASSERT_TRUE(startup.LoadProgram(*restored));
    for (int block = 0; block < 4; ++block)
        (void) qel::test::RenderPeak(*restored, 1);
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(Module(*restored).GetScriptIntParameter(0), 12);
    EXPECT_EQ(restoredNotices, 0) << "the restored state's values are what the host has";
    SetPolyphony(*restored, 5);
    qel::AsyncSignalChannel::DeliverPending();
    EXPECT_GE(restoredNotices, 1);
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

    // Even the installed text arriving enciphered under another password is not taken: the
    // installed module's own stored copy loads, with its own (empty) password.
    std::string sameEnciphered = Chars(state);
    sameEnciphered.replace(sameEnciphered.find(installed), installed.size(),
                           qel::EncipherScriptText(qel::String(installed.c_str()), "key").ToStdString());
    sameEnciphered.replace(sameEnciphered.find("<script>"), std::string("<script>").size(),
                           "<script pass=\"" + qel::EncipherScriptText("key", phrase).ToStdString() + "\">");
    ASSERT_TRUE(plugin->loadPreset(Bytes(sameEnciphered), &module));
    EXPECT_EQ(module.GetScript().ToStdString(), installed);
    EXPECT_EQ(module.GetPassword().ToStdString(), "");

    // An element of a preset or host state with more attributes than outside text may hold is
    // refused before tinyxml2 reads it (its check of each name against all before it made 30,000
    // take seconds), and the load reports the limit; the values stay.
    std::string flood = Chars(preset);
    std::string attributes;
    for (int i = 0; i <= qel::OutsideXmlLimits::attributesPerElement; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    flood.insert(flood.find("<Value name=\"Polyphony\"") + std::string("<Value").size(), attributes);
    SetPolyphony(*plugin, 4);
    EXPECT_FALSE(plugin->loadPreset(Bytes(flood), &module));
    EXPECT_EQ(module.GetScriptIntParameter(0), 4);
    const qel::ElementExtras* extras = plugin->GetEngine()->FindExtras();
    ASSERT_TRUE(extras != nullptr && ! extras->storedErrors.empty());
    EXPECT_EQ(extras->storedErrors.back()->GetMessage().ToStdString(),
              "An element has more than 1024 attributes (the limit for one element)");
}

namespace
{

// The standard library's hash of text (GCC's, 64 bit) is invertible step by step, so a text of
// the same length and hash as any other is solved for in a moment: what an attacker can do to a
// script check that compares hashes.
namespace samehash
{
constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
constexpr std::uint64_t seed = 0xc70f6907ull;

std::uint64_t ShiftMix(std::uint64_t v)
{
    return v ^ (v >> 47);
}
std::uint64_t Inverse(std::uint64_t a)
{
    std::uint64_t x = a; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}
std::uint64_t Mix(std::uint64_t block)
{
    return ShiftMix(block * mul) * mul;
}
std::uint64_t Unmix(std::uint64_t mixed)
{
    const std::uint64_t inverse = Inverse(mul);
    return ShiftMix(mixed * inverse) * inverse;
}
std::uint64_t Load(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) + static_cast<unsigned char>(bytes[i]);
    return value;
}
// The hash's state after the whole text, before its finishing mix.
std::uint64_t StateAfter(std::string_view text, std::size_t length)
{
    std::uint64_t state = seed ^ (length * mul);
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8)
        state = (state ^ Mix(Load(text.substr(at, 8)))) * mul;
    if (at < text.size())
        state = (state ^ Load(text.substr(at))) * mul;
    return state;
}
bool Harmless(std::uint64_t block)
{
    for (int i = 0; i < 8; ++i)
    {
        const auto c = static_cast<char>(block >> (8 * i));
        if (c < 0x20 || c > 0x7e || std::string_view("<>&\"'\\").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// code, then a line comment whose last 16 bytes before the tail are solved so that the whole text
// has the length and hash of target.
std::string Forge(const std::string& target, const std::string& code)
{
    const std::size_t n = target.size(), tail = n % 8, head = n - tail - 16;
    std::string forged = code + "\n--";
    if (forged.size() > head)
        return {};
    forged.resize(head, '-');
    const std::string tailText(tail, '-');
    const std::uint64_t inverse = Inverse(mul);
    const std::uint64_t wanted = tail != 0 ? (StateAfter(target, n) * inverse) ^ Load(tailText) : StateAfter(target, n);
    const std::uint64_t before = StateAfter(forged, n);
    for (std::uint64_t counter = 0; counter < 100'000'000; ++counter)
    {
        std::uint64_t x = 0;
        for (std::uint64_t rest = counter, i = 0; i < 8; ++i, rest /= 26)
            x |= static_cast<std::uint64_t>('a' + rest % 26) << (8 * i);
        const std::uint64_t afterX = (before ^ Mix(x)) * mul;
        const std::uint64_t y = Unmix((wanted * inverse) ^ afterX);
        if (! Harmless(y))
            continue;
        for (const std::uint64_t block : { x, y })
            for (int i = 0; i < 8; ++i)
                forged += static_cast<char>(block >> (8 * i));
        return forged + tailText;
    }
    return {};
}
} // namespace samehash

// A knob, a state that onSave and onLoad carry, and notes passed through.
constexpr const char* statefulScript = R"(local polyphony = Knob("Polyphony", 8, 1, 16, true)
saved = "initial"
function onSave() return saved end
function onLoad(data) saved = data end
function onNote(e) postEvent(e) end
function onRelease(e) postEvent(e) end
)";

} // namespace

TEST(PianoWiring, ADocumentsScriptNeverRunsNotEvenWithTheInstalledScriptsHash)
{
    qel::test::PianoStartup startup(true, false, statefulScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto& module = Module(*plugin);
    ASSERT_FALSE(module.HasError()) << module.GetErrorMessage();

    SetPolyphony(*plugin, 12);
    ASSERT_EQ(WiringRunLua(module, "saved = 'from-host'"), "");
    std::vector<char> saved;
    plugin->onGetParams(saved);
    std::string document = Chars(saved);
    const std::size_t stateAt = document.find("from-host");
    ASSERT_NE(stateAt, std::string::npos) << document;
    document.replace(stateAt, std::string("from-host").size(), "from-file");

    const std::string installed = statefulScript;
    const std::string code = "error('tampered')";
    const std::string forged = samehash::Forge(installed, code);
    ASSERT_EQ(forged.size(), installed.size());
    ASSERT_EQ(std::hash<std::string_view>()(forged), std::hash<std::string_view>()(installed));

    struct Case
    {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        { "another script", "local polyphony = Knob(\"Polyphony\", 8, 1, 16, true)\n" + code + "\n" },
        { "same length and hash", forged },
    };
    for (const Case& c : cases)
        for (const bool hostState : { true, false })
        {
            SCOPED_TRACE(std::string(c.name) + (hostState ? ", host state" : ", preset"));
            std::string tampered = document;
            const std::size_t scriptAt = tampered.find(installed);
            ASSERT_NE(scriptAt, std::string::npos) << tampered;
            tampered.replace(scriptAt, installed.size(), c.script);
            SetPolyphony(*plugin, 4);
            if (hostState)
                plugin->onSetParams(Bytes(tampered), "");
            else
                ASSERT_TRUE(plugin->loadPreset(Bytes(tampered), &module));
            // The installed script runs, with the document's widget value and state.
            EXPECT_EQ(module.GetScript().ToStdString(), installed);
            ASSERT_FALSE(module.HasError()) << module.GetErrorMessage();
            EXPECT_EQ(module.GetScriptIntParameter(0), 12);
            EXPECT_EQ(WiringRunLua(module, "assert(saved == 'from-file', tostring(saved))"), "");
            plugin->onMidiDispatch(0, 0, 0x90, 60, 100, 0);
            EXPECT_GT(qel::test::RenderPeak(*plugin, 8), 0.01f);
            plugin->onMidiDispatch(0, 0, 0x80, 60, 0, 0);
            (void) qel::test::RenderPeak(*plugin, 4);
        }
}

TEST(PianoWiring, ADocumentCannotMoveTheInstalledScriptToAnotherFolder)
{
    qel::test::PianoStartup startup(true, false, statefulScript);
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto& module = Module(*plugin);
    const std::string scriptPath = module.GetProperty("ScriptPath").value.ValueOr(qel::String()).ToStdString();
    const std::string original = module.GetProperty("OriginalProgramPath").value.ValueOr(qel::String()).ToStdString();
    ASSERT_FALSE(original.empty());

    // The script's folder is a place its commands may write: a document pointing it at a folder
    // outside the app's would open that folder to the script.
    const juce::File outside = startup.roots.root.getChildFile("outside");
    ASSERT_TRUE(outside.createDirectory());
    std::vector<char> saved;
    plugin->onGetParams(saved);
    std::string document = Chars(saved);
    const std::string field = "ScriptPath=\"" + scriptPath + "\"";
    const std::size_t at = document.find(field);
    ASSERT_NE(at, std::string::npos) << document;
    document.replace(at, field.size(),
                     "ScriptPath=\"" + outside.getChildFile("Main.lua").getFullPathName().toStdString() + "\"");
    plugin->onSetParams(Bytes(document), "");
    ASSERT_FALSE(module.HasError()) << module.GetErrorMessage();
    EXPECT_EQ(module.GetProperty("ScriptPath").value.ValueOr(qel::String()).ToStdString(), scriptPath);
    EXPECT_EQ(module.GetProperty("OriginalProgramPath").value.ValueOr(qel::String()).ToStdString(), original);

    const std::string target = outside.getChildFile("taken.txt").getFullPathName().toStdString();
    ASSERT_EQ(WiringRunLua(module, "done = false\n__registerAsyncCallback(_saveData('taken', [[" + target
                                 + "]]), function(c) written = tostring(c.success); done = true end)"),
              "");
    ASSERT_TRUE(qel::test::PumpUntil([&] {
        (void) qel::test::RenderPeak(*plugin, 1);
        return WiringRunLua(module, "assert(done)").empty();
    }));
    EXPECT_EQ(WiringRunLua(module, "assert(written == 'false', written)"), "");
    EXPECT_FALSE(outside.getChildFile("taken.txt").exists());
}
