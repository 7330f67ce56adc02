// The rules every effect follows, checked over one table of every built effect type of every
// family: noise at every parameter corner stays finite and bounded at each rate, silence stays
// silent, a NaN sample is forgotten, call splits give identical output, voices and processing
// allocate nothing, setters on another thread race with nothing, and the XML saves and loads the
// same values; a bus-only effect keeps its processing out of the voices. A family's differences
// are fields of its rules; a new effect joins by its registration (a filter by its row of the
// filter type table) or by one name in a family's list.

#include "EffectRuleHelpers.h"
#include "EffectTestKit.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/BeatRepeat.h"
#include "effects/delay-reverb/Buzz.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/delay-reverb/Diffusion.h"
#include "effects/delay-reverb/DualDelay.h"
#include "effects/delay-reverb/FatDelay.h"
#include "effects/delay-reverb/FxDelay.h"
#include "effects/delay-reverb/PingPongDelay.h"
#include "effects/delay-reverb/SimpleDelay.h"
#include "effects/delay-reverb/TapeEcho.h"
#include "effects/delay-reverb/TrackDelay.h"
#include "effects/drive/BoxModeler.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/CompExp.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/FeedbackMachine.h"
#include "effects/dynamics/Limiter.h"
#include "effects/dynamics/Maximizer.h"
#include "effects/dynamics/MultiBandComp.h"
#include "effects/dynamics/ThreeBandFX.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/filters/FilterTypeTable.h"
#include "effects/modulation/ChorusFlanger.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "effects/modulation/Rotary.h"
#include "effects/modulation/Rotary2.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qel::effect_rules_tests
{

using namespace effect_test;

/** No note reaches the effect (or the oversampling is left as it is). */
constexpr int kNone = -1;

/** How the noise at a corner is bounded. */
enum class Bound
{
    /** Below 1000, or, for an equaliser whose every band boosts at once (the 8-band EQ's corners
        reach +140 dB), no louder at the end than at the start, where an unstable recursion keeps
        growing. */
    NoGrowthAbove1000,
    /** Below 10,000: the Overdrive at "Trash" 0 is a clean boost of up to 64 dB at the top of
        its gains. */
    Below10000,
    /** Below 20: a reverb at full feedback and full mix. */
    Below20,
    /** Finite only: the compressor-expander's expander below ratio 1 raises quiet input by up to
        90 dB, on top of 30 dB of make-up, while its slow detector still reads the silence before. */
    FiniteOnly,
};

using Entries = std::vector<Element::ParameterEntry>;

/** Every corner of the saved parameters. */
std::vector<std::uint32_t> EveryCorner(const Entries& entries)
{
    return RuleCorners(entries.size());
}

/** The reverbs' two corners: the longest decay, full mix, and the damping, cutoff and pre-delay
    all at their low (corner 0) or high end. */
std::vector<std::uint32_t> ReverbCorners(const Entries&)
{
    return { 0u, 1u };
}

void SetReverbCorner(Element& effect, const Entries&, std::uint32_t corner)
{
    const auto& ids = GetReverbParameterIds();
    effect.SetFloatParameter(ids.decayTime, 10.0f);
    effect.SetFloatParameter(ids.mix, 1.0f);
    effect.SetFloatParameter(ids.highDamp, corner != 0 ? 1.0f : 0.0f);
    effect.SetFloatParameter(ids.cutoff, corner != 0 ? 1.0f : -1.0f);
    effect.SetFloatParameter(ids.preDelay, corner != 0 ? 2.0f : 0.01f);
}

/** The processing a bus-only state holds, through its getter. */
template <typename State, auto getter = &State::GetDsp>
const void* BusDsp(ElementState* state)
{
    return (static_cast<State*>(state)->*getter)();
}

const std::vector<float> everyRate(kRates.begin(), kRates.end());

/** What sets one family's rules apart; a family names only the fields it changes. */
struct FamilyRules
{
    void (*registration)(ElementFactory&) = nullptr;
    std::vector<std::uint32_t> (*corners)(const Entries&) = &EveryCorner;
    void (*setCorner)(Element&, const Entries&, std::uint32_t) = &SetRuleCorner;
    bool cornerAfterPrepare = false; // the corner is set on the prepared effect, else before
    std::size_t cornerFrames = 4096; // noise frames at each corner, 0 for one second
    std::uint32_t cornerSeed = 7;
    float cornerAmplitude = 0.5f;
    std::vector<int> cornerNotes = { kNone }; // a shared note started before each corner's noise, or kNone
    Bound bound = Bound::Below10000;
    bool nanAfterCorner = false; // a NaN in a silent block after each corner, then a sine stays finite
    std::size_t nanChannel = 0;  // where that NaN is
    std::size_t nanFrame = 0;
    bool audible = false; // NaN, call splits and allocations at the audible setting
    std::vector<int> nanOversampling = { kNone }; // "Oversampling" values the NaN runs at, or kNone; none: no run
    std::size_t nanRateDivisor = 1; // the NaN run lasts rate / divisor frames
    std::size_t tailDivisor = 2;    // the last 1 / divisor of it is compared
    double nanToleranceDb = 0.5;
    int splitNote = kNone; // a shared note started before the call splits, or kNone
    std::vector<float> splitRates = everyRate;
    std::size_t splitFrames = 4096;
    std::uint32_t splitSeed = 11;
    bool silentInSilentOut = false;
    const void* (*busOnlyDsp)(ElementState*) = nullptr; // bus only: the state's processing, else nullptr
};

/** A family's rules for an effect that keeps its processing in the shared state. */
FamilyRules BusOnly(FamilyRules rules, const void* (*dsp)(ElementState*))
{
    rules.busOnlyDsp = dsp;
    return rules;
}

const FamilyRules filterRules{ .registration = &RegisterFilterElementTypes,
                               .cornerFrames = 8192,
                               .cornerNotes = { 0, 127 },
                               .bound = Bound::NoGrowthAbove1000,
                               .tailDivisor = 4,
                               .splitNote = 67,
                               .silentInSilentOut = true };

const FamilyRules driveRules{ .registration = &RegisterDriveElementTypes,
                              .audible = true,
                              .nanOversampling = { 0, 4 },
                              .nanRateDivisor = 4,
                              .nanToleranceDb = 0.1 };

const FamilyRules reverbRules{ .registration = &RegisterDelayReverbElementTypes,
                               .corners = &ReverbCorners,
                               .setCorner = &SetReverbCorner,
                               .cornerAfterPrepare = true,
                               .cornerFrames = 0,
                               .cornerSeed = 4,
                               .cornerAmplitude = 1.0f,
                               .bound = Bound::Below20,
                               .nanAfterCorner = true,
                               .nanFrame = 7,
                               .nanOversampling = {},
                               .tailDivisor = 1,
                               .nanToleranceDb = 0.0,
                               .splitRates = { 48000.0f },
                               .splitFrames = 6000,
                               .splitSeed = 6 };

/** The diffusion: the reverbs' rules at every corner of its parameters, the NaN on the right. */
const FamilyRules diffusionRules = [] {
    auto rules = reverbRules;
    rules.corners = &EveryCorner;
    rules.setCorner = &SetRuleCorner;
    rules.nanChannel = 1;
    rules.nanFrame = 9;
    rules.splitFrames = 5000;
    return rules;
}();

/** The delays: the reverbs' rules at every corner of their parameters, bounded as a lossless
    loop at full feedback (noise piling up over the second). */
const FamilyRules delayRules = [] {
    auto rules = reverbRules;
    rules.corners = &EveryCorner;
    rules.setCorner = &SetRuleCorner;
    rules.bound = Bound::Below10000;
    return rules;
}();

/** The track delay: the delays' rules; it only shifts the bus. */
const FamilyRules trackDelayRules = [] {
    auto rules = delayRules;
    rules.bound = Bound::Below20;
    return rules;
}();

/** The fat, ping-pong, FX, dual and analog tape delays, the beat repeat and the tape echo: the
    delays' rules. */
const FamilyRules& fatDelayRules = delayRules;
const FamilyRules& pingPongDelayRules = delayRules;
const FamilyRules& fxDelayRules = delayRules;
const FamilyRules& dualDelayRules = delayRules;
const FamilyRules& beatRepeatRules = delayRules;
const FamilyRules& tapeDelayRules = delayRules;
const FamilyRules& tapeEchoRules = delayRules;

/** The guitar cabinet: the drives' rules, its convolution in the shared state only. */
const FamilyRules cabinetRules = [] {
    auto rules = BusOnly(driveRules, &BusDsp<BoxModelerState, &BoxModelerState::GetRunning>);
    rules.nanOversampling = { kNone };
    return rules;
}();

/** The chorus and the other modulation effects that run per voice: the drives' rules, with a
    bound for dry plus two taps and silence checked. */
const FamilyRules modulationRules = [] {
    auto rules = driveRules;
    rules.registration = &RegisterModulationEffectTypes;
    rules.bound = Bound::Below20;
    rules.nanOversampling = { kNone };
    rules.silentInSilentOut = true;
    return rules;
}();

/** The analog chorus and flanger: the modulation rules at every corner of their four
    parameters. After a NaN the wet enhancer starts from rest as at any onset,
    and its slow envelope takes a quarter of a second to rise: the NaN run lasts a second. */
const FamilyRules analogModulationRules = [] {
    auto rules = modulationRules;
    rules.nanRateDivisor = 1;
    return rules;
}();

/** The Rotary and Rotary2: the modulation rules. */
const FamilyRules& rotaryRules = modulationRules;
const FamilyRules& rotary2Rules = modulationRules;

/** The rack and the analysis elements: the drives' rules, silence checked, the NaN at the
    default setting. */
const FamilyRules rackAndAnalysisRules = [] {
    auto rules = driveRules;
    rules.registration = &RegisterDynamicsElementTypes;
    rules.nanOversampling = { kNone };
    rules.silentInSilentOut = true;
    return rules;
}();

/** The flanger: the modulation rules, bounded as a comb at full feedback (0.99 in use: 40 dB at
    its peaks). */
/** The feedback machine: the rack's rules, its lines in the shared state only. */
const FamilyRules& feedbackMachineRules = rackAndAnalysisRules;

const FamilyRules flangerRules = [] {
    auto rules = modulationRules;
    rules.bound = Bound::Below10000;
    return rules;
}();

/** The dynamics effects: every corner, loud noise bounded by a make-up gain of up to +30 dB,
    silence kept silent, the look-ahead cores in the shared state only. */
const FamilyRules dynamicsRules{ .registration = &RegisterDynamicsElementTypes,
                                 .cornerAmplitude = 1.0f,
                                 .audible = true,
                                 .silentInSilentOut = true };

const FamilyRules compExpRules = [] {
    auto rules = dynamicsRules;
    rules.bound = Bound::FiniteOnly;
    return rules;
}();

const FamilyRules& brickwallRules = dynamicsRules;
const FamilyRules& limiterRules = dynamicsRules;
const FamilyRules& maximizerRules = dynamicsRules;
const FamilyRules threeBandRules = BusOnly(dynamicsRules, &BusDsp<ThreeBandFXState, &ThreeBandFXState::GetFilters>);

const FamilyRules threeBandCompRules = [] {
    auto rules = dynamicsRules;
    rules.bound = Bound::FiniteOnly; // input gain, make-up and output gain: up to +90 dB
    return rules;
}();

struct RulesRow
{
    std::string type;
    const FamilyRules* rules;
};

void PrintTo(const RulesRow& row, std::ostream* os)
{
    *os << row.type;
}

/** Every built filter type of the filter type table, every drive type, the guitar cabinet, the
    algorithmic reverbs, the diffusion, the plain delays, the modulation effects, the dynamics
    effects, the effect rack and the analysis elements. */
std::vector<RulesRow> EveryEffectType()
{
    std::vector<RulesRow> rows;
    for (const auto& row : GetFilterTypes())
        if (row.registration != nullptr)
            rows.push_back({ row.typeName, &filterRules });
    for (const char* type : { "Drive", "GarageFuzz", "SmoothOverdrive", "StraightFuzz", "WaveShaper", "Exciter", "Vinyl",
                              "Redux", "Redux2", "BitCrusher", "FormantCrusher" })
        rows.push_back({ type, &driveRules });
    rows.push_back({ "BoxModeler", &cabinetRules });
    for (const char* type : { "DoubleDrive", "QelDrive", "DiodeClipper", "BigMuffTone", "HighpassFilterRL",
                              "TSDrive" })
        rows.push_back({ type, &driveRules });
    for (const char* type : { "PlainReverb", "FilteredReverb", "DelayedReverb", "GateReverb" })
        rows.push_back({ type, &reverbRules });
    rows.push_back({ "Diffusion", &diffusionRules });
    rows.push_back({ "SimpleDelay", &delayRules });
    rows.push_back({ "StereoDelay", &delayRules });
    rows.push_back({ "TrackDelay", &trackDelayRules });
    rows.push_back({ "FatDelay", &fatDelayRules });
    rows.push_back({ "PingPongDelay", &pingPongDelayRules });
    rows.push_back({ "FxDelay", &fxDelayRules });
    rows.push_back({ "DualDelay", &dualDelayRules });
    rows.push_back({ "BeatRepeat", &beatRepeatRules });
    rows.push_back({ "Buzz", &tapeDelayRules });
    rows.push_back({ "TapeEcho", &tapeEchoRules });
    for (const char* type : { "AnalogChorus", "AnalogFlanger" })
        rows.push_back({ type, &analogModulationRules });
    rows.push_back({ "Chorus", &modulationRules });
    rows.push_back({ "Flanger", &flangerRules });
    rows.push_back({ "Ensemble", &modulationRules });
    rows.push_back({ "Autopan", &modulationRules });
    rows.push_back({ "AutoWah", &flangerRules });
    rows.push_back({ "CrossPhaser", &flangerRules });
    for (const char* type : { "EffectRack", "PhaseMeter", "SpectrumAnalyzer", "Tuner" })
        rows.push_back({ type, &rackAndAnalysisRules });
    rows.push_back({ "FeedbackMachine", &feedbackMachineRules });
    rows.push_back({ "CompExp", &compExpRules });
    for (const char* type : { "Compressor", "Gate" })
        rows.push_back({ type, &dynamicsRules });
    rows.push_back({ "BrickwallLimiter", &brickwallRules });
    rows.push_back({ "Limiter", &limiterRules });
    rows.push_back({ "Maximizer", &maximizerRules });
    rows.push_back({ "Tremolo", &modulationRules });
    rows.push_back({ "RingModulator", &modulationRules });
    rows.push_back({ "Widener", &modulationRules });
    rows.push_back({ "Phaser", &flangerRules });
    rows.push_back({ "Phasor", &flangerRules });
    rows.push_back({ "FreqShifter", &modulationRules });
    rows.push_back({ "Robotizer", &modulationRules });
    rows.push_back({ "WhiteChorus", &flangerRules });
    rows.push_back({ "TwoWayRotarySpeaker", &modulationRules });
    rows.push_back({ "OneWayRotarySpeaker", &modulationRules });
    rows.push_back({ "Rotary", &rotaryRules });
    rows.push_back({ "Rotary2", &rotary2Rules });
    rows.push_back({ "ThreeBandComp", &threeBandCompRules });
    for (const char* type : { "ThreeBandLimiter", "QELMastering" })
        rows.push_back({ type, &threeBandRules });
    return rows;
}

std::shared_ptr<BasicProcessingElement> Create(const RulesRow& row)
{
    RegisterBuiltInElementTypes({ row.rules->registration });
    return std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(row.type.c_str()));
}

/** The type for a test that renders its shared state alone: on the bus, so that its prepare makes
    no processing for voice copies that never come (per voice, an element without a parent makes a
    few, and a delay's take megabytes each). */
std::shared_ptr<BasicProcessingElement> CreateShared(const RulesRow& row)
{
    auto effect = Create(row);
    if (effect != nullptr)
        effect->SetPerVoice(false);
    return effect;
}

/** Every float at 37 % of its range, every int at its top, every bool off its default: a setting
    that shapes audibly. */
void SetAudible(Element& element, const std::vector<Element::ParameterEntry>& entries)
{
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& e : entries)
        if (e.kind == 0)
        {
            const auto* d = registry.FindFloat(e.id);
            element.SetFloatParameter(e.id, d->GetMin() + 0.37f * (d->GetMax() - d->GetMin()));
        }
        else if (e.kind == 1)
            element.SetIntParameter(e.id, registry.FindInt(e.id)->GetMax());
        else
            element.SetBoolParameter(e.id, ! registry.FindBool(e.id)->GetDefault());
}

void SetOversampling(Element& element, int value)
{
    for (const auto& e : RuleParameters(element))
        if (e.name == "Oversampling")
            element.SetIntParameter(e.id, value);
}

/** A fresh effect of the row, at the audible setting where its family's rules ask for it. */
std::shared_ptr<BasicProcessingElement> CreateForRules(const RulesRow& row)
{
    auto effect = Create(row);
    if (row.rules->audible)
        SetAudible(*effect, RuleParameters(*effect));
    return effect;
}

class EffectRules : public testing::TestWithParam<RulesRow>
{
};

TEST_P(EffectRules, NoiseAtEveryCornerStaysFiniteAndBounded)
{
    const auto& rules = *GetParam().rules;
    const auto probe = Create(GetParam());
    ASSERT_NE(probe, nullptr);
    const auto entries = RuleParameters(*probe);
    for (const float rate : kRates)
    {
        const auto frames = rules.cornerFrames != 0 ? rules.cornerFrames : static_cast<std::size_t>(rate);
        const auto noise = WhiteNoise(frames, rules.cornerSeed, rules.cornerAmplitude);
        for (const std::uint32_t corner : rules.corners(entries))
            for (const int note : rules.cornerNotes)
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " corner " << corner << " note " << note);
                const auto effect = CreateShared(GetParam());
                if (! rules.cornerAfterPrepare)
                    rules.setCorner(*effect, entries, corner);
                EffectRig rig(effect, rate);
                if (rules.cornerAfterPrepare)
                    rules.setCorner(*effect, entries, corner);
                if (note != kNone)
                    rig.StartSharedNote(note);
                const auto out = rig.RenderAll(noise);
                ASSERT_EQ(effect->GetNonFiniteBlocks(), 0u) << "blocks cleared for not being finite";
                for (const auto& channel : out)
                {
                    ASSERT_TRUE(AllFinite(channel));
                    if (rules.bound == Bound::FiniteOnly)
                        continue;
                    if (rules.bound != Bound::NoGrowthAbove1000)
                    {
                        ASSERT_LT(Peak(channel), rules.bound == Bound::Below20 ? 20.0f : 1.0e4f);
                        continue;
                    }
                    const std::span<const float> all(channel);
                    const float start = Peak(all.first(all.size() / 4));
                    const float end = Peak(all.last(all.size() / 4));
                    if (Peak(all) >= 1000.0f)
                    {
                        ASSERT_LT(end, 2.0f * start);
                    }
                }
                if (rules.nanAfterCorner)
                {
                    ChannelSignals nan(2, std::vector<float>(512, 0.0f));
                    nan[rules.nanChannel][rules.nanFrame] = std::numeric_limits<float>::quiet_NaN();
                    rig.Render(nan);
                    ChannelSignals after(2, Sine(440.0, rate, 8192));
                    rig.Render(after);
                    for (const auto& channel : after)
                        ASSERT_TRUE(AllFinite(channel)) << "after a NaN";
                }
                effect->Reset();
            }
    }
}

TEST_P(EffectRules, SilenceInSilenceOut)
{
    if (! GetParam().rules->silentInSilentOut)
        GTEST_SKIP() << "a family whose silence is not checked here";
    for (const float rate : kRates)
    {
        const auto effect = Create(GetParam());
        EffectRig rig(effect, rate);
        ChannelSignals io(2, std::vector<float>(2048, 0.0f));
        rig.Render(io);
        for (const auto& channel : io)
            ASSERT_EQ(Peak(channel), 0.0f) << RateName(rate);
    }
}

TEST_P(EffectRules, NaNSampleIsForgotten)
{
    const auto& rules = *GetParam().rules;
    if (rules.nanOversampling.empty())
        GTEST_SKIP() << "a family whose NaN follows each corner";
    for (const int oversampling : rules.nanOversampling)
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " oversampling " << oversampling);
            const auto clean = CreateForRules(GetParam());
            const auto hit = CreateForRules(GetParam());
            if (oversampling != kNone)
                for (auto* e : { clean.get(), hit.get() })
                    SetOversampling(*e, oversampling);
            EffectRig cleanRig(clean, rate);
            EffectRig hitRig(hit, rate);
            const auto input =
                Sine(440.0, rate, static_cast<std::size_t>(rate / static_cast<float>(rules.nanRateDivisor)));
            auto hitInput = input;
            hitInput[100] = std::numeric_limits<float>::quiet_NaN();
            // Block by block: where the frame cleared a block of the hit effect for not being
            // finite and reset its state, the clean one's state is reset after that block too.
            std::vector<float> reference, output;
            for (std::size_t from = 0; from < input.size(); from += 512)
            {
                const auto at = static_cast<std::ptrdiff_t>(from);
                const auto to = static_cast<std::ptrdiff_t>(std::min(from + 512, input.size()));
                const auto cleared = hit->GetNonFiniteBlocks();
                const auto part = hitRig.RenderMono({ hitInput.begin() + at, hitInput.begin() + to });
                const auto cleanPart = cleanRig.RenderMono({ input.begin() + at, input.begin() + to });
                if (hit->GetNonFiniteBlocks() != cleared)
                    clean->GetSharedState()->Reset();
                output.insert(output.end(), part.begin(), part.end());
                reference.insert(reference.end(), cleanPart.begin(), cleanPart.end());
            }
            // The tail is finite and as loud as without the NaN.
            const auto d = rules.tailDivisor;
            const std::span<const float> tail(output.data() + output.size() * (d - 1) / d, output.size() / d);
            const std::span<const float> referenceTail(reference.data() + reference.size() * (d - 1) / d,
                                                       reference.size() / d);
            ASSERT_TRUE(AllFinite(tail));
            EXPECT_NEAR(20.0 * std::log10(Rms(tail) / Rms(referenceTail)), 0.0, rules.nanToleranceDb);
        }
}

// A block of infinities: whatever the design makes of it, nothing that is not finite leaves the
// effect (the frame clears such a block and resets the state through its Reset), rendering it
// allocates nothing, and a sine after it plays finite.
TEST_P(EffectRules, InfiniteInputIsNotHandedOn)
{
    const auto effect = CreateForRules(GetParam());
    EffectRig rig(effect, 48000.0f);
    ChannelSignals io(2, std::vector<float>(512, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(rig.Render(io), 0u);
    for (const auto& channel : io)
        ASSERT_TRUE(AllFinite(channel));
    ChannelSignals after(2, Sine(440.0, 48000.0, 4096));
    rig.Render(after);
    for (const auto& channel : after)
        ASSERT_TRUE(AllFinite(channel)) << "after the infinities";
}

TEST_P(EffectRules, CallSplitsGiveTheSameOutput)
{
    const auto& rules = *GetParam().rules;
    const auto noise = WhiteNoise(rules.splitFrames, rules.splitSeed);
    for (const float rate : rules.splitRates)
    {
        SCOPED_TRACE(RateName(rate));
        ChannelSignals whole;
        for (const auto& pattern : BlockPatterns())
        {
            const auto effect = CreateForRules(GetParam());
            EffectRig rig(effect, rate);
            if (rules.splitNote != kNone)
                rig.StartSharedNote(rules.splitNote);
            ChannelSignals out(2, noise);
            EXPECT_EQ(rig.Render(out, pattern), 0u) << "pattern of " << pattern.size() << " sizes";
            if (whole.empty())
                whole = out;
            for (std::size_t c = 0; c < out.size(); ++c)
                for (std::size_t i = 0; i < out[c].size(); ++i)
                    ASSERT_EQ(out[c][i], whole[c][i])
                        << "pattern of " << pattern.size() << " sizes, channel " << c << ", frame " << i;
        }
    }
}

TEST_P(EffectRules, VoicesAndProcessingAllocateNothing)
{
    const auto noise = WhiteNoise(2048, 3);
    const auto effect = CreateForRules(GetParam());
    EffectRig rig(effect, 48000.0f);
    ChannelSignals io(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "shared";
    if (const auto dspOf = GetParam().rules->busOnlyDsp)
    {
        // Bus only: the processing lives in the shared state, never in the template voices copy.
        EXPECT_FALSE(effect->IsPerVoice());
        EXPECT_EQ(dspOf(effect->GetTemplateState()), nullptr);
        EXPECT_NE(dspOf(effect->GetSharedState()), nullptr);
        EXPECT_TRUE(AllFinite(io[0]));
        return;
    }
    EXPECT_EQ(rig.StartVoice(72), 0u) << "voice start";
    io.assign(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "per voice";
    ASSERT_NE(rig.voice.FindElementState(*effect), nullptr);
    EXPECT_TRUE(AllFinite(io[0]));
}

TEST_P(EffectRules, SettersOnAnotherThreadWhileRendering)
{
    const auto effect = Create(GetParam());
    const auto entries = RuleParameters(*effect);
    if (entries.empty())
        GTEST_SKIP() << "no parameters of its own (the effect rack)";
    EffectRig rig(effect, 48000.0f);
    auto* shared = effect->GetSharedState();
    {
        // The parameter side writes through the bound setters, as the parameter system does.
        SetterThread setter([&](std::uint64_t call) { SetThroughInfo(*effect, shared, entries, call); });
        const auto noise = WhiteNoise(512, 5);
        for (int block = 0; block < 200 || setter.GetCalls() < 50; ++block)
        {
            ChannelSignals io(2, noise);
            rig.Render(io);
            ASSERT_TRUE(AllFinite(io[0]));
            ASSERT_LT(block, 1000000) << "the setter thread never ran";
        }
    }
}

TEST_P(EffectRules, XmlSavesAndLoadsTheSameValues)
{
    const auto saved = Create(GetParam());
    const auto entries = RuleParameters(*saved);
    SetAudible(*saved, entries);
    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    saved->SaveToXml(document, saveContext);
    ASSERT_NE(document.RootElement(), nullptr);
    const auto loaded = Create(GetParam());
    ElementLoadContext loadContext;
    ASSERT_TRUE(loaded->LoadAndResolve(*document.RootElement(), loadContext, ElementLoadContext::currentLayout));
    for (const auto& e : entries)
    {
        if (e.kind == 0)
            EXPECT_FLOAT_EQ(loaded->GetFloatParameter(e.id), saved->GetFloatParameter(e.id)) << e.name.CStr();
        else if (e.kind == 1)
            EXPECT_EQ(loaded->GetIntParameter(e.id), saved->GetIntParameter(e.id)) << e.name.CStr();
        else
            EXPECT_EQ(loaded->GetBoolParameter(e.id), saved->GetBoolParameter(e.id)) << e.name.CStr();
    }
}

/** The largest magnitude over every channel; infinity for a non-finite sample, or once the
    effect's frame has cleared a block of its that was not finite (GetNonFiniteBlocks). */
float PeakOfChannels(const ChannelSignals& io, const BasicProcessingElement& effect)
{
    if (effect.GetNonFiniteBlocks() != 0)
        return std::numeric_limits<float>::infinity();
    float peak = 0.0f;
    for (const auto& channel : io)
        peak = AllFinite(channel) ? std::max(peak, Peak(channel)) : std::numeric_limits<float>::infinity();
    return peak;
}

/** How much louder than the loudest of its settings held (or than its input) an effect may get
    while every setting changes every block: the transients of the changes, nothing that runs
    away. */
constexpr float kAutomationMargin = 16.0f;

/** The automation sweeps' bus: two channels of noise at half scale. */
constexpr std::uint32_t kAutomationChannels = 2;
constexpr float kAutomationAmplitude = 0.5f;

/** The peak of noise through a fresh effect held at the setting (or of the input), a shared note
    started first unless kNone: the level the automation is measured against. */
float HeldPeak(const RulesRow& row, const Entries& entries, const RuleSetting& setting, float rate, int note,
               std::uint32_t channels, std::uint32_t noiseSeed, float amplitude)
{
    const auto fixed = CreateShared(row);
    SetRuleSetting(*fixed, entries, setting);
    EffectRig rig(fixed, rate, channels);
    if (note != kNone)
        rig.StartSharedNote(note);
    ChannelSignals io(channels, WhiteNoise(2048, noiseSeed, amplitude));
    rig.Render(io);
    return std::max(amplitude, PeakOfChannels(io, *fixed));
}

/** Where an automation run renders: the rate, and the shared note started first (kNone: none). */
struct AutomationPlace
{
    float rate;
    int note;
};

/** The loudest block of an automation run (infinite from the first block that is not finite,
    where the run stops), or the loudest of some settings held, and where it was. */
struct AutomationPeak
{
    float peak = 0.0f;
    int block = 0;
};

/** The noise split into blocks of `frames` frames through a fresh shared effect of the row, on
    both channels of the bus, settingOf(block) set before each block. */
template <typename SettingOf>
AutomationPeak RenderAutomation(const RulesRow& row, const Entries& entries, AutomationPlace place,
                                std::uint32_t frames, const std::vector<float>& noise, SettingOf&& settingOf)
{
    const auto effect = CreateShared(row);
    EffectRig rig(effect, place.rate, kAutomationChannels);
    if (place.note != kNone)
        rig.StartSharedNote(place.note);
    const auto blocks = static_cast<int>(noise.size() / frames);
    ChannelSignals io(kAutomationChannels, std::vector<float>(frames));
    AutomationPeak loudest;
    for (int block = 0; block < blocks && std::isfinite(loudest.peak); ++block)
    {
        SetRuleSetting(*effect, entries, settingOf(block));
        const auto from = noise.begin() + static_cast<std::ptrdiff_t>(frames) * block;
        for (auto& channel : io)
            std::copy(from, from + frames, channel.begin());
        rig.Render(io);
        const float peak = PeakOfChannels(io, *effect);
        if (! (peak <= loudest.peak))
            loudest = { peak, block };
    }
    return loudest;
}

/** The loudest of settings[first] to settings[last] held, setting b over noise from
    noiseSeed + b, or the input's level. They are held from the last back, and only until one is
    loud enough that `automated` lies within the margin of it: whichever others are louder, the
    sweep passes (a failure holds them all for its report). */
AutomationPeak LoudestHeld(const RulesRow& row, const Entries& entries, AutomationPlace place,
                           const std::vector<RuleSetting>& settings, int first, int last, std::uint32_t noiseSeed,
                           float automated)
{
    AutomationPeak held { kAutomationAmplitude, last };
    for (int block = last; block >= first && ! (automated < kAutomationMargin * held.peak); --block)
    {
        const float peak = HeldPeak(row, entries, settings[static_cast<std::size_t>(block)], place.rate, place.note,
                                    kAutomationChannels, noiseSeed + static_cast<std::uint32_t>(block),
                                    kAutomationAmplitude);
        if (peak > held.peak)
            held = { peak, block };
    }
    return held;
}

/** Random settings of the range from the seed, one per block. */
std::vector<RuleSetting> RandomRuleSettings(const Entries& entries, std::uint32_t seed, int blocks)
{
    std::mt19937 generator(seed);
    std::vector<RuleSetting> settings;
    settings.reserve(static_cast<std::size_t>(blocks));
    for (int block = 0; block < blocks; ++block)
        settings.push_back(RandomRuleSetting(entries, generator));
    return settings;
}

/** Every parameter set to a random value of its range before each of `blocks` 512-frame blocks of
    noise (its own noise seed each), against the loudest that every block's setting gives held. */
void ExpectEveryBlockRandomBounded(const RulesRow& row, float rate, std::uint32_t seed, int blocks = 32)
{
    constexpr std::uint32_t frames = 512;
    const AutomationPlace place { rate, row.rules->splitNote };
    const auto entries = RuleParameters(*Create(row));
    const auto settings = RandomRuleSettings(entries, seed, blocks);
    std::vector<float> noise;
    for (int block = 0; block < blocks; ++block)
    {
        const auto part = WhiteNoise(frames, seed * 1000u + static_cast<std::uint32_t>(block), kAutomationAmplitude);
        noise.insert(noise.end(), part.begin(), part.end());
    }
    const auto automated = RenderAutomation(row, entries, place, frames, noise, [&](int block) -> const RuleSetting& {
        return settings[static_cast<std::size_t>(block)];
    });
    const auto held = LoudestHeld(row, entries, place, settings, 0, blocks - 1, seed * 1000u, automated.peak);
    EXPECT_LT(automated.peak, kAutomationMargin * held.peak)
        << RateName(rate) << " seed " << seed << ": " << automated.peak / held.peak << " times the loudest held ("
        << held.peak << "), loudest at block " << automated.block;
}

/** A random pattern's run: blocks of a number of frames at a rate, the settings from a seed. */
struct RandomRun
{
    float rate;
    std::uint32_t frames;
    int blocks;
    std::uint32_t seed;
};

/** Random settings held to the margin: a new one from the seed before each block of noise, against
    the loudest of the 20 settings that sounded up to the loudest block, each held. (Against 20
    settings spread over the run, an effect whose level spans a hundred thousand times over its
    range, as the equalisers' does, would fail it with no fault.) */
void ExpectRandomSettingsBounded(const RulesRow& row, RandomRun run)
{
    constexpr int heldCount = 20;
    const AutomationPlace place { run.rate, row.rules->splitNote };
    const auto entries = RuleParameters(*Create(row));
    const auto settings = RandomRuleSettings(entries, run.seed, run.blocks);
    const auto noise = WhiteNoise(std::size_t { run.frames } * static_cast<std::size_t>(run.blocks), run.seed,
                                  kAutomationAmplitude);
    const auto automated = RenderAutomation(row, entries, place, run.frames, noise,
                                            [&](int block) -> const RuleSetting& {
                                                return settings[static_cast<std::size_t>(block)];
                                            });
    const auto held = LoudestHeld(row, entries, place, settings, std::max(0, automated.block + 1 - heldCount),
                                  automated.block, run.seed, automated.peak);
    EXPECT_LT(automated.peak, kAutomationMargin * held.peak)
        << RateName(run.rate) << ", seed " << run.seed << ", " << run.blocks << " blocks of " << run.frames << ": "
        << automated.peak / held.peak << " times the loudest held (" << held.peak << "), loudest at block "
        << automated.block << "\n  its setting: "
        << RuleSettingText(entries, settings[static_cast<std::size_t>(automated.block)]) << "\n  the loudest held (block "
        << held.block << "): " << RuleSettingText(entries, settings[static_cast<std::size_t>(held.block)]);
}

// Automation: every parameter set to a random value of its range before each 512-frame block of
// noise, at 8 kHz, 44.1 kHz and 192 kHz, from several seeds. The output stays finite and within a
// small multiple of the loudest that the same settings give when held, each from a fresh effect,
// or of the input: a design that changes its structure carries or resets its states.
TEST_P(EffectRules, EveryParameterChangedEveryBlockStaysBounded)
{
    for (const float rate : { 8000.0f, 44100.0f, 192000.0f })
        for (const std::uint32_t seed : { 1u, 2u, 3u })
            ExpectEveryBlockRandomBounded(GetParam(), rate, seed);
}

/** A pair of settings drawn from a seed, swapped for a number of blocks. */
struct SwapRun
{
    std::uint32_t seed;
    int blocks;
};

/** Pairs found to ring with the swaps, beside the eight every type runs: kept as cases, at the
    400 blocks a slow rise needs. */
std::vector<SwapRun> FoundSwapRuns(const std::string& type)
{
    if (type == "QelDrive")
        return { { 88, 400 } };
    if (type == "ThreeBandLimiter")
        return { { 66, 400 } };
    if (type == "HighpassFilterRL")
        return { { 18, 400 } };
    if (type == "BiquadFilter")
        return { { 98, 400 } };
    return {};
}

// Automation that toggles: two random settings of the range swapped before every 512-frame block
// of noise at 44.1 kHz, 400 blocks in all: eight seeded pairs of 50 blocks each (and the pairs
// found to ring, 400 blocks each), each pair on a fresh effect. The output stays finite and within
// the margin of the louder of the two held.
TEST_P(EffectRules, TwoSettingsSwappedEveryBlockStayBounded)
{
    constexpr float rate = 44100.0f;
    constexpr std::uint32_t channels = 2;
    constexpr float amplitude = 0.5f;
    auto runs = FoundSwapRuns(GetParam().type);
    for (std::uint32_t seed = 1; seed <= 8; ++seed)
        runs.push_back({ seed, 50 });
    for (const auto [seed, blocks] : runs)
    {
        const auto effect = CreateShared(GetParam());
        const auto entries = RuleParameters(*effect);
        std::mt19937 generator(seed);
        const RuleSetting settings[2] = { RandomRuleSetting(entries, generator), RandomRuleSetting(entries, generator) };
        EffectRig rig(effect, rate, channels);
        if (GetParam().rules->splitNote != kNone)
            rig.StartSharedNote(GetParam().rules->splitNote);
        float automated = 0.0f;
        int loudest = 0;
        for (int block = 0; block < blocks && std::isfinite(automated); ++block)
        {
            SetRuleSetting(*effect, entries, settings[block % 2]);
            ChannelSignals io(channels, WhiteNoise(512, seed * 1000u + static_cast<std::uint32_t>(block), amplitude));
            rig.Render(io);
            const float peak = PeakOfChannels(io, *effect);
            if (! (peak <= automated))
            {
                automated = peak;
                loudest = block;
            }
        }
        const int note = GetParam().rules->splitNote;
        const float held = std::max(HeldPeak(GetParam(), entries, settings[0], rate, note, channels, seed, amplitude),
                                    HeldPeak(GetParam(), entries, settings[1], rate, note, channels, seed + 100u, amplitude));
        const auto report = testing::Message() << "pair " << seed << ": " << automated / held
                                               << " times the louder held (" << held << "), loudest at block "
                                               << loudest << "\n  A: " << RuleSettingText(entries, settings[0])
                                               << "\n  B: " << RuleSettingText(entries, settings[1]);
        EXPECT_LT(automated, kAutomationMargin * held) << report;
    }
}

// Automation split at its points: a new random setting of the range before every 16-frame block
// of noise at 48 kHz, 3,000 blocks (a host that splits its blocks where the lane moves). The output
// stays finite and within the margin of the loudest of the 20 settings that sounded up to its
// loudest block, each held.
TEST_P(EffectRules, NewSettingEvery16FramesStaysBounded)
{
    ExpectRandomSettingsBounded(GetParam(), { 48000.0f, 16, 3000, 21 });
}

INSTANTIATE_TEST_SUITE_P(EveryEffectType, EffectRules, testing::ValuesIn(EveryEffectType()),
                         [](const auto& row) { return row.param.type; });

// The heavy automation sweeps, run as ctest tests of their own (tests/CMakeLists.txt) so that
// ctest spreads them beside the rest: the patterns a host makes beside the ones above, at the
// lowest and highest rates the engine accepts and the two usual ones, from eight seeds each. Their
// lengths are what catches the faults they were written for at a small share of the run; runs
// found to ring later are kept as cases of their own length.
class EffectAutomation : public testing::TestWithParam<RulesRow>
{
};

constexpr std::array<float, 4> kAutomationRates { 8000.0f, 44100.0f, 48000.0f, 384000.0f };

/** The random patterns' seeds: others than the rules sweeps'. */
constexpr std::array<std::uint32_t, 8> kAutomationSeeds { 101, 102, 103, 104, 105, 106, 107, 108 };

/** Random runs found to ring beyond the sweeps' lengths, at their own. */
std::vector<RandomRun> FoundRandomRuns(const std::string& type)
{
    if (type == "BrickwallFilter")
        return { { 44100.0f, 16, 1600, 105 } };
    if (type == "CrossOverFilter")
        return { { 8000.0f, 16, 3000, 102 } };
    if (type == "ParametricEQ")
        return { { 48000.0f, 16, 3000, 101 } };
    if (type == "Rez")
        return { { 44100.0f, 1, 7000, 103 }, { 48000.0f, 1, 2000, 102 } };
    return {};
}

/** The seeded runs of a random pattern at every rate, then its found runs. */
void ExpectRandomPatternBounded(const RulesRow& row, std::uint32_t frames, int blocks)
{
    for (const float rate : kAutomationRates)
        for (const std::uint32_t seed : kAutomationSeeds)
            ExpectRandomSettingsBounded(row, { rate, frames, blocks, seed });
    for (const auto& run : FoundRandomRuns(row.type))
        if (run.frames == frames)
            ExpectRandomSettingsBounded(row, run);
}

// Every parameter switched between the low and the high end of its range (bools off and on) before
// every 16-frame block of noise, 1,000 blocks, against the louder of the two settings held alone;
// without a note, where a key-tracked frequency stays where its parameter puts it, and at the
// family's note.
TEST_P(EffectAutomation, ExtremesSwappedEvery16FramesStayBounded)
{
    constexpr std::uint32_t frames = 16;
    constexpr int blocks = 1000;
    constexpr std::uint32_t seed = 31;
    const auto entries = RuleParameters(*Create(GetParam()));
    const std::vector<RuleSetting> extremes { ExtremeRuleSetting(entries, false), ExtremeRuleSetting(entries, true) };
    const auto noise = WhiteNoise(std::size_t { frames } * blocks, seed, kAutomationAmplitude);
    std::vector<int> notes { kNone };
    if (GetParam().rules->splitNote != kNone)
        notes.push_back(GetParam().rules->splitNote);
    for (const float rate : kAutomationRates)
        for (const int note : notes)
        {
            const AutomationPlace place { rate, note };
            const auto automated = RenderAutomation(GetParam(), entries, place, frames, noise,
                                                    [&](int block) -> const RuleSetting& { return extremes[block % 2]; });
            const auto held = LoudestHeld(GetParam(), entries, place, extremes, 0, 1, seed, automated.peak);
            EXPECT_LT(automated.peak, kAutomationMargin * held.peak)
                << RateName(rate) << ", note " << note << ": " << automated.peak / held.peak
                << " times the louder held (" << held.peak << "), loudest at block " << automated.block;
        }
}

// A new random setting before every 16-frame block, 1,000 blocks.
TEST_P(EffectAutomation, NewSettingEvery16FramesStaysBoundedForEverySeed)
{
    ExpectRandomPatternBounded(GetParam(), 16, 1000);
}

// A new random setting before every frame (a host that moves a lane at every sample), 1,000
// one-frame blocks.
TEST_P(EffectAutomation, NewSettingEveryFrameStaysBounded)
{
    ExpectRandomPatternBounded(GetParam(), 1, 1000);
}

/** A close resonant pair found pumped when alternated every few frames: its seed, rate, period
    (frames per setting) and length in frames. */
struct CloseResonantRun
{
    std::uint32_t seed;
    float rate;
    int period;
    int frames;
};

/** Pairs found to run away at periods beyond the sweep's, at their own. */
std::vector<CloseResonantRun> FoundCloseResonantRuns(const std::string& type)
{
    if (type == "ThreeBandLimiter")
        return { { 222, 44100.0f, 3, 1024 }, { 234, 8000.0f, 4, 1024 } };
    return {};
}

// Two close settings, both resonant (CloseResonantRuleSettings), alternated before every frame
// and every second frame: a resonance switched at the rate's own pace is pumped by it unless the
// design's memories carry over without gaining energy. Five pairs at each rate, then the pairs
// found at other periods, at their own lengths; 256 one-frame blocks each way, against the louder
// of the two held alone.
TEST_P(EffectAutomation, CloseResonantSettingsAlternatedEveryFrameStayBounded)
{
    const auto entries = RuleParameters(*Create(GetParam()));
    std::vector<CloseResonantRun> runs;
    for (const float rate : kAutomationRates)
        for (const std::uint32_t seed : { 204u, 207u, 214u, 218u, 232u })
            for (const int period : { 1, 2 })
                runs.push_back({ seed, rate, period, 256 });
    for (const auto& run : FoundCloseResonantRuns(GetParam().type))
        runs.push_back(run);
    for (const auto& [seed, rate, period, frames] : runs)
    {
        const auto noise = WhiteNoise(static_cast<std::size_t>(frames), 41, kAutomationAmplitude);
        std::mt19937 generator(seed);
        const auto pair = CloseResonantRuleSettings(entries, generator);
        const std::vector<RuleSetting> settings(pair.begin(), pair.end());
        const AutomationPlace place { rate, GetParam().rules->splitNote };
        const auto automated = RenderAutomation(GetParam(), entries, place, 1, noise, [&](int block) -> const RuleSetting& {
            return settings[static_cast<std::size_t>(block / period % 2)];
        });
        const auto held = LoudestHeld(GetParam(), entries, place, settings, 0, 1, seed, automated.peak);
        EXPECT_LT(automated.peak, kAutomationMargin * held.peak)
            << RateName(rate) << ", pair " << seed << ", every " << period << " frames: " << automated.peak / held.peak
            << " times the louder held (" << held.peak << "), loudest at frame " << automated.block
            << "\n  A: " << RuleSettingText(entries, settings[0]) << "\n  B: " << RuleSettingText(entries, settings[1]);
    }
}

// A new random setting before every 512-frame block, 16 blocks.
TEST_P(EffectAutomation, EveryParameterChangedEveryBlockStaysBoundedForEverySeed)
{
    for (const float rate : kAutomationRates)
        for (const std::uint32_t seed : kAutomationSeeds)
            ExpectEveryBlockRandomBounded(GetParam(), rate, seed, 16);
}

INSTANTIATE_TEST_SUITE_P(EveryEffectType, EffectAutomation, testing::ValuesIn(EveryEffectType()),
                         [](const auto& row) { return row.param.type; });

} // namespace qel::effect_rules_tests
