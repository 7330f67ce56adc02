// Keygroup structure: its parameter set, zone setters and fade clamping, oscillator naming, the
// alias, the glide route, buses, tuning, modulation source names and the voice-count signal.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/SignalConnection.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/KeygroupState.h"
#include "foundation/AsyncSignalChannel.h"
#include "tests/support/AllocationCounter.h"
#include "tests/synth/KeygroupTestSupport.h"

// Exercises a Keygroup through its public interface: what its registered parameters say, what its
// setters store and announce, and what it reports about its oscillators, buses and voice states.
// Most tests use a bare Keygroup; those that need a layer above it or a running voice take
// KeygroupInLayer or DirectVoice from the support header. Parameter ids come from
// Keygroup::RegisterParameters() and are then looked up in the registry or passed to the generic
// setters. The registry, the element factory and the async signal channel are reached through
// static access, so tests share them, and the voice-count test drains the channel before it starts
// counting.
QEL_DECLARE_ELEMENT(Keygroup)

namespace qel::test
{
namespace
{

// Reads the names from the instance, entry by entry, not from the registry, so the result is what
// this element really binds, inherited parameters included.
std::vector<String> ParameterNames(const Element& element)
{
    std::vector<String> names;
    for (std::size_t i = 0; i < element.GetNumParameters(); ++i)
        names.push_back(element.GetParameterEntry(i).name);
    return names;
}

// Exact match on the whole name; the text is turned into a String once, before the search.
bool Contains(const std::vector<String>& names, const char* name)
{
    return std::find(names.begin(), names.end(), String(name)) != names.end();
}

//==================================================================================================
// Parameters

TEST(KeygroupParameters, BindsItsOwnAndFiveSynthParametersOnly)
{
    Keygroup keygroup;
    const std::vector<String> names = ParameterNames(keygroup);
    // Presence and absence are checked by name, not by count, so a new parameter is covered only
    // once its name is added to one of the two lists.
    for (const char* name : { "Gain", "Pan", "DisplayName", "OutputName", "ExclusiveGroup", "BypassInsertFX", "LowKey",
                              "HighKey", "LowVelocity", "HighVelocity", "LowKeyFade", "HighKeyFade", "LowVelocityFade",
                              "HighVelocityFade", "FadeCurve", "TriggerMode", "TriggerSync", "TriggerRule",
                              "LatchTrigger", "FXPostGain" })
        EXPECT_TRUE(Contains(names, name)) << name;
    // Not being bound as parameters does not take the functions away: the voice tests still mute a
    // keygroup through SetMute.
    for (const char* name : { "Mute", "Solo", "MidiMute", "CoarseTune", "FineTune", "TransposeOctaves", "TransposeSemiTones" })
        EXPECT_FALSE(Contains(names, name)) << name;
}

TEST(KeygroupParameters, DescriptionsCarryRangesTextsAndFlags)
{
    // Other tests make the same call again and compare the ids they get, so registering has to be
    // repeatable and hand back the same ids.
    const Keygroup::ParameterIds& ids = Keygroup::RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    const ParameterDescription<int>& lowKey = *registry.FindInt(ids.lowKey);
    EXPECT_EQ(lowKey.GetMin(), 0);
    EXPECT_EQ(lowKey.GetMax(), 127);
    EXPECT_EQ(lowKey.GetUnit(), ParameterUnit::MidiKey);
    EXPECT_TRUE(lowKey.HasFlag(ParameterFlags::Immediate | ParameterFlags::ElementLevel | ParameterFlags::Saved));
    EXPECT_FALSE(lowKey.HasFlag(ParameterFlags::Modulatable));

    const ParameterDescription<int>& lowVelocity = *registry.FindInt(ids.lowVelocity);
    // Velocity starts at 1, not 0, because a MIDI note-on with velocity 0 counts as a note-off.
    EXPECT_EQ(lowVelocity.GetMin(), 1);
    EXPECT_EQ(lowVelocity.GetDefault(), 1);

    const ParameterDescription<int>& mode = *registry.FindInt(ids.triggerMode);
    // Texts are looked up by the stored number, with no element given: the conversion has to work
    // from the value alone. The order of the texts is therefore part of the saved meaning, here 2
    // for Off+E, 3 for Off+V and 4 for Off+VE.
    EXPECT_EQ(mode.ValueToText(nullptr, 2), String("Off+E"));
    EXPECT_EQ(mode.ValueToText(nullptr, 4), String("Off+VE"));
    // Starts at a value that is no trigger mode, so a conversion that reports success without
    // writing its result is caught.
    int parsed = -1;
    EXPECT_TRUE(mode.TextToValue(nullptr, "Off+V", parsed));
    EXPECT_EQ(parsed, 3);

    EXPECT_EQ(registry.FindInt(ids.triggerSync)->ValueToText(nullptr, 2), String("Next Bar"));
    const ParameterDescription<int>& rule = *registry.FindInt(ids.triggerRule);
    EXPECT_EQ(rule.ValueToText(nullptr, 2), String("Random Cycle"));
    // Unlike the low key above, the trigger rule must not carry the Immediate flag.
    EXPECT_FALSE(rule.HasFlag(ParameterFlags::Immediate));

    const ParameterDescription<float>& curve = *registry.FindFloat(ids.fadeCurve);
    EXPECT_FLOAT_EQ(curve.GetMin(), 1.0f);
    EXPECT_FLOAT_EQ(curve.GetMax(), 2.0f);
    // The default is the upper end of the range, so a keygroup whose curve is left alone
    // crossfades at equal power. The voice tests work out the gains for both ends.
    EXPECT_FLOAT_EQ(curve.GetDefault(), 2.0f);
    EXPECT_EQ(curve.GetDescriptionText(),
              String("cross fade curve (1.0: linear crossfade, 2.0: equal-power cross-fade)"));

    EXPECT_EQ(registry.FindBool(ids.latchTrigger)->ValueToText(nullptr, true), String("On"));
    EXPECT_EQ(registry.FindBool(ids.fxPostGain)->GetDisplayName(), String("FX Post Gain"));
}

TEST(KeygroupParameters, SettersWorkThroughTheParameterInterface)
{
    Keygroup keygroup;
    const Keygroup::ParameterIds& ids = Keygroup::RegisterParameters();
    // Written by id through the generic interface and read back through the typed getters, so both
    // have to reach the same stored value.
    keygroup.SetIntParameter(ids.lowKey, 36);
    keygroup.SetIntParameter(ids.triggerMode, 3);
    keygroup.SetFloatParameter(ids.fadeCurve, 1.0f);
    keygroup.SetBoolParameter(ids.latchTrigger, true);
    EXPECT_EQ(keygroup.GetLowKey(), 36);
    EXPECT_EQ(keygroup.GetTriggerMode(), 3);
    EXPECT_FLOAT_EQ(keygroup.GetFadeCurve(), 1.0f);
    EXPECT_TRUE(keygroup.GetLatchTrigger());
    EXPECT_EQ(keygroup.GetIntParameter(ids.highVelocity), 127);

    // The parameter interface does not clamp; a script's raw value must still be a known choice.
    struct OutOfRange
    {
        std::uint32_t id;
        int written;
        int stored;
    };
    // Out-of-range numbers go to the nearest choice and are not ignored. The mode holds 3 from
    // above, so 9 ending as 4 and then -3 ending as 0 show that both writes took effect. The last
    // valid choices are 4 for the mode, 2 for the sync and 3 for the rule.
    for (const OutOfRange& c : { OutOfRange { ids.triggerMode, 9, 4 }, OutOfRange { ids.triggerMode, -3, 0 },
                                 OutOfRange { ids.triggerSync, 5, 2 }, OutOfRange { ids.triggerRule, 8, 3 } })
    {
        keygroup.SetIntParameter(c.id, c.written);
        EXPECT_EQ(keygroup.GetIntParameter(c.id), c.stored) << "written " << c.written;
    }
}

TEST(KeygroupParameters, FactoryMakesAKeygroupByTypeName)
{
    ElementFactory& factory = ElementFactory::Instance();
    // The type is registered here, before Create, so the test does not depend on other code having
    // done it.
    ASSERT_TRUE(qel::element_types::Keygroup.Register(factory));
    const std::shared_ptr<Element> made = factory.Create("Keygroup");
    // The factory returns the base type. A dynamic_cast of a null pointer gives null, so a failed
    // Create also stops the test here, before the pointer is used below.
    ASSERT_NE(dynamic_cast<Keygroup*>(made.get()), nullptr);
    EXPECT_EQ(made->GetTypeName(), String("Keygroup"));
}

//==================================================================================================
// Zone setters

TEST(KeygroupZone, NarrowingTheRangeShortensTheFadesAndAnnouncesThem)
{
    Keygroup keygroup;
    keygroup.SetLowKey(60);
    keygroup.SetHighKey(64);
    keygroup.SetLowKeyFade(3);
    // The zone covers five keys, 60 to 64, while the fades now add up to seven. The sum is left as
    // it is until a range setter runs.
    keygroup.SetHighKeyFade(4); // fade setters do not clamp
    EXPECT_EQ(keygroup.GetHighKeyFade(), 4);

    std::vector<std::uint32_t> announced;
    // Connected only after the setup, so the list holds what the next range change announces and
    // nothing from the calls above.
    keygroup.GetSignals().parameterChanged.Connect(&announced, [&announced](const Element&, unsigned int id) {
        announced.push_back(id);
    });

    // Keys 60 to 62 leave room for three fade keys. The high fade is cut from 4 to 3, which uses
    // up the zone, so the low fade drops from 3 to 0.
    keygroup.SetHighKey(62);
    EXPECT_EQ(keygroup.GetLowKeyFade(), 0);
    EXPECT_EQ(keygroup.GetHighKeyFade(), 3);
    EXPECT_TRUE(keygroup.HasFades());
    const Keygroup::ParameterIds& ids = Keygroup::RegisterParameters();
    // Exactly these two ids, low fade first. The direct SetHighKey call adds no announcement for
    // the high key itself, and an extra or repeated id would fail the comparison too.
    EXPECT_EQ(announced, (std::vector<std::uint32_t> { ids.lowKeyFade, ids.highKeyFade }));
}

TEST(KeygroupZone, FadeSettersTouchNothingElseAndHasFadesFollowsThem)
{
    Keygroup keygroup;
    keygroup.SetLowVelocity(20);
    keygroup.SetHighVelocity(40);
    EXPECT_FALSE(keygroup.HasFades());
    // Longer than the 21 velocities from 20 to 40, yet stored without moving the limits or the
    // other fade.
    keygroup.SetHighVelocityFade(50);
    EXPECT_EQ(keygroup.GetLowVelocityFade(), 0);
    EXPECT_EQ(keygroup.GetLowVelocity(), 20);
    EXPECT_EQ(keygroup.GetHighVelocity(), 40);
    EXPECT_TRUE(keygroup.HasFades());
    keygroup.SetHighVelocityFade(0);
    // HasFades has to follow the current fades; it must not stay true once a fade has been set.
    EXPECT_FALSE(keygroup.HasFades());
}

TEST(KeygroupZone, RangeChangesInALayerRemapWithoutAllocating)
{
    // More keygroups than a small list holds, each on a key of its own; then a script moves every
    // zone onto the same keys, so each of those lists must take all of them at once.
    constexpr int count = 40;
    KeygroupInLayer f;
    f.AddOscillator();
    std::vector<std::shared_ptr<Keygroup>> keygroups { f.keygroup };
    // Confines the first keygroup to key 0; the loop puts keygroup i on key i alone, so before the
    // change each key from 0 to 39 has one keygroup.
    f.keygroup->SetHighKey(0);
    for (int i = 1; i < count; ++i)
    {
        auto keygroup = std::make_shared<Keygroup>(String());
        keygroup->SetLowKey(i);
        keygroup->SetHighKey(i);
        f.layer->AddKeygroup(keygroup);
        keygroups.push_back(keygroup);
    }
    // Started before the counter exists, so memory taken while starting is not held against the
    // setters.
    f.Start();

    {
        // The scope holds just the setter calls and the check of the count, so allocations made by
        // the queries further down are not counted.
        ScopedAllocationCounter counter;
        for (const auto& keygroup : keygroups)
        {
            keygroup->SetLowKeyFade(20);
            keygroup->SetHighKeyFade(20);
            // The high key goes up before the low key, so the range is never upside down on the
            // way: keygroup 39 goes from 39..39 to 39..90 and then to 80..90.
            keygroup->SetHighKey(90);
            keygroup->SetLowKey(80); // the fades no longer fit: clamped and announced
            keygroup->SetLowVelocity(30);
        }
        EXPECT_EQ(counter.GetCount(), 0u);
    }

    EXPECT_TRUE(f.layer->GetKeygroupsForKey(0).empty());
    // Keys 79 and 91 lie just outside the new zone and key 0 held the first keygroup before, so
    // both the edges and the clearing of old entries are covered.
    EXPECT_TRUE(f.layer->GetKeygroupsForKey(79).empty());
    EXPECT_TRUE(f.layer->GetKeygroupsForKey(91).empty());
    for (const int key : { 80, 85, 90 })
    {
        const std::span<const Layer::KeygroupEntry> entries = f.layer->GetKeygroupsForKey(key);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(count)) << "key " << key;
        // The layer's entry carries the low velocity itself, so a velocity change has to reach
        // these lists as well as the keygroup.
        EXPECT_EQ(entries[0].lowVelocity, 30);
    }
    // Keys 80 to 90 are eleven keys, so the two fades of 20 must have been cut until they fit side
    // by side.
    EXPECT_LE(f.keygroup->GetLowKeyFade() + f.keygroup->GetHighKeyFade(), 11);
}

//==================================================================================================
// Oscillators

TEST(KeygroupOscillators, UnnamedOscillatorsAreNamedInOrderAndListedInTheAlias)
{
    Keygroup keygroup;
    std::vector<KeygroupOscillator*> added;
    keygroup.oscillatorAdded.Connect(&added, [&added](Keygroup*, KeygroupOscillator* o) { added.push_back(o); });

    // ResolveAlias rewrites its argument in place. With no oscillators the text becomes empty,
    // which is why a fresh string is used for the second call further down.
    String alias = "Oscillators";
    keygroup.ResolveAlias(alias);
    EXPECT_TRUE(alias.IsEmpty());

    std::vector<std::shared_ptr<OscillatorStandIn>> oscillators;
    for (int i = 0; i < 3; ++i)
    {
        oscillators.push_back(std::make_shared<OscillatorStandIn>());
        keygroup.AddOscillator(oscillators.back());
    }

    // Element name and display name count differently: the first element name has no number and
    // the second starts at 2, while display names are numbered from 1.
    EXPECT_EQ(oscillators[0]->GetName(), String("Oscillator"));
    EXPECT_EQ(oscillators[1]->GetName(), String("Oscillator 2"));
    EXPECT_EQ(oscillators[2]->GetName(), String("Oscillator 3"));
    EXPECT_EQ(oscillators[0]->displayName, String("Oscillator 1"));
    EXPECT_EQ(oscillators[1]->displayName, String("Oscillator 2"));
    EXPECT_EQ(oscillators[2]->displayName, String("Oscillator 3"));
    EXPECT_EQ(oscillators[0]->GetKeygroup(), &keygroup);
    EXPECT_EQ(added.size(), 3u);

    String oscillatorsAlias = "Oscillators";
    ASSERT_TRUE(keygroup.ResolveAlias(oscillatorsAlias));
    // The list is built from the element names, not the display names, so it starts with plain
    // "Oscillator". Each name is followed by a comma, the last one included.
    EXPECT_EQ(oscillatorsAlias, String("{Oscillator,Oscillator 2,Oscillator 3,}"));
}

TEST(KeygroupOscillators, RemovingAnnouncesEachAndSetOscillatorLeavesOne)
{
    Keygroup keygroup;
    keygroup.AddOscillator(std::make_shared<OscillatorStandIn>());
    keygroup.AddOscillator(std::make_shared<OscillatorStandIn>());

    int removed = 0;
    keygroup.oscillatorRemoved.Connect(&removed, [&removed](Keygroup*, KeygroupOscillator*) { ++removed; });

    auto only = std::make_shared<OscillatorStandIn>(String("Sampler"));
    // Takes out both oscillators, announcing each, before the new one is the only one left; the
    // count of 2 also shows that the new one is not announced as removed.
    keygroup.SetOscillator(only);
    EXPECT_EQ(removed, 2);
    ASSERT_EQ(keygroup.GetNumOscillators(), 1u);
    EXPECT_EQ(keygroup.GetOscillators()[0], only.get());
    EXPECT_EQ(only->GetName(), String("Sampler")); // a named oscillator keeps its name

    keygroup.RemoveAllOscillators();
    EXPECT_EQ(keygroup.GetNumOscillators(), 0u);
    // The test's own pointer keeps the oscillator alive after removal. Its link back has to be
    // cleared, or it would point at a keygroup that may be gone first.
    EXPECT_EQ(only->GetKeygroup(), nullptr) << "still alive here, so no longer the keygroup's";
    String alias = "Oscillators";
    keygroup.ResolveAlias(alias);
    EXPECT_TRUE(alias.IsEmpty());
}

TEST(KeygroupOscillators, GlideRouteFollowsNoteTrackingAndIsNotSaved)
{
    // Declared before the keygroup, so it is in place when AddOscillator makes the route and, as
    // locals go in reverse order, still there when the keygroup is destroyed.
    ScopedSignalRoutes routes;
    Keygroup keygroup;
    auto oscillator = std::make_shared<OscillatorStandIn>();
    // Set before the oscillator is added; the route's ratio, read back below, must equal this
    // value.
    oscillator->noteTracking = 0.5f;
    keygroup.AddOscillator(oscillator);

    const ElementParamEnvelope* pitch = oscillator->GetParameterEnvelope(OscillatorStandIn::GetIds().pitch);
    ASSERT_NE(pitch, nullptr);
    ASSERT_EQ(pitch->GetConnectionList(false).size(), 1u);
    const auto* route = dynamic_cast<const SignalConnection*>(pitch->GetConnectionList(false)[0]);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->GetName(), String("Portamento"));
    // The source is held as a path relative to the layer. This keygroup has no layer, and the
    // route is made all the same.
    EXPECT_EQ(route->GetSourcePath(), String("$Layer/Portamento"));
    EXPECT_FLOAT_EQ(route->GetFloatParameter(SignalConnection::ParameterIds::Get().ratio), 0.5f);
    // AddOscillator makes the route by itself, so it does not have to be kept with the saved data.
    EXPECT_FALSE(route->IsPersistent());
}

TEST(KeygroupOscillators, ChoiceBagHasRoomForEveryOscillator)
{
    Keygroup keygroup;
    // The room has to be made here, while oscillators are being added, so that picking one at note
    // start needs no memory.
    for (int i = 0; i < 5; ++i)
        keygroup.AddOscillator(std::make_shared<OscillatorStandIn>());
    KeygroupOscillatorChoice& choice = keygroup.GetOscillatorChoice();

    ScopedAllocationCounter counter;
    // Twenty picks among five oscillators are enough to go through the set four times, so
    // refilling the bag is covered as well as the first fill.
    for (int note = 0; note < 20; ++note)
        choice.TakeNext(TriggerRule::RandomCycle, 5);
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(KeygroupOscillators, StreamingModeReachesEveryOscillator)
{
    Keygroup keygroup;
    auto a = std::make_shared<OscillatorStandIn>();
    auto b = std::make_shared<OscillatorStandIn>();
    keygroup.AddOscillator(a);
    keygroup.AddOscillator(b);
    keygroup.ApplyStreamingMode();
    // Called once for each oscillator, not once for each pair or only for the first.
    EXPECT_EQ(a->streamingModeCalls, 1);
    EXPECT_EQ(b->streamingModeCalls, 1);
}

TEST(KeygroupOscillators, CanStartVoiceNeedsAPlayableOscillator)
{
    Keygroup keygroup;
    RenderContext context;
    const RenderEvent note = NoteOn(60, 100);
    EXPECT_FALSE(keygroup.CanStartVoice(context, note));
    auto oscillator = std::make_shared<OscillatorStandIn>();
    oscillator->canPlay = false;
    keygroup.AddOscillator(oscillator);
    EXPECT_FALSE(keygroup.CanStartVoice(context, note));
    // The same keygroup changes its answer when the oscillator does, so the question has to be
    // passed on at each call and not remembered from when the oscillator was added.
    oscillator->canPlay = true;
    EXPECT_TRUE(keygroup.CanStartVoice(context, note));
}

TEST(KeygroupOscillators, VoiceBusFollowsAMonoOscillatorWhenTheSynthElementAllowsIt)
{
    // The voice bus carries the oscillators' widest layout; the oscillator bus never reads
    // channels an oscillator does not write.
    DirectVoice v;
    v.AddOscillator(1.0f, ChannelSetType::Mono);
    v.Prepare();
    ASSERT_NE(v.keygroup->GetVoiceBus(), nullptr);
    const Bus* oscillatorBus = v.keygroup->GetOscillatorBus();
    // Both layouts are accepted. On a mono voice bus the mono oscillator can write directly, so
    // there is no extra bus; a wider voice bus needs a separate one to keep the oscillator's
    // single channel apart.
    if (v.keygroup->GetVoiceBus()->GetLayout() == ChannelSetType::Mono)
        EXPECT_EQ(oscillatorBus, nullptr);
    else
        ASSERT_NE(oscillatorBus, nullptr);

    v.Start(NoteOn(60, 100));
    v.RenderBlock(32);
    // Holds in both cases: the mono source must come out centred, with sound on the right as well
    // as on the left.
    EXPECT_NEAR(v.left[5], v.right[5], 1.0e-6);
    EXPECT_GT(v.left[5], 0.0f);
}

//==================================================================================================
// Tree queries

TEST(KeygroupTree, TotalTuneAddsTheLayersAndSourceNamesAreComplete)
{
    KeygroupInLayer f;
    // The untouched keygroup adds no tuning of its own, so its total equals the layer's.
    EXPECT_FLOAT_EQ(f.keygroup->GetTotalTune(), f.layer->GetTotalTune());

    std::vector<String> names;
    f.keygroup->GetModulationSourceNames(names);
    // Checked before the fixed positions below are read. The 128 controllers fill places 0 to 127,
    // so the first other source is at 128.
    ASSERT_EQ(names.size(), Keygroup::numModulationSourceNames);
    EXPECT_EQ(names.front(), String("@MIDI CC 0"));
    EXPECT_EQ(names[127], String("@MIDI CC 127"));
    EXPECT_EQ(names[128], String("@Alternate"));
    EXPECT_EQ(names.back(), String("@VoiceParam LinearKeyFollow"));
}

//==================================================================================================
// Voice-count signal

TEST(KeygroupVoiceCount, StatesAreCountedAndTheSignalIsOnlyPosted)
{
    AsyncSignalChannel::DeliverPending(); // nothing left over from earlier tests

    Keygroup keygroup;
    // These two states exist as soon as the keygroup does and are the base for the counts below.
    EXPECT_EQ(keygroup.GetVoiceStateCount(), 2u); // template and shared state

    struct Change
    {
        unsigned int count;
        bool created;
    };
    std::vector<Change> changes;
    keygroup.voiceCountChanged.Connect(&changes, [&changes](const Keygroup*, unsigned int count, bool created) {
        changes.push_back({ count, created });
    });

    {
        // The arena supplies the memory for the cloned states, so both must be destroyed before
        // this scope ends.
        BlockArena arena(4096);
        ElementState* first = keygroup.GetTemplateState()->CloneInto(arena);
        ElementState* second = keygroup.GetTemplateState()->CloneInto(arena);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(keygroup.GetVoiceStateCount(), 4u);
        EXPECT_TRUE(changes.empty()) << "emitted on the emitting thread: must only be posted";

        // Only the destructor is run, since the memory belongs to the arena; the destructor is
        // what lowers the count.
        std::destroy_at(first);
        std::destroy_at(second);
    }
    EXPECT_EQ(keygroup.GetVoiceStateCount(), 2u);

    AsyncSignalChannel::DeliverPending();
    ASSERT_EQ(changes.size(), 4u);
    // Each message carries the count from the moment it was posted: 1, 2, 1, 0, not the final
    // value four times. The template and the shared state are left out, so the second message says
    // 2 where GetVoiceStateCount gave 4.
    EXPECT_EQ(changes[0].count, 1u);
    EXPECT_TRUE(changes[0].created);
    EXPECT_EQ(changes[1].count, 2u);
    EXPECT_EQ(changes[2].count, 1u);
    EXPECT_FALSE(changes[2].created);
    EXPECT_EQ(changes[3].count, 0u);
}

} // namespace
} // namespace qel::test
