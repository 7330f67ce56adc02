// Entries into a script's state that meet bad data or a hostile script: the process survives,
// the failure becomes the processor's error text, and a state the script cannot load leaves it
// playing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "ScriptTestTree.h"

namespace scriptentrytests
{

using qel::test::ScriptTestTree;

std::string Save(qel::ScriptProcessor& processor) { return qel::test::SaveProcessorXml(processor); }

// A script element as a preset or a host state brings it.
std::string ElementXml(const std::string& script, const std::string& state)
{
    return "<ScriptProcessor Name=\"EventProcessor0\" API_version=\"20\"><script><![CDATA[" + script
        + "]]></script><state><![CDATA[" + state + "]]></state></ScriptProcessor>";
}

bool LoadElement(ScriptTestTree& tree, const std::string& xml)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS)
        return false;
    qel::ElementLoadContext context;
    if (! tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout))
        return false;
    tree.engine.ResolveReferences();
    return true;
}

// What the script's state commands hand the processor: a state for its next block.
void SetPendingState(ScriptTestTree& tree, const std::string& state)
{
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    const std::string xml = "<ScriptProcessor API_version=\"20\"><state><![CDATA[" + state + "]]></state></ScriptProcessor>";
    ASSERT_EQ(document->Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS);
    const qel::ScopedSpinLock lock(tree.processor->GetScriptLock());
    tree.processor->SetPendingState(std::move(document));
}

// True when a note sent now comes out of the script.
bool NotePasses(ScriptTestTree& tree, int note)
{
    const std::size_t before = tree.Musical().size();
    tree.driver.Queue(qel::test::Note(qel::EventType::NoteOn, note, 100, 0));
    tree.Render(64);
    const auto after = tree.Musical();
    for (std::size_t i = before; i < after.size(); ++i)
        if (after[i].event.type == qel::EventType::NoteOn && after[i].event.data1 == note)
            return true;
    return false;
}

const char* const kStatefulScript = R"(value = 0
function onLoad(data) value = data.value end
function onSave() return { value = value } end
function onNote(e) postEvent(e) end
)";

struct BadState
{
    const char* what;
    std::string text;
};

std::vector<BadState> BadStates()
{
    return {
        { "not JSON", "{value = 3, this is not json" },
        { "nested 100,000 deep", std::string(100000, '[') + std::string(100000, ']') },
        { "900 KB", "{\"value\": \"" + std::string(900 * 1024, 'x') + "\"" },
        { "over 1 MB, more than one pool region", std::string(1100 * 1024, '7') },
    };
}

TEST(ScriptEntry, AStateTheScriptCannotLoadLeavesItRunningWithTheStateItHad)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(kStatefulScript)) << tree.processor->GetErrorMessage();
    SetPendingState(tree, "{\"value\": 7}");
    tree.Render(64);
    ASSERT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();

    for (const BadState& bad : BadStates())
    {
        SCOPED_TRACE(bad.what);
        SetPendingState(tree, bad.text);
        tree.Render(64);
        EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
        EXPECT_STRNE(tree.processor->GetErrorMessage(), "") << "the failure is reported";
        EXPECT_NE(Save(*tree.processor).find("{\"value\":7}"), std::string::npos) << "the state it had";
        EXPECT_TRUE(NotePasses(tree, 60));
    }
}

TEST(ScriptEntry, APresetWhoseStateTheScriptCannotLoadStillPlays)
{
    for (const BadState& bad : BadStates())
    {
        SCOPED_TRACE(bad.what);
        ScriptTestTree tree;
        ASSERT_TRUE(LoadElement(tree, ElementXml(kStatefulScript, bad.text)));
        EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
        EXPECT_STRNE(tree.processor->GetErrorMessage(), "");
        EXPECT_NE(Save(*tree.processor).find("{\"value\":0}"), std::string::npos) << "the script's own start";
        EXPECT_TRUE(NotePasses(tree, 62));
    }
}

// Reading a global runs _G's metamethods: a script can make the engine's lookups of its entry
// functions raise.
const char* const kHostileGlobals = "setmetatable(_G, { __index = function(_, key)\n"
                                    "  if key:sub(1, 1) == '_' then error('no global ' .. key, 0) end\n"
                                    "end })\n";

TEST(ScriptEntry, ErrorsOfTheEnginesOwnLookupsBecomeTheProcessorsErrorText)
{
    struct Case
    {
        const char* what;
        const char* removed;
        bool saves;
        bool stopsScript;
    };
    const Case cases[] = {
        { "handlers bound after the main chunk", "_processEvent", false, true },
        { "_onSave looked up by a save", "_onSave", true, true },
        { "_onLoad looked up by a load", "_onLoad", false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptTestTree tree;
        ASSERT_TRUE(LoadElement(tree, ElementXml(std::string(c.removed) + " = nil\n" + kHostileGlobals, "{}")));
        if (c.saves)
        {
            EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
            const std::string saved = Save(*tree.processor);
            EXPECT_EQ(saved.find("<state>"), std::string::npos) << saved;
        }
        EXPECT_EQ(tree.processor->HasError(), c.stopsScript);
        EXPECT_EQ(std::string(tree.processor->GetErrorMessage()), std::string("no global ") + c.removed);
        tree.Render(64); // the processor is still usable
    }
}

TEST(ScriptEntry, OddErrorObjectsStillGiveAText)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load("setmetatable(_G, { __index = function() error({}) end })\n_onSave = nil\n"));
    Save(*tree.processor);
    EXPECT_TRUE(tree.processor->HasError());
    EXPECT_STREQ(tree.processor->GetErrorMessage(), "(error object is a table value)");
}

} // namespace scriptentrytests
