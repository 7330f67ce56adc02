/*
 * Checks how a script processor is written to XML and read back, how script text is enciphered,
 * and which widgets and parameters a script declares. Apart from the cipher check, each test
 * builds a ScriptTestTree and brings a script in by one of two ways: tree.Load takes bare Lua
 * text, while the local Load takes element XML. Several tests load more than once into one tree
 * and check what the earlier load left behind, so their steps depend on order. Parameter writes
 * and queued notes take effect in a rendered block, which is why Render stands between them and
 * the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "script/HeadlessScriptUI.h"
#include "script/ScriptCipher.h"
#include "vfs/VFSHolder.h"
#include "ScriptTestTree.h"

namespace
{

using qel::test::ScriptTestTree;

std::string Print(const tinyxml2::XMLNode& node)
{
    tinyxml2::XMLPrinter printer;
    node.Accept(&printer);
    // The printer owns the buffer behind CStr, so the text is copied into the returned string
    // before the printer goes out of scope.
    return printer.CStr();
}

// A save is not a passive read: it runs the script's onSave, and an error raised there leaves the
// processor in its error state. The default context leaves paths as they are; the relative path
// test fills in a context of its own instead of calling this.
std::string Save(qel::ScriptProcessor& processor)
{
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    processor.SaveToXml(document, context);
    return Print(document);
}

// Loads element XML into the tree's processor and resolves it as a program load does.
bool Load(ScriptTestTree& tree, const std::string& xml, qel::ElementLoadContext context = {})
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    if (! tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout))
        return false;
    tree.engine.ResolveReferences();
    // True means that the XML was parsed and the element accepted it, not that the script ran. A
    // script with a syntax error still gives true, so callers look at HasError separately.
    return true;
}

// Runs a chunk in the processor's own Lua state, so it sees the globals the loaded script left
// there. An empty result means that the chunk ended without an error, and a failed assert comes
// back as its message.
std::string RunLua(qel::ScriptProcessor& processor, const std::string& chunk)
{
    try
    {
        // The leading '=' makes Lua use the rest of the chunk name as it stands, so messages begin
        // with "check:" and not with a quoted piece of the source.
        processor.GetLuaManager()->DoString(qel::String(chunk), "=check");
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        std::string message = error.what();
        // Whatever the failed chunk left on the stack is dropped, because the processor goes on
        // using this same state afterwards.
        lua_settop(processor.GetLuaManager()->GetState(), 0);
        return message;
    }
}

// A script with a persistent widget, a saved state and a multiple-of-8 length in places.
const char* const kScript = R"(local polyphony = Knob("Polyphony", 8, 1, 16, true)
changes = 0
polyphony.changed = function(self) changes = changes + 1; lastValue = self.value end
function onLoad(data) loaded = data end
function onSave() return { mood = "bright", voices = polyphony.value } end
)";

TEST(ScriptStorage, CipherRoundTripsAndKeepsBlockLengths)
{
    const std::string key = qel::ScriptCipherSettings::Get().passPhrase;
    ASSERT_EQ(key.size(), 39u);
    for (const std::string text : { "", "a", "12345678", "123456789", "print('x')\n-- ünïcode\n", kScript })
    {
        SCOPED_TRACE(text);
        const qel::String enciphered = qel::EncipherScriptText(qel::String(text), key);
        // Empty text stays empty, with no padding block. The loop moves on here because the later
        // check that the result differs from its input could not hold for it.
        if (text.empty())
        {
            EXPECT_TRUE(enciphered.IsEmpty());
            continue;
        }
        const std::string base64 = enciphered.ToStdString();
        EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        // Whole 8-byte blocks, and no extra block for a text that fills its last one.
        const std::size_t bytes = base64.size() / 4 * 3 - std::count(base64.begin(), base64.end(), '=');
        // The size is worked out from the base64 text: "123456789" has 9 bytes, padded to 16,
        // which encode as 24 characters with two '=', and 24 / 4 * 3 - 2 = 16. "12345678" fills
        // its block exactly and stays at 8.
        EXPECT_EQ(bytes, (text.size() + 7) / 8 * 8);
        EXPECT_NE(base64, text);
        // Deciphering must also drop the padding: "a" is enciphered as 8 bytes and has to come
        // back as one.
        EXPECT_EQ(qel::DecipherScriptText(enciphered, key).ToStdString(), text);
    }
}

TEST(ScriptStorage, SaveLoadSaveIsByteIdenticalPlainAndEnciphered)
{
    std::string plainSaved;
    {
        ScriptTestTree tree;
        ASSERT_TRUE(tree.Load(kScript)) << tree.processor->GetErrorMessage();
        plainSaved = Save(*tree.processor);
    }
    EXPECT_NE(plainSaved.find("API_version=\"20\""), std::string::npos) << plainSaved;
    // The script sits in a CDATA section, so its quotes and line breaks appear in the file
    // unescaped. The replacements further down rely on finding kScript there character for
    // character.
    EXPECT_NE(plainSaved.find(std::string("<![CDATA[") + kScript + "]]>"), std::string::npos) << "stored in clear";
    EXPECT_EQ(plainSaved.find("<script pass="), std::string::npos);
    EXPECT_NE(plainSaved.find("<ScriptData>"), std::string::npos) << plainSaved;
    EXPECT_NE(plainSaved.find("<Value name=\"Polyphony\" value=\"8\"/>"), std::string::npos) << plainSaved;
    EXPECT_NE(plainSaved.find("<state><![CDATA["), std::string::npos) << plainSaved;

    // A stored enciphered script, as older documents carry it.
    const std::string phrase = qel::ScriptCipherSettings::Get().passPhrase;
    // Two layers: the script is enciphered with its own password, and that password, enciphered
    // with the built-in phrase, goes into the pass attribute. Base64 has no character that XML
    // would need escaped, so both can be pasted in directly.
    const std::string pass = qel::EncipherScriptText("s3cret", phrase).ToStdString();
    const std::string cipherText = qel::EncipherScriptText(kScript, "s3cret").ToStdString();
    std::string enciphered = plainSaved;
    enciphered.replace(enciphered.find("<script>"), std::string("<script>").size(), "<script pass=\"" + pass + "\">");
    enciphered.replace(enciphered.find(kScript), std::string(kScript).size(), cipherText);

    for (const std::string& original : { plainSaved, enciphered })
    {
        ScriptTestTree first;
        ASSERT_TRUE(Load(first, original));
        ASSERT_FALSE(first.processor->HasError()) << first.processor->GetErrorMessage();
        EXPECT_EQ(first.processor->GetScript().ToStdString(), kScript);
        // The global loaded is what onLoad received, so this follows the table returned by onSave
        // through the saved state and back, with voices taken from the knob's 8.
        EXPECT_EQ(RunLua(*first.processor, "assert(loaded.mood == 'bright' and loaded.voices == 8)"), "");
        const std::string once = Save(*first.processor);
        // For the enciphered document this also means that a save keeps the script enciphered
        // under the same password, although GetScript returns it in clear.
        EXPECT_EQ(once, original);

        ScriptTestTree second;
        ASSERT_TRUE(Load(second, once));
        EXPECT_EQ(Save(*second.processor), once);
    }
    // Makes sure that the second document really carried the pass attribute, so that the loop did
    // not compare the plain form twice.
    EXPECT_NE(enciphered.find("pass=\"" + pass + "\""), std::string::npos);
}

TEST(ScriptStorage, ApiVersionIsCheckedAndAFailedScriptIsSavedAsLoaded)
{
    ScriptTestTree tree;
    std::vector<std::string> errors;
    tree.engine.errorReported.Connect(&errors, [&errors](qel::Error* error) {
        errors.push_back(std::string(error->GetTitle().CStr()) + "|" + error->GetMessage().CStr());
    });

    ASSERT_TRUE(Load(tree, "<ScriptProcessor Name=\"EventProcessor0\" API_version=\"21\"><script>x = 1</script></ScriptProcessor>"));
    ASSERT_EQ(errors.size(), 1u);
    // Title and message are joined with '|' by the handler above, so one comparison covers both.
    EXPECT_EQ(errors[0], "Script|This script was created with a more recent version of QELScript: 21.\n"
                         "Please upgrade your software.");
    EXPECT_FALSE(tree.processor->HasError()) << "the script loads anyway";
    EXPECT_NE(Save(*tree.processor).find("API_version=\"21\""), std::string::npos);

    ASSERT_TRUE(Load(tree, "<ScriptProcessor Name=\"EventProcessor0\"><script>x = 1</script></ScriptProcessor>"));
    // A document without the attribute counts as version 0, which is written back as "0" and not
    // raised to the current version. The error count below is still 1 because the list runs over
    // both loads.
    EXPECT_EQ(tree.processor->GetApiVersion(), 0);
    EXPECT_NE(Save(*tree.processor).find("API_version=\"0\""), std::string::npos);
    EXPECT_EQ(errors.size(), 1u);

    // The comparison is exact, so this literal has to hold the attributes and children in the
    // order in which a save writes them.
    const std::string broken = "<ScriptProcessor Name=\"EventProcessor0\" Bypass=\"0\" API_version=\"20\">"
                               "<Properties ScriptPath=\"/somewhere/broken.lua\"/>"
                               "<script><![CDATA[this is not lua]]></script><state><![CDATA[{}]]></state>"
                               "</ScriptProcessor>";
    ASSERT_TRUE(Load(tree, broken));
    EXPECT_TRUE(tree.processor->HasError());
    tinyxml2::XMLDocument expected;
    expected.Parse(broken.c_str());
    // A script that failed to load cannot supply a new state, so the stored script, path and state
    // must come out as they went in. Both sides go through Print, which removes differences of
    // layout.
    EXPECT_EQ(Save(*tree.processor), Print(expected));
}

TEST(ScriptStorage, StateOnlyFormKeepsWidgetsAndStateOnly)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(kScript));
    tinyxml2::XMLDocument document;
    tree.processor->SaveState(document);
    const tinyxml2::XMLElement* root = document.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Attribute("Name"), nullptr);
    EXPECT_EQ(root->Attribute("Bypass"), nullptr);
    EXPECT_STREQ(root->Attribute("API_version"), "20");
    // In this form the widget's value is also readable as an attribute of the root, named after
    // the widget.
    EXPECT_STREQ(root->Attribute("Polyphony"), "8");
    EXPECT_EQ(root->FirstChildElement("Properties"), nullptr);
    EXPECT_EQ(root->FirstChildElement("script"), nullptr);
    EXPECT_NE(root->FirstChildElement("ScriptData"), nullptr);
    EXPECT_NE(root->FirstChildElement("state"), nullptr);
}

TEST(ScriptStorage, WidgetParametersAreScriptParametersTheAppCanWrite)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(kScript)) << tree.processor->GetErrorMessage();
    const std::uint32_t id = tree.processor->GetParameterIdByName("Polyphony");
    // Zero is the answer for an unknown name, as the check after the reload at the end of this
    // test shows.
    ASSERT_NE(id, 0u);
    ASSERT_EQ(tree.processor->scriptParameterIds.size(), 1u);
    EXPECT_EQ(tree.processor->GetIntParameter(id), 8);

    // From the message thread the value waits for the next block; the callback runs there.
    tree.processor->SetIntParameter(id, 12);
    // GetScriptIntParameter takes the parameter's index among the script's own, not its id, and
    // still shows the old value until a block has been rendered.
    EXPECT_EQ(tree.processor->GetScriptIntParameter(0), 8);
    tree.Render(64);
    EXPECT_EQ(tree.processor->GetScriptIntParameter(0), 12);
    // The count is passed as assert's message, so a failure shows how often the callback ran.
    EXPECT_EQ(RunLua(*tree.processor, "assert(changes == 1 and lastValue == 12, changes)"), "");

    // Writes honour the widget's range.
    tree.processor->SetIntParameter(id, 99);
    tree.Render(64);
    // The knob was declared with the range 1 to 16, so 99 ends up as 16.
    EXPECT_EQ(tree.processor->GetIntParameter(id), 16);

    // A second widget of that name is refused; a reload drops the old script's parameters.
    ScriptTestTree other;
    EXPECT_FALSE(other.Load("Knob('Polyphony', 1, 0, 2, true)\nKnob('Polyphony', 1, 0, 2, true)"));
    EXPECT_NE(std::string(other.processor->GetErrorMessage()).find("script:2: parameter name already in use"),
              std::string::npos)
        << other.processor->GetErrorMessage();
    ASSERT_TRUE(tree.Load("OnOffButton('Sustain', true)"));
    EXPECT_EQ(tree.processor->GetParameterIdByName("Polyphony"), 0u);
    EXPECT_TRUE(tree.processor->GetBoolParameter(tree.processor->GetParameterIdByName("Sustain")));
}

} // namespace

namespace
{

TEST(ScriptWidgets, HeadlessModelRecordsWhatTheScriptDeclared)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        local gain = Knob { "Gain", 0.5, 0, 1, displayName = "Level" }
        assert(gain.displayName == "Level" and gain.value == 0.5)
        moveControl(gain, 2, 3)
        assert(gain.pos[1] == 125 and gain.pos[2] == 55)
        local mode = Menu { "Mode" }
        assert(mode.entries[1] == "--" and mode.value == 1)
        local panel = Panel("Side")
        panel:OnOffButton("Hold", true)
        Table("Curve", 4, 0, 0, 1); Table("Curve", 4, 0, 0, 1)
        Label("Title")
        makePerformanceView()
        function onNote(e) Knob("Late", 0, 0, 1) end
    )")) << tree.processor->GetErrorMessage();

    // The pointer form of dynamic_cast gives null for another kind of manager, which the next line
    // turns into a test failure before the pointer is used.
    const auto* widgets = dynamic_cast<const qel::HeadlessWidgetManager*>(tree.processor->GetWidgetManager());
    ASSERT_NE(widgets, nullptr);
    std::string declared;
    for (const auto& widget : widgets->GetDeclaredWidgets())
        declared += widget.kind.ToStdString() + ":" + widget.name.ToStdString() + "/" + std::to_string(widget.parameter) + " ";
    // The "main" panel comes first although the script never declares it. Parameters are numbered
    // from 0 in order of declaration, and -1 marks a widget without one: panels, tables and
    // labels. That is also why two tables may both be called "Curve", while two knobs of one name
    // are refused.
    EXPECT_EQ(declared, "Panel:main/-1 Knob:Gain/0 Menu:Mode/1 Panel:Side/-1 OnOffButton:Hold/2 Table:Curve/-1 "
                        "Table:Curve/-1 Label:Title/-1 ");
    EXPECT_TRUE(widgets->HasPerformanceView());
    EXPECT_TRUE(tree.processor->HasProgramUI());
    EXPECT_EQ(tree.processor->GetFloatParameter(tree.processor->GetParameterIdByName("Gain")), 0.5f);
    EXPECT_TRUE(tree.processor->GetBoolParameter(tree.processor->GetParameterIdByName("Hold")));

    // Widgets exist only from the main chunk.
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, 60, 100, 0));
    tree.Render(64);
    EXPECT_TRUE(tree.processor->HasError());
    EXPECT_NE(std::string(tree.processor->GetErrorMessage())
                  .find("script:13: Widget creation outside the main script chunk is not allowed."),
              std::string::npos)
        << tree.processor->GetErrorMessage();
}

TEST(ScriptStorage, RelativeScriptPathIsWrittenRelativeAndKeptAbsolute)
{
    qel::VFSHolder::GetInstance().MountNativeRoot();
    // The process id keeps test programs running at the same time out of each other's folders.
    const auto base = std::filesystem::temp_directory_path() / ("qel_script_relative_" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "scripts");
    std::filesystem::create_directories(base / "presets");
    const std::string script = (base / "scripts" / "Main.lua").string();
    std::ofstream(script) << "";

    ScriptTestTree tree;
    tree.processor->SetProperty("ScriptPath", qel::ElementProperty(script.c_str(), true));
    ASSERT_TRUE(tree.Load("x = 1"));
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    context.makeRelative = true;
    // The base is a sibling of the script's folder, so the relative path has to climb out of it
    // first.
    context.baseFolder = qel::Path((base / "presets").string().c_str());
    tree.processor->SaveToXml(document, context);
    const tinyxml2::XMLElement* properties = document.RootElement()->FirstChildElement("Properties");
    ASSERT_NE(properties, nullptr);
    qel::Path expected(script.c_str());
    // MakeRelativeTo changes the path in place, so the expected text comes from the Path class
    // itself. The check that the attribute differs from the absolute path rules out that both were
    // left unchanged.
    ASSERT_TRUE(expected.MakeRelativeTo(context.baseFolder));
    EXPECT_STREQ(properties->Attribute("ScriptPath"), expected.GetString().CStr());
    EXPECT_NE(std::string(properties->Attribute("ScriptPath")), script);
    // Only the written copy is relative; the processor keeps its absolute path after the save.
    EXPECT_EQ(tree.processor->GetScriptPath().GetString().ToStdString(), script);
    std::filesystem::remove_all(base);
}

} // namespace

namespace
{

TEST(ScriptStorage, SaveCallbackErrorsAndDummyLoads)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load("function onSave() error('cannot save') end"));
    const std::string saved = Save(*tree.processor);
    EXPECT_TRUE(tree.processor->HasError());
    EXPECT_NE(std::string(tree.processor->GetErrorMessage()).find("cannot save"), std::string::npos);
    // The failing onSave costs the document its state element alone; the save itself still
    // completes.
    EXPECT_EQ(saved.find("<state>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<script>"), std::string::npos) << "the rest is written";

    // A "Dummy" child: the stored parameters and properties are not read.
    ASSERT_TRUE(Load(tree, "<ScriptProcessor Name=\"EventProcessor0\" Bypass=\"1\" API_version=\"20\"><Dummy/>"
                           "<script>x = 1</script></ScriptProcessor>"));
    EXPECT_FALSE(tree.processor->HasError());
    // Bypass is "1" in this document too, but the Dummy child keeps it from being read. The next
    // load, identical except for that child, gives true. The Dummy case goes first, so its false
    // cannot be confused with a value left by the other load.
    EXPECT_FALSE(tree.processor->GetBoolParameter(tree.processor->GetParameterIdByName("Bypass")));
    ASSERT_TRUE(Load(tree, "<ScriptProcessor Name=\"EventProcessor0\" Bypass=\"1\" API_version=\"20\">"
                           "<script>x = 1</script></ScriptProcessor>"));
    EXPECT_TRUE(tree.processor->GetBoolParameter(tree.processor->GetParameterIdByName("Bypass")));
}

} // namespace
