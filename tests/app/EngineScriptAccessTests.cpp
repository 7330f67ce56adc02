// The engine's side of the script commands: element kinds, impulse loading into the sampled
// reverb and the convolver, and a script of the loaded piano reaching its sample players and
// impulse effects through the tree.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <lua.hpp>

#include "app/EngineScriptTreeAccess.h"
#include "effects/delay-reverb/Convolver.h"
#include "effects/delay-reverb/SampledReverb.h"
#include "effects/delay-reverb/SimpleDelay.h"
#include "engine/oscillators/sample/RavoDadOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptProcessor.h"
#include "tests/app/PluginStartupSupport.h"

namespace
{

using qel::ScriptTreeAccess;

void WriteMonoWav(const std::string& file, std::uint32_t frames)
{
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(48000 * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t k = 0; k < frames; ++k)
        u16(static_cast<std::uint16_t>(k == 0 ? 20000 : 0));
}

std::string LuaText(qel::ScriptProcessor& script, const char* global)
{
    lua_State* L = script.GetLuaManager()->GetState();
    lua_getglobal(L, global);
    const char* text = lua_tostring(L, -1);
    std::string value = text != nullptr ? text : "<nil>";
    lua_pop(L, 1);
    return value;
}

std::string RunLua(qel::ScriptProcessor& script, const std::string& chunk)
{
    try
    {
        script.GetLuaManager()->DoString(qel::String(chunk), "=test");
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        lua_settop(script.GetLuaManager()->GetState(), 0);
        return error.what();
    }
}

TEST(EngineScriptAccess, KindsAndImpulsesThatCannotBeReadReportFalse)
{
    qel::test::TemporaryAppRoots roots;
    qel::test::RegisterAppTypes();
    qel::VFSHolder::GetInstance().MountNativeRoot();
    qel::EngineScriptTreeAccess access;

    auto player = std::make_shared<qel::SamplePlayer>("player");
    auto keygroup = std::make_shared<qel::Keygroup>("keygroup");
    auto program = std::make_shared<qel::Program>();
    auto reverb = std::make_shared<qel::SampledReverb>();
    auto convolver = std::make_shared<qel::Convolver>();
    auto script = std::make_shared<qel::ScriptProcessor>();
    const std::pair<qel::Element*, ScriptTreeAccess::Kind> kinds[] = {
        { player.get(), ScriptTreeAccess::Kind::sampleOscillator },
        { keygroup.get(), ScriptTreeAccess::Kind::keygroup },
        { program.get(), ScriptTreeAccess::Kind::synthElement },
        { reverb.get(), ScriptTreeAccess::Kind::impulseEffect },
        { convolver.get(), ScriptTreeAccess::Kind::impulseEffect },
        { script.get(), ScriptTreeAccess::Kind::other },
    };
    for (const auto& [element, kind] : kinds)
        EXPECT_EQ(access.KindOf(*element), kind) << element->GetTypeName().CStr();

    const juce::File folder = roots.root.getChildFile("impulses");
    ASSERT_TRUE(folder.createDirectory());
    const std::string text = folder.getChildFile("text.wav").getFullPathName().toStdString();
    std::ofstream(text) << "not a sound";
    const std::string good = folder.getChildFile("room.wav").getFullPathName().toStdString();
    WriteMonoWav(good, 4800);

    EXPECT_FALSE(access.LoadImpulse(*reverb, qel::Path(text.c_str())));
    EXPECT_FALSE(access.LoadImpulse(*reverb, qel::Path((folder.getFullPathName() + "/missing.wav").toRawUTF8())));
    EXPECT_FALSE(access.LoadImpulse(*player, qel::Path(good.c_str())));
    EXPECT_TRUE(access.LoadImpulse(*reverb, qel::Path(good.c_str())));
    EXPECT_EQ(reverb->GetSamplePath().ToStdString(), good);
    EXPECT_FALSE(access.LoadImpulse(*convolver, qel::Path(text.c_str())));
    EXPECT_TRUE(access.LoadImpulse(*convolver, qel::Path(good.c_str())));
    EXPECT_EQ(convolver->GetSamplePath().ToStdString(), good);

    // Not in a program: no program path and no soundbank folder; no loop data anywhere.
    EXPECT_TRUE(access.GetProgramPath(*player).IsEmpty());
    EXPECT_TRUE(access.GetSoundbankSampleFolder(*script).IsEmpty());
    EXPECT_FALSE(access.GetLoopInfo(*player).has_value());
    EXPECT_FALSE(access.GetSampleInfo(*player).has_value()) << "no sample loaded";

    // A loop slicer answers from its Loop: silence without markers is one slice of one 4/4 bar.
    qel::RavoDadOscillator slicer;
    EXPECT_FALSE(access.GetLoopInfo(slicer).has_value()) << "no sample, no loop data";
    ASSERT_TRUE(slicer.LoadSample(qel::Path(good.c_str())));
    const auto loop = access.GetLoopInfo(slicer);
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(loop->slices, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{ { 0, 4800 } }));
    EXPECT_EQ(loop->loopEnd, 4800u);
    EXPECT_EQ(loop->numerator, 4u);
    EXPECT_EQ(loop->denominator, 4u);
    EXPECT_EQ(loop->sampleRate, 48000.0f);
}

TEST(EngineScriptAccess, ThePianosScriptLoadsPurgesAndReadsItsSamplePlayers)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    EXPECT_NE(dynamic_cast<qel::EngineScriptTreeAccess*>(qel::ScriptCommandHooks::Get().tree.get()), nullptr);
    EXPECT_FALSE(qel::ScriptCommandHooks::Get().allowedRoots.empty());

    auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
    ASSERT_NE(script, nullptr);
    auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(qel::MyPlugin::partPath));
    ASSERT_NE(part, nullptr);
    qel::Program* program = part->GetProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(qel::EngineScriptTreeAccess().GetProgramPath(*script), program->GetProgramPath());

    // The highest tone's player gets the lowest tone's file, found by its bare name in the
    // soundbank's sample folder.
    ASSERT_EQ(RunLua(*script, R"(
        local player = this.parent.layers[1].keygroups[3].oscillators[1]
        before = player.sampleInfo.duration .. "," .. player.sampleInfo.samplerate .. "," .. player.sampleInfo.channels
        __registerAsyncCallback(player:loadSample("tone48.wav"), function(c)
            loaded = tostring(c.success)
            after = player.sampleInfo.name
            __registerAsyncCallback(_purge(this.parent, true), function(p)
                purged = tostring(p.success) .. "," .. tostring(player.purged)
                done = "yes"
            end)
        end)
    )"), "");
    EXPECT_EQ(LuaText(*script, "before"), "500,48000,1");
    ASSERT_TRUE(qel::test::PumpUntil([&] {
        (void) qel::test::RenderPeak(*plugin, 1);
        return LuaText(*script, "done") == "yes";
    })) << script->GetErrorMessage();
    EXPECT_EQ(LuaText(*script, "loaded"), "true");
    EXPECT_NE(LuaText(*script, "after").find("tone48"), std::string::npos) << LuaText(*script, "after");
    EXPECT_EQ(LuaText(*script, "purged"), "true,true");

    const auto& layers = program->GetSynthChildren();
    ASSERT_EQ(layers.size(), 1u);
    auto* layer = dynamic_cast<qel::Layer*>(layers[0]);
    ASSERT_NE(layer, nullptr);
    int purgedPlayers = 0;
    for (qel::ProcessingElement* child : layer->GetSynthChildren())
        if (auto* keygroup = dynamic_cast<qel::Keygroup*>(child))
            for (auto* oscillator : keygroup->GetOscillators())
            {
                auto* player = dynamic_cast<qel::SampleBasedOscillator*>(oscillator);
                ASSERT_NE(player, nullptr);
                purgedPlayers += player->IsPurged() ? 1 : 0;
                EXPECT_EQ(player->GetSampleRef(), nullptr);
            }
    EXPECT_EQ(purgedPlayers, 3);
}

// Both impulse effects take loadImpulse from a script; an effect of another kind refuses it.
TEST(EngineScriptAccess, ThePianosScriptLoadsImpulsesIntoTheSampledReverbAndTheConvolver)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
    ASSERT_NE(script, nullptr);
    auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(qel::MyPlugin::partPath));
    ASSERT_NE(part, nullptr);
    qel::Program* program = part->GetProgram();
    ASSERT_NE(program, nullptr);
    const auto before = static_cast<int>(program->GetInserts().size());
    auto reverb = std::make_shared<qel::SampledReverb>();
    auto convolver = std::make_shared<qel::Convolver>();
    program->AddInsertEffect(reverb);
    program->AddInsertEffect(convolver);
    program->AddInsertEffect(std::make_shared<qel::SimpleDelay>());

    // Any sound file serves as an impulse: here a tone of the soundbank, found by its bare name.
    ASSERT_EQ(RunLua(*script, "function load(index) done = false\n"
                              "  __registerAsyncCallback(this.parent.inserts[index]:loadImpulse('tone48.wav'),\n"
                              "    function(c) loaded = tostring(c.success); done = 'yes' end) end"),
              "");
    for (int index : { before + 1, before + 2 })
    {
        SCOPED_TRACE(index);
        ASSERT_EQ(RunLua(*script, "load(" + std::to_string(index) + ")"), "");
        ASSERT_TRUE(qel::test::PumpUntil([&] {
            (void) qel::test::RenderPeak(*plugin, 1);
            return LuaText(*script, "done") == "yes";
        })) << script->GetErrorMessage();
        EXPECT_EQ(LuaText(*script, "loaded"), "true");
    }
    for (qel::ImpulseReverbElement* effect : { static_cast<qel::ImpulseReverbElement*>(reverb.get()),
                                                static_cast<qel::ImpulseReverbElement*>(convolver.get()) })
    {
        effect->WaitForRebuild();
        EXPECT_NE(effect->GetSamplePath().ToStdString().find("tone48"), std::string::npos);
        EXPECT_GT(effect->GetTailSamples(), 0u) << effect->GetTypeName().CStr() << " plays the impulse";
    }
    ASSERT_EQ(RunLua(*script, "local ok, e = pcall(function() return this.parent.inserts[" + std::to_string(before + 3)
                                  + "]:loadImpulse('tone48.wav') end)\nrefused = tostring(e)"),
              "");
    const std::string refused = LuaText(*script, "refused");
    EXPECT_NE(refused.find("this element can't load an Impulse response"), std::string::npos) << refused;
}

TEST(EngineScriptAccess, ThePianosScriptLoadsSamplesOnlyFromThePlacesScriptsMayReach)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
    ASSERT_NE(script, nullptr);

    // Beside the app's folders, outside every place scripts may reach.
    const juce::File outside = startup.roots.root.getChildFile("outside").getChildFile("tone.wav");
    ASSERT_TRUE(outside.getParentDirectory().createDirectory());
    WriteMonoWav(outside.getFullPathName().toStdString(), 300);
    const std::string outsidePath = outside.getFullPathName().toStdString();

    ASSERT_EQ(RunLua(*script, "player = this.parent.layers[1].keygroups[3].oscillators[1]\n"
                              "function try(path) done = false\n"
                              "  __registerAsyncCallback(player:loadSample(path), function(c)\n"
                              "    loaded = tostring(c.success) .. ',' .. player.sampleInfo.name; done = 'yes' end) end"),
              "");
    struct Case
    {
        std::string path;
        bool loads;
        const char* name; // of the file the player plays afterwards
    };
    const Case cases[] = {
        { "$" + outsidePath, false, "tone72" }, // the native root volume
        { outsidePath, false, "tone72" },
        { "$/../" + outsidePath, false, "tone72" },
        { "tone48.wav", true, "tone48" }, // in the soundbank the script came with
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(RunLua(*script, "try([[" + c.path + "]])"), "");
        ASSERT_TRUE(qel::test::PumpUntil([&] {
            (void) qel::test::RenderPeak(*plugin, 1);
            return LuaText(*script, "done") == "yes";
        })) << script->GetErrorMessage();
        const std::string loaded = LuaText(*script, "loaded");
        EXPECT_EQ(loaded.substr(0, loaded.find(',')), c.loads ? "true" : "false");
        EXPECT_NE(loaded.find(c.name), std::string::npos) << loaded;
    }
}

TEST(EngineScriptAccess, APartMovedToAnotherOutputIsRoutedAfreshAndComesBack)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    auto* script = dynamic_cast<qel::ScriptProcessor*>(plugin->FindScriptModule());
    auto* part = dynamic_cast<qel::Part*>(plugin->GetEngine()->FindElement(qel::MyPlugin::partPath));
    ASSERT_NE(script, nullptr);
    ASSERT_NE(part, nullptr);
    ASSERT_NE(part->GetOutput(0), nullptr);

    // Commands run one after the other: when the data load behind the output change is
    // delivered, the change is done.
    int moves = 0;
    const auto moveTo = [&](int output, const std::string& name) {
        const std::string mark = std::to_string(++moves);
        EXPECT_EQ(RunLua(*script, "this.parent.parent.output = " + std::to_string(output)
                                      + "\n__registerAsyncCallback(_loadData(''), function() moved = '" + mark + "' end)"),
                  "");
        return qel::test::PumpUntil([&] {
                   (void) qel::test::RenderPeak(*plugin, 1);
                   return LuaText(*script, "moved") == mark;
               })
               && part->GetOutputName().ToStdString() == name;
    };
    // The engine has no output "Out 3": the part's parent routes it nowhere.
    ASSERT_TRUE(moveTo(3, "$Engine/Out 3"));
    ASSERT_EQ(RunLua(*script, "reads = this.parent.parent.output"), "");
    EXPECT_EQ(LuaText(*script, "reads"), "3");
    EXPECT_EQ(part->GetOutput(0), nullptr);

    ASSERT_TRUE(moveTo(1, ""));
    EXPECT_NE(part->GetOutput(0), nullptr) << "routed into the parent's mix again";
    (void) qel::test::RenderPeak(*plugin, 8);
    plugin->onMidiDispatch(0, 0, 0x90, 60, 110, 0);
    // Blocks are skipped while another thread holds the plugin (the script's command thread on a
    // busy machine): the note waits for the first block that renders.
    EXPECT_TRUE(qel::test::PumpUntil([&] { return qel::test::RenderPeak(*plugin, 1) > 0.05f; }));
}

} // namespace
