// The "@" modulation sources the containers make on demand, and a program's layers and keygroups
// through element XML.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"

QEL_DECLARE_ELEMENT(Keygroup)

namespace qel::test
{
namespace
{

/** Installs creators that make a plain source of the requested name and say which kind made it. */
class ScopedCreators
{
public:
    // The creators are shared by the whole program. The current set is copied before the new one
    // goes in, and the destructor puts it back, so later tests do not see these.
    ScopedCreators() : previous(GetImplicitSourceCreators())
    {
        ImplicitSourceCreators creators;
        creators.midiEvent = [](const String& name) { return Make("MidiEventSource", name); };
        creators.voiceParameter = [](const String& name) { return Make("VoiceParameterSource", name); };
        creators.perNote = [](const String& name) { return Make("PerNoteSource", name); };
        InstallImplicitSourceCreators(creators);
    }
    ~ScopedCreators() { InstallImplicitSourceCreators(previous); }

private:
    // Static, so the creators capture nothing and stay valid without this object. The type string
    // records which creator ran, and the test reads it back with GetTypeName.
    static std::shared_ptr<ControlSignalSource> Make(const char* type, const String& name)
    {
        return std::make_shared<ControlSignalSource>(type, name, ControlSignalSource::Polarity::Bipolar);
    }

    ImplicitSourceCreators previous;
};

TEST(LayerSources, EachContainerMakesItsOwnKindOfImplicitSourceOnce)
{
    ScopedCreators creators;
    auto part = std::make_shared<Part>(0, 0, false);
    auto program = std::make_shared<Program>();
    auto layer = std::make_shared<Layer>(String());
    Program* programPtr = program.get();
    Layer* layerPtr = layer.get();
    program->AddLayer(layer);
    part->SetProgram(program);

    struct Case
    {
        const char* name;
        // The container that should end up as the parent of the new source.
        Element* owner;
        const char* type;
    };
    for (const Case c : {Case{"@Alternate", layerPtr, "PerNoteSource"}, Case{"@Unison", programPtr, "PerNoteSource"},
                         Case{"@VoiceParam Key", programPtr, "VoiceParameterSource"},
                         Case{"@MIDI CC 1", programPtr, "MidiEventSource"}})
    {
        // The search starts at the layer in each case, even where the program becomes the owner.
        // The layer makes "@Alternate" itself and the other names pass up to the program.
        ControlSignalSource* source = layerPtr->FindModulationSource(c.name, true);
        ASSERT_NE(source, nullptr) << c.name;
        EXPECT_EQ(source->GetTypeName(), String(c.type)) << c.name;
        EXPECT_EQ(source->GetParent(), c.owner) << c.name;
        EXPECT_TRUE(source->IsImplicit());
        // The same pointer must come back; a second source of that name would split its state
        // between two objects.
        EXPECT_EQ(layerPtr->FindModulationSource(c.name, false), source) << "made once";
    }

    // The part makes MIDI sources for itself.
    ControlSignalSource* bend = part->FindModulationSource("@PitchBend", false);
    ASSERT_NE(bend, nullptr);
    // The program kept "@MIDI CC 1" above although the part can make MIDI sources too. A request
    // from the layer is met by the program before it gets to the part.
    EXPECT_EQ(bend->GetParent(), part.get());
}

TEST(LayerSources, WithoutCreatorsNothingIsMade)
{
    const ImplicitSourceCreators previous = GetImplicitSourceCreators();
    // Installs a set with no creator in it. "@Alternate" is a name the layer makes itself when it
    // can, so the null result below comes from the missing creator and not from asking the wrong
    // container.
    InstallImplicitSourceCreators({});
    Layer layer{String()};
    EXPECT_EQ(layer.FindModulationSource("@Alternate", false), nullptr);
    EXPECT_TRUE(layer.GetControlSignalSources().empty());
    // Restored by hand, which works because EXPECT lets the test run on after a failure; an ASSERT
    // above would leave the test before this line.
    InstallImplicitSourceCreators(previous);
}

TEST(LayerXml, ProgramSavesItsLayersAndTheirKeygroups)
{
    static std::once_flag registered;
    // Loading makes the keygroups through the factory, so the type has to be known before
    // LoadFromXml. The factory outlives the test, hence call_once.
    std::call_once(registered, [] { element_types::Keygroup.Register(ElementFactory::Instance()); });

    Program program;
    auto layer = std::make_shared<Layer>(String());
    auto keygroup = std::make_shared<Keygroup>();
    keygroup->SetLowKey(36);
    keygroup->SetHighKey(48);
    layer->AddKeygroup(keygroup);
    layer->SetUnisonVoices(2);
    program.AddLayer(layer);
    // The second layer has no keygroups and must come back all the same.
    program.AddLayer(std::make_shared<Layer>(String()));

    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    program.SaveToXml(document, saveContext);

    Program loaded;
    int removedSignals = 0;
    // This layer is in place before the load, to show that loading replaces the list: appending
    // would give three layers instead of two.
    loaded.AddLayer(std::make_shared<Layer>(String("Old")));
    loaded.LayerRemoved.Connect(&removedSignals, [&](Program*, Layer*) { ++removedSignals; });
    ElementLoadContext loadContext;
    EXPECT_TRUE(
        loaded.LoadFromXml(*document.FirstChildElement("Program"), loadContext, ElementLoadContext::currentLayout));

    EXPECT_EQ(removedSignals, 1) << "the old layer left with its signal";
    ASSERT_EQ(loaded.GetLayers().size(), 2u);
    const Layer& first = *loaded.GetLayers()[0];
    EXPECT_EQ(first.GetName(), String("Layer 1"));
    EXPECT_EQ(first.GetUnisonVoices(), 2);
    ASSERT_EQ(first.GetKeygroups().size(), 1u);
    EXPECT_EQ(first.GetKeygroups()[0]->GetLowKey(), 36);
    // Asks the key lookup as well as the list, since a loaded keygroup must also be found by key.
    // Key 40 lies within 36..48 and 50 lies above it.
    EXPECT_EQ(first.GetKeygroupsForKey(40).size(), 1u);
    EXPECT_TRUE(first.GetKeygroupsForKey(50).empty());
    // The loaded keygroup must point to the layer inside the loaded program, not to the one that
    // was saved.
    EXPECT_EQ(first.GetKeygroups()[0]->GetLayer(), &first);
}

} // namespace
} // namespace qel::test
