/*
 * Checks the chain of insert effects on a synth node: its entries, its signals, the bus and rate
 * its effects receive, and its XML form. Helpers turn a chain into a list of names and an element
 * into text and back, so a test compares whole chains at once. A log connected to the chain's
 * signals records additions and removals in the order they happen. The XML tests register the test
 * types before loading, so that tags can become elements.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <string>
#include <vector>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "plugin/bus/Bus.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::DcSource;
using test::ScaleEffect;
using test::TestSynthNode;

/** Records the chain's signals as "+name" and "-name". */
struct SignalLog
{
    // Both connections use this object's address as their key, and the destructor disconnects by
    // the same key. The tests declare the log after the node, so it lets go while the chain still
    // exists.
    explicit SignalLog(HasInsertEffectsInterface& observed) : chain(observed)
    {
        chain.InsertAdded.Connect(this, [this](HasInsertEffectsInterface*, ProcessingElement* effect) {
            entries.push_back("+" + std::string(effect->GetName().CStr()));
        });
        chain.InsertRemoved.Connect(this, [this](HasInsertEffectsInterface*, ProcessingElement* effect) {
            entries.push_back("-" + std::string(effect->GetName().CStr()));
        });
    }

    ~SignalLog()
    {
        chain.InsertAdded.Disconnect(this);
        chain.InsertRemoved.Disconnect(this);
    }

    HasInsertEffectsInterface& chain;
    std::vector<std::string> entries;
};

std::vector<std::string> NamesOf(const HasInsertEffectsInterface& chain)
{
    std::vector<std::string> names;
    // An empty entry becomes "-", so gaps and their positions take part in the comparison.
    for (ProcessingElement* effect : chain.GetInserts())
        names.push_back(effect != nullptr ? effect->GetName().CStr() : "-");
    return names;
}

std::shared_ptr<ScaleEffect> Effect(const char* name)
{
    return std::make_shared<ScaleEffect>(0.5f, name);
}

TEST(InsertChain, SetInsertGrowsWithEmptyEntriesAndReplacesWhatWasThere)
{
    TestSynthNode node;
    SignalLog log(node);
    node.SetInsert(Effect("A"), 3);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "-", "-", "-", "A" }));

    // Replacing an entry reports the old effect's removal before the new one's arrival, hence "-A"
    // and then "+B". Setting the empty entry 1 to null sends nothing.
    node.SetInsert(Effect("B"), 3);
    node.SetInsertEffect(nullptr, 1);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "-", "-", "-", "B" }));
    EXPECT_EQ(log.entries, (std::vector<std::string> { "+A", "-A", "+B" }));
    // Inserts are children of the node too, so a replaced effect must also leave the child list.
    EXPECT_EQ(node.FindChild("A"), nullptr);
    EXPECT_NE(node.FindChild("B"), nullptr);
}

TEST(InsertChain, EmptyEntriesAreNeverAnnouncedAndRemovalsMoveTheRestUp)
{
    TestSynthNode node;
    SignalLog log(node);
    // Kept by the test so that its parent and output can still be read after the chain has let it
    // go.
    auto a = Effect("A");
    node.AddInsert(a);
    node.AddInsert(nullptr);
    node.AddInsertEffect(Effect("C"));
    node.InsertInsert(Effect("B"), 1);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "A", "B", "-", "C" }));

    // An effect that is not in the chain and index 4 of a chain of 4 both leave the chain as it
    // is.
    ScaleEffect stranger;
    node.RemoveInsert(stranger);
    node.RemoveInsertAt(4);
    EXPECT_EQ(node.GetNumInserts(), 4u);

    // Entry 2 is the empty one, so it goes without a signal and the first removal in the log is
    // "-A".
    node.RemoveInsertAt(2);
    node.RemoveInsert(*a);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "B", "C" }));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->GetOutput(0), nullptr);

    node.ClearInserts();
    EXPECT_EQ(node.GetNumInserts(), 0u);
    EXPECT_EQ(log.entries, (std::vector<std::string> { "+A", "+C", "+B", "-A", "-B", "-C" }));
}

TEST(InsertChain, UnnamedEffectsTakeTheFirstFreeInsertFXNumber)
{
    TestSynthNode node;
    // This child is a source, not an insert, yet it takes the name InsertFX0. Numbering must look
    // at all children, so the effects begin at 1.
    node.AddSynthChild(std::make_shared<DcSource>(0.1f, "InsertFX0"));
    for (int i = 0; i < 3; ++i)
        node.AddInsert(std::make_shared<ScaleEffect>());
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "InsertFX1", "InsertFX2", "InsertFX3" }));
}

TEST(InsertChain, EffectsGetTheOwnersSizeRateAndWorkingBus)
{
    Bus main(ChannelSetType::Stereo, 128, nullptr);
    Bus auxBus(ChannelSetType::Stereo, 128, nullptr);
    TestSynthNode node;
    auto early = Effect("Early");
    node.AddInsert(early);
    EXPECT_FALSE(early->IsPrepared());

    node.Prepare(128, 96000.0f);
    node.InitOutputBus(0, &main);
    EXPECT_TRUE(early->IsPrepared());
    EXPECT_EQ(early->GetOutput(0), node.GetMixBus());

    auto late = Effect("Late");
    // No Prepare or InitOutputBus call follows, so adding the effect must itself pass on the block
    // size, rate and bus.
    node.AddInsert(late);
    EXPECT_EQ(late->GetBlockSize(), 128);
    EXPECT_FLOAT_EQ(late->GetSampleRate(), 96000.0f);
    EXPECT_EQ(late->GetOutput(0), node.GetMixBus());

    // The aux return's working bus is its own output 0.
    AuxEffect aux(String("Aux"));
    aux.Prepare(128, 96000.0f);
    aux.InitOutputBus(0, &auxBus);
    auto inAux = Effect("InAux");
    aux.AddInsert(inAux);
    EXPECT_EQ(inAux->GetOutput(0), &auxBus);
}

//==================================================================================================
// XML

std::string SaveToText(Element& element, bool flat = false)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    context.flatLayout = flat;
    element.SaveToXml(document, context);
    // Prints to memory in compact form, without line breaks or indents, so a test can search for
    // two tags side by side.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

// The text must be well-formed and have a root element, since the root is dereferenced right after
// the parse. The result of the load is returned unchecked, because some tests expect it to fail.
bool LoadFromText(Element& element, const std::string& text, int version = ElementLoadContext::currentLayout)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
    ElementLoadContext context;
    return element.LoadFromXml(*document.FirstChildElement(), context, version);
}

TEST(InsertChainXml, SavedChainIsCompactAndLoadsBackAsOneEntry)
{
    test::RegisterSynthTestTypes();
    TestSynthNode node("Node");
    // The effect sits behind five empty entries. The save leaves those out, so its position is not
    // kept and it loads back at index 0.
    node.SetInsert(std::make_shared<ScaleEffect>(0.25f, "Only"), 5);
    const std::string text = SaveToText(node);
    EXPECT_NE(text.find("<Inserts><ScaleTestEffect"), std::string::npos) << text;
    EXPECT_EQ(text.find("EmptyInsert"), std::string::npos) << text;

    TestSynthNode loaded("Loaded");
    EXPECT_TRUE(LoadFromText(loaded, text));
    ASSERT_EQ(loaded.GetNumInserts(), 1u);
    EXPECT_EQ(loaded.GetInsert(0)->GetName(), String("Only"));
    EXPECT_FLOAT_EQ(static_cast<ScaleEffect*>(loaded.GetInsert(0))->factor, 0.25f);
}

TEST(InsertChainXml, UnknownTypesAndPlaceholdersAreSkippedAndAFailedEffectIsDropped)
{
    test::RegisterSynthTestTypes();
    TestSynthNode node("Node");
    node.AddInsert(Effect("Old")); // a load replaces the chain

    // The placeholder and the unknown type are passed over without an error. The effect that fails
    // to load is what makes the result false, and loading still goes on to "Good".
    const bool loaded = LoadFromText(node, "<TestSynthNode Name=\"Node\"><Inserts>"
                                           "<EmptyInsert/><NoSuchEffectType Name=\"X\"/>"
                                           "<ScaleTestEffect Name=\"Broken\" FailLoad=\"1\"/>"
                                           "<ScaleTestEffect Name=\"Good\"/>"
                                           "</Inserts></TestSynthNode>");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "Good" }));
    EXPECT_EQ(node.FindChild("Broken"), nullptr);

    // Skipped entries alone leave the result true. The chain ends up empty because this load
    // replaced "Good" with nothing.
    EXPECT_TRUE(LoadFromText(node, "<TestSynthNode Name=\"Node\"><Inserts><EmptyInsert/><Whatever/></Inserts>"
                                   "</TestSynthNode>"));
    EXPECT_EQ(node.GetNumInserts(), 0u);
}

TEST(InsertChainXml, LegacyChildrenBecomeInsertsInTheirOrder)
{
    test::RegisterSynthTestTypes();
    TestSynthNode node("Node");
    // In the old layout the effects are direct children. Effect0 and Effect2 are placed by the
    // number in their names and Placed by its Order of 1, which gives 0, 1, 2 whatever their order
    // in the text. The keygroup is passed over without failing the load.
    const bool loaded = LoadFromText(node,
                                     "<TestSynthNode Name=\"Node\">"
                                     "<ScaleTestEffect Name=\"Effect2\"/>"
                                     "<ScaleTestEffect Name=\"Effect0\"/>"
                                     "<ScaleTestEffect Name=\"Placed\" Order=\"1\"/>"
                                     "<Keygroup Name=\"Skipped\"/>"
                                     "</TestSynthNode>",
                                     ElementLoadContext::legacyLayout);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(NamesOf(node), (std::vector<std::string> { "Effect0", "Placed", "Effect2" }));
}

} // namespace
} // namespace qel
