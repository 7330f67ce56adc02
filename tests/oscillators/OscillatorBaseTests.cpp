// The oscillator base as an element: its seven parameters, the generic id, older tuning
// attributes, output buses and the glide ratio that follows NoteTracking.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "OscillatorBaseTestSupport.h"
#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/SignalConnection.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/Decibels.h"

namespace
{

using qel::Oscillator;
using qel::ParameterFlags::Saved;
using qel::test::ProbeOscillator;

const Oscillator::ParameterIds& OscillatorBaseIds()
{
    return Oscillator::ParameterIds::Get();
}

TEST(OscillatorParameters, DescriptionsCarryTheirFlagsRangesAndDefaults)
{
    const qel::ParameterRegistry& registry = qel::ParameterRegistry::GetInstance();

    const auto* coarse = registry.FindInt(OscillatorBaseIds().coarseTune);
    const auto* fine = registry.FindInt(OscillatorBaseIds().fineTune);
    const auto* baseNote = registry.FindInt(OscillatorBaseIds().baseNote);
    const auto* gain = registry.FindFloat(OscillatorBaseIds().gain);
    const auto* pitch = registry.FindFloat(OscillatorBaseIds().pitch);
    const auto* tracking = registry.FindFloat(OscillatorBaseIds().noteTracking);
    const auto* name = registry.FindString(OscillatorBaseIds().displayName);
    // Stops the test here if any lookup came back null, since every pointer is dereferenced below.
    ASSERT_TRUE(coarse && fine && baseNote && gain && pitch && tracking && name);

    // Flags are compared as whole words, so a bit gained or lost anywhere fails the test. Tracking
    // differs from the three tuning integers only in the lowest bit (0xd0 against 0xd1), and the
    // name only adds 0x02 to theirs.
    EXPECT_EQ(coarse->GetFlags(), 0xd1);
    EXPECT_EQ(fine->GetFlags(), 0xd1);
    EXPECT_EQ(baseNote->GetFlags(), 0xd1);
    EXPECT_EQ(tracking->GetFlags(), 0xd0);
    EXPECT_EQ(gain->GetFlags(), 0x140);
    EXPECT_EQ(pitch->GetFlags(), 0x140);
    EXPECT_EQ(name->GetFlags(), 0xd3);

    EXPECT_EQ(coarse->GetMin(), -24);
    EXPECT_EQ(coarse->GetMax(), 24);
    EXPECT_EQ(fine->GetMin(), -100);
    EXPECT_EQ(fine->GetMax(), 100);
    EXPECT_EQ(baseNote->GetDefault(), 60);
    EXPECT_EQ(baseNote->GetHostAttribute(), 6);
    EXPECT_EQ(tracking->GetDefault(), 1.0f);
    // Pitch declares no range of its own, yet still reports fallback limits of 48 either way, so
    // the two answers are checked separately.
    EXPECT_FALSE(pitch->HasRange());
    EXPECT_EQ(pitch->GetFallbackMin(), -48.0f);
    EXPECT_EQ(pitch->GetFallbackMax(), 48.0f);

    EXPECT_EQ(gain->GetDisplayName(), "Volume");
    EXPECT_EQ(gain->GetDefault(), 1.0f);
    // The maximum is a linear factor, not decibels: 6 dB is 10^(6/20), about 1.995.
    EXPECT_FLOAT_EQ(gain->GetMax(), qel::DecibelsToGain(6.0f));
    // MapValue overwrites its argument: the variable holds the control position 0.8 before the
    // call and the gain after it. That position has to land on 1.0, the default gain, within
    // rounding.
    float unity = 0.8f;
    gain->MapValue(nullptr, unity);
    EXPECT_NEAR(unity, 1.0f, 1e-6f);
}

TEST(OscillatorParameters, FirstGenericIdAddressesPitch)
{
    ProbeOscillator osc;
    // The value is written through the generic id and read back through the pitch id, which proves
    // both reach the same parameter. The next generic id must come back from the mapping
    // unchanged, because the base does not claim it.
    const std::uint32_t param0 = qel::ElementParameterIds::Get().GenericBase();
    osc.SetFloatParameter(param0, 7.5f);

    EXPECT_EQ(osc.GetFloatParameter(OscillatorBaseIds().pitch), 7.5f);
    EXPECT_EQ(osc.MapParameterId(param0 + 1), param0 + 1);
}

TEST(OscillatorParameters, ElementValuesReadAndWriteThroughTheElement)
{
    ProbeOscillator osc;
    osc.SetIntParameter(OscillatorBaseIds().coarseTune, -7);
    osc.SetIntParameter(OscillatorBaseIds().fineTune, 33);
    osc.SetIntParameter(OscillatorBaseIds().baseNote, 48);
    osc.SetFloatParameter(OscillatorBaseIds().noteTracking, -0.5f);
    osc.SetStringParameter(OscillatorBaseIds().displayName, "Oscillator 1");

    EXPECT_EQ(osc.GetCoarseTune(), -7);
    EXPECT_EQ(osc.GetFineTune(), 33);
    EXPECT_EQ(osc.GetBaseNote(), 48);
    EXPECT_EQ(osc.GetNoteTracking(), -0.5f);
    EXPECT_EQ(osc.GetDisplayName(), "Oscillator 1");
    // The offset joins both tunings in semitones, with fine tune counted in hundredths: -7 +
    // 33/100 = -6.67.
    EXPECT_FLOAT_EQ(osc.GetPitchOffset(), -7.0f + 0.33f);
}

TEST(OscillatorParameters, NoteTrackingBecomesTheRatioOfThePortamentoRoute)
{
    ProbeOscillator osc;
    osc.SetNoteTracking(0.25f); // no route yet: only the value changes
    EXPECT_EQ(osc.GetNoteTracking(), 0.25f);

    // The route starts with ratio 1.0, so the -1.5 found at the end can only have come from the
    // later SetNoteTracking call. The name given here is also the one FindChild looks for under
    // the pitch envelope.
    qel::ConnectionRequest request;
    request.name = "Portamento";
    request.parameterId = OscillatorBaseIds().pitch;
    request.sourcePath = "$Layer/Portamento";
    request.ratio = 1.0f;
    ASSERT_NE(osc.AddParameterConnection(request, false), nullptr);

    osc.SetNoteTracking(-1.5f);
    qel::Element* route = osc.GetParameterEnvelope(OscillatorBaseIds().pitch)->FindChild("Portamento");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->GetFloatParameter(qel::SignalConnection::ParameterIds::Get().ratio), -1.5f);
}

TEST(OscillatorParameters, SevenParametersAreSavedAsAttributes)
{
    // The values differ from the defaults, so an attribute lost on the way would show up as a
    // mismatch. The floats are exact in binary (0.5, 0.25, -3), which lets the checks after the
    // trip through text use plain equality.
    ProbeOscillator osc;
    osc.SetCoarseTune(3);
    osc.SetFineTune(-20);
    osc.SetBaseNote(72);
    osc.SetNoteTracking(0.5f);
    osc.SetDisplayName("Osc");
    osc.SetFloatParameter(OscillatorBaseIds().gain, 0.25f);
    osc.SetFloatParameter(OscillatorBaseIds().pitch, -3.0f);

    tinyxml2::XMLDocument document;
    qel::ElementSaveContext save;
    osc.SaveToXml(document, save);
    // The element belongs to the document and is only borrowed here, so the document has to stay
    // alive until the load below is done.
    const tinyxml2::XMLElement* xml = document.FirstChildElement("ProbeOscillator");
    ASSERT_NE(xml, nullptr);

    ProbeOscillator loaded;
    qel::ElementLoadContext load;
    ASSERT_TRUE(loaded.LoadFromXml(*xml, load, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(loaded.GetCoarseTune(), 3);
    EXPECT_EQ(loaded.GetFineTune(), -20);
    EXPECT_EQ(loaded.GetBaseNote(), 72);
    EXPECT_EQ(loaded.GetNoteTracking(), 0.5f);
    EXPECT_EQ(loaded.GetDisplayName(), "Osc");
    EXPECT_EQ(loaded.GetFloatParameter(OscillatorBaseIds().gain), 0.25f);
    EXPECT_EQ(loaded.GetFloatParameter(OscillatorBaseIds().pitch), -3.0f);
}

//==================================================================================================
// Older tuning attributes

struct TuneCase
{
    // In semitones with a fraction, as the parent element stores it; the expected results are
    // whole semitones and hundredths of a semitone.
    float tune;
    int coarse;
    int fine;
};

class OlderTuneTest : public ::testing::TestWithParam<TuneCase>
{
};

// The Tune attribute sits on the direct parent and the oscillator element itself carries no
// attributes, so both results must come from the split made for the legacy layout.
TEST_P(OlderTuneTest, ParentTuneIsSplitIntoCoarseAndFine)
{
    const TuneCase& c = GetParam();
    tinyxml2::XMLDocument document;
    auto* keygroup = document.NewElement("Keygroup");
    keygroup->SetAttribute("Tune", c.tune);
    document.InsertEndChild(keygroup);
    auto* xml = keygroup->InsertNewChildElement("ProbeOscillator");

    ProbeOscillator osc;
    qel::ElementLoadContext load;
    ASSERT_TRUE(osc.LoadFromXml(*xml, load, qel::ElementLoadContext::legacyLayout));
    EXPECT_EQ(osc.GetCoarseTune(), c.coarse);
    EXPECT_EQ(osc.GetFineTune(), c.fine);
}

// In each case coarse * 100 + fine gives the tuning in cents, rounded. 2.3 becomes 2 and 30, while
// 0.999 is 99.9 cents and rounds to 0 and 100 without carrying into coarse. A negative whole
// number splits differently from a positive one: -2.0 gives -1 and -100, still -200 cents in
// total, whereas 5.0 gives 5 and 0.
INSTANTIATE_TEST_SUITE_P(OscillatorBase, OlderTuneTest,
                         ::testing::Values(TuneCase{2.3f, 2, 30}, TuneCase{-2.3f, -2, -30}, TuneCase{-2.0f, -1, -100},
                                           TuneCase{0.0f, 0, 0}, TuneCase{0.999f, 0, 100}, TuneCase{5.0f, 5, 0}));

TEST(OscillatorBase, VersionedDocumentTakesTuningFromTheGrandparent)
{
    tinyxml2::XMLDocument document;
    auto* keygroup = document.NewElement("Keygroup");
    keygroup->SetAttribute("CoarseTune", -5);
    keygroup->SetAttribute("FineTune", 12);
    document.InsertEndChild(keygroup);
    auto* oscillators = keygroup->InsertNewChildElement("Oscillators");
    auto* xml = oscillators->InsertNewChildElement("ProbeOscillator");
    // A conflicting value on the element itself: the load must end at the Keygroup's -5, not at
    // this 1, which shows that the grandparent wins.
    xml->SetAttribute("CoarseTune", 1);

    ProbeOscillator osc;
    qel::ElementLoadContext load;
    ASSERT_TRUE(osc.LoadFromXml(*xml, load, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(osc.GetCoarseTune(), -5);
    EXPECT_EQ(osc.GetFineTune(), 12);

    // Without those attributes the element's own values stay.
    auto* bare = document.NewElement("Keygroup");
    document.InsertEndChild(bare);
    auto* own = bare->InsertNewChildElement("Oscillators")->InsertNewChildElement("ProbeOscillator");
    own->SetAttribute("CoarseTune", 4);
    ProbeOscillator other;
    ASSERT_TRUE(other.LoadFromXml(*own, load, qel::ElementLoadContext::currentLayout));
    EXPECT_EQ(other.GetCoarseTune(), 4);
    // Neither the element nor its grandparent names a fine tune, so it keeps its default of 0.
    EXPECT_EQ(other.GetFineTune(), 0);
}

//==================================================================================================
// Output bus

struct BusCase
{
    qel::ChannelSetType layout;
    std::uint32_t channels;
};

class OscillatorBusTest : public ::testing::TestWithParam<BusCase>
{
};

TEST_P(OscillatorBusTest, ChannelCountFollowsTheLayout)
{
    ProbeOscillator osc;
    osc.Prepare(32, 48000.0f);
    // Sixteen channels cover the largest layout tested, which has 12, so the bus finds a valid
    // pointer for each channel. The buffers are declared before the bus and therefore outlive it.
    std::vector<std::vector<float>> storage(16, std::vector<float>(32));
    std::vector<float*> pointers;
    for (auto& channel : storage)
        pointers.push_back(channel.data());
    qel::Bus bus(GetParam().layout, 32, pointers.data());

    osc.SetOutputBus(0, &bus);
    EXPECT_EQ(osc.GetOutputBus(), &bus);
    EXPECT_EQ(osc.GetOutputBusLayout(), GetParam().layout);
    EXPECT_EQ(osc.GetOutputBusChannelCount(), GetParam().channels);

    // Detaching must reset layout and count instead of leaving those of the last bus. It also
    // matters for lifetime: the bus is declared after the oscillator and is destroyed first, so
    // the oscillator would otherwise be left pointing at a dead bus.
    osc.SetOutputBus(0, nullptr);
    EXPECT_EQ(osc.GetOutputBusLayout(), qel::ChannelSetType::Empty);
    EXPECT_EQ(osc.GetOutputBusChannelCount(), 0u);
}

// LCRS and BFormat both have 4 channels, so only the layout check tells them apart. The last case
// passes a layout by its number, 10, and expects 10 channels.
INSTANTIATE_TEST_SUITE_P(
    OscillatorBase, OscillatorBusTest,
    ::testing::Values(BusCase{qel::ChannelSetType::Mono, 1}, BusCase{qel::ChannelSetType::Stereo, 2},
                      BusCase{qel::ChannelSetType::Surround71, 8}, BusCase{qel::ChannelSetType::Surround102, 12},
                      BusCase{qel::ChannelSetType::LCRS, 4}, BusCase{qel::ChannelSetType::BFormat, 4},
                      BusCase{static_cast<qel::ChannelSetType>(10), 10}));

TEST(OscillatorBase, AnswersOfTheBase)
{
    ProbeOscillator osc;
    EXPECT_TRUE(osc.IsReady());
    EXPECT_EQ(osc.GetOutputChannelLayout(), qel::ChannelSetType::Stereo);
    EXPECT_TRUE(osc.EndsVoiceWhenFinished());
    EXPECT_FALSE(osc.BlocksAutoRelease());
    EXPECT_FALSE(osc.IsPurged());
    // The request to purge is refused by returning false.
    EXPECT_FALSE(osc.SetPurged(true, 0.0, 1.0));
    // Addresses are compared, so both calls must return the very same lock object, whether asked
    // through the oscillator or through its Element base.
    EXPECT_EQ(&osc.GetLock(), &static_cast<const qel::Element&>(osc).GetLock()); // no keygroup
}

} // namespace
