// Effects whose voice copies borrow processing their shared state made at prepare: each voice of
// a per-voice insert hears the effect on its own audio, as if it played alone, and starting a voice
// allocates nothing. The bus effects that keep their processing in the shared state refuse
// per-voice mode with their error.

#include "EffectTestKit.h"
#include "TwoVoiceRender.h"

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/FeedbackMachine.h"
#include "effects/dynamics/Gain.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/Error.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/AuxEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::per_voice_copy_tests
{

using effect_test::AllFinite;
using effect_test::EffectRig;
using effect_test::Peak;
using effect_test::RenderTwoVoices;
using effect_test::WhiteNoise;

/** The type with its echoes audible: a delay of 0.1 s fed back at half, the beat repeat on, the
    feedback machine's chain a gain of one half. */
std::shared_ptr<BasicProcessingElement> Create(const std::string& type)
{
    RegisterBuiltInElementTypes({ &RegisterDelayReverbElementTypes, &RegisterDriveElementTypes,
                                  &RegisterDynamicsElementTypes, &RegisterFilterElementTypes,
                                  &RegisterModulationEffectTypes });
    auto effect = std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(type.c_str()));
    EXPECT_NE(effect, nullptr) << type;
    if (effect == nullptr)
        return effect;
    for (const auto& [name, value] : { std::pair { "DelayTime", 0.1f }, { "LeftDelayTime", 0.1f },
                                       { "RightDelayTime", 0.15f }, { "Feedback", 0.5f }, { "Time", 0.05f } })
        if (const std::uint32_t id = effect->GetParameterIdByName(name); id != 0)
            effect->SetFloatParameter(id, value);
    if (const std::uint32_t id = effect->GetParameterIdByName("Active"); id != 0)
        effect->SetBoolParameter(id, true);
    if (auto* machine = dynamic_cast<FeedbackMachine*>(effect.get()))
    {
        auto gain = std::make_shared<Gain>();
        gain->SetFloatParameter(Gain::VolumeId(), 0.5f);
        machine->GetAuxes()[0]->AddInsert(gain);
    }
    return effect;
}

/** The types whose voice copies process on their own. */
const std::vector<std::string> perVoiceTypes { "PlainReverb",   "FilteredReverb", "DelayedReverb", "GateReverb",
                                               "Rotary",        "Rotary2",        "AnalogChorus",  "AnalogFlanger",
                                               "BeatRepeat",    "Diffusion",      "SimpleDelay",   "StereoDelay",
                                               "FatDelay",      "FxDelay",        "PingPongDelay", "DualDelay",
                                               "TrackDelay",    "Buzz",           "CompExp",       "Limiter",
                                               "BrickwallLimiter", "Maximizer",   "ThreeBandComp", "FeedbackMachine",
                                               "TapeEcho" };

/** A noise burst, then silence: the wet tail is heard after the input has stopped. */
std::vector<float> Burst(std::size_t frames, std::uint32_t seed, float amplitude)
{
    auto signal = WhiteNoise(frames, seed, amplitude);
    std::fill(signal.begin() + static_cast<std::ptrdiff_t>(frames / 2), signal.end(), 0.0f);
    return signal;
}

/** Channel 0 of one voice of a fresh effect, playing alone. */
std::vector<float> RenderAlone(const std::string& type, float rate, const std::vector<float>& input)
{
    const std::vector<float> silence(input.size(), 0.0f);
    return RenderTwoVoices(Create(type), rate, input, silence, input.size()).first;
}

// Two voices of one element, started together: each hears the effect (not its dry input) on its
// own audio, as it would alone, finite and bounded, and nothing is allocated on the way.
TEST(PerVoiceCopies, TwoVoicesEachRenderWetOnTheirOwn)
{
    for (const float rate : { 32000.0f, 48000.0f })
        for (const auto& type : perVoiceTypes)
        {
            SCOPED_TRACE(type + " at " + effect_test::RateName(rate));
            const std::size_t frames = static_cast<std::size_t>(rate) / 2;
            const auto first = Burst(frames, 3, 0.5f);
            const auto second = Burst(frames, 9, 0.2f);
            const auto effect = Create(type);
            const auto both = RenderTwoVoices(effect, rate, first, second);
            ASSERT_TRUE(effect->IsPerVoice());
            EXPECT_EQ(both.allocations, 0u) << "voice start and processing";
            EXPECT_NE(both.first, first) << "the first voice hears its dry input";
            EXPECT_NE(both.second, second) << "the second voice hears its dry input";
            for (const auto* out : { &both.first, &both.second })
            {
                EXPECT_TRUE(AllFinite(*out));
                EXPECT_LT(Peak(*out), 8.0f);
            }
            // The tail after each burst is the effect's answer to that voice's input alone.
            const std::span<const float> firstTail(both.first.begin() + static_cast<std::ptrdiff_t>(frames / 2),
                                                   both.first.end());
            EXPECT_GT(Peak(firstTail), 0.0f) << "rings after its input stops";
            EXPECT_EQ(both.first, RenderAlone(type, rate, first)) << "the second voice reaches the first";
            EXPECT_EQ(both.second, RenderAlone(type, rate, second)) << "the first voice reaches the second";
        }
}

// A voice that starts while another plays begins from rest: the first voice's tail does not
// reach it, and it does not cut the first voice's tail.
TEST(PerVoiceCopies, ALaterVoiceStartsFromRest)
{
    for (const auto& type : perVoiceTypes)
    {
        SCOPED_TRACE(type);
        constexpr float rate = 48000.0f;
        const auto first = Burst(24000, 5, 0.5f);
        const auto second = Burst(24000, 7, 0.3f);
        constexpr std::ptrdiff_t start = 6400;
        const auto later = RenderTwoVoices(Create(type), rate, first, second, start);
        EXPECT_EQ(later.allocations, 0u);
        EXPECT_EQ(later.first, RenderAlone(type, rate, first)) << "the later voice reaches the first";
        // From its start on, the later voice sounds as its input from there would alone.
        const std::vector<float> rest(second.begin() + start, second.end());
        const std::vector<float> heard(later.second.begin() + start, later.second.end());
        EXPECT_EQ(heard, RenderAlone(type, rate, rest)) << "the later voice hears the first one's tail";
    }
}

// A voice that takes over the processing an ended voice gave back hears none of that voice's
// tail. (A convolver keeps its partition position through a reset, so the Rotary2's cabinet
// rounds differently from a fresh one: the outputs agree to within rounding, not bit for bit.)
TEST(PerVoiceCopies, AVoiceTakingOverAnEndedVoicesCopyStartsFromRest)
{
    for (const auto& type : perVoiceTypes)
    {
        SCOPED_TRACE(type);
        constexpr float rate = 48000.0f;
        const auto loud = WhiteNoise(12000, 5, 0.8f);
        const auto quiet = Burst(12000, 7, 0.3f);
        EffectRig rig(Create(type), rate);
        (void) rig.StartVoice(60);
        (void) rig.RenderMono(loud);
        rig.voice.Release(); // the voice ends in the middle of its tail
        EXPECT_EQ(rig.StartVoice(60), 0u);
        EffectRig fresh(Create(type), rate);
        (void) fresh.StartVoice(60);
        const auto heard = rig.RenderMono(quiet);
        const auto expected = fresh.RenderMono(quiet);
        ASSERT_EQ(heard.size(), expected.size());
        float largest = 0.0f;
        for (std::size_t i = 0; i < heard.size(); ++i)
            largest = std::max(largest, std::fabs(heard[i] - expected[i]));
        EXPECT_LE(largest, 1.0e-5f) << "the ended voice's tail is heard";
    }
}

// Preparing the element again while a voice holds a copy makes new copies for new voices; the
// playing voice keeps the processing it borrowed until it ends (the sanitizers see no freed
// memory touched), and a voice started after it gets the new ones.
TEST(PerVoiceCopies, APrepareWhileAVoicePlaysLeavesItsCopyAlive)
{
    for (const std::string type : { "PlainReverb", "Rotary", "AnalogChorus", "SimpleDelay" })
    {
        SCOPED_TRACE(type);
        const auto effect = Create(type);
        EffectRig rig(effect, 48000.0f);
        (void) rig.StartVoice(60);
        const auto noise = WhiteNoise(4096, 3, 0.5f);
        (void) rig.RenderMono(noise);
        effect->Prepare(512, 48000.0f);
        EXPECT_TRUE(AllFinite(rig.RenderMono(noise))) << "the voice renders on what it borrowed";
        rig.voice.Release();
        effect->Prepare(512, 48000.0f); // frees the pool the ended voice borrowed from
        EXPECT_EQ(rig.StartVoice(60), 0u);
        const auto out = rig.RenderMono(noise);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_NE(out, noise);
    }
}

/** A parent of the given type that keeps what its children report. */
class Parent : public BasicProcessingElement
{
public:
    explicit Parent(const char* type) : BasicProcessingElement(type, "parent") {}
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*,
                      std::uint8_t*) noexcept override
    {
    }
};

// Copies are made for the voices that can render the element: those of a keygroup above it, a
// few for an element alone, none on a bus or without per-voice mode; the count stays within the
// memory budget. A voice past the count renders with the shared state.
TEST(PerVoiceCopies, CopiesOnlyForTheVoicesThatRenderTheElement)
{
    const auto effect = Create("PlainReverb");
    constexpr std::size_t bytes = 1 << 20;
    EXPECT_EQ(effect->GetVoiceCopyCount(bytes), BasicProcessingElement::standaloneVoiceCopies);
    Parent keygroup("Keygroup");
    Parent rack("EffectRack");
    rack.SetParent(&keygroup);
    effect->SetParent(&rack);
    EXPECT_EQ(effect->GetVoiceCopyCount(0), BasicProcessingElement::keygroupVoiceCopies);
    EXPECT_EQ(effect->GetVoiceCopyCount(bytes), BasicProcessingElement::voiceCopyBudgetBytes / bytes);
    EXPECT_EQ(effect->GetVoiceCopyCount(BasicProcessingElement::voiceCopyBudgetBytes * 2), 1u);
    Parent bus("AudioBus");
    effect->SetParent(&bus);
    EXPECT_EQ(effect->GetVoiceCopyCount(bytes), 0u) << "on a bus no voice renders it";
    effect->SetParent(nullptr);
    effect->SetPerVoice(false);
    EXPECT_EQ(effect->GetVoiceCopyCount(bytes), 0u);

    // On a bus the voices that reach it anyway get no copy and render the shared state: as the
    // bus itself does, the second voice going on where the first left the shared network.
    const auto input = Burst(9600, 4, 0.5f);
    const std::vector<float> silence(input.size(), 0.0f);
    const auto onBus = Create("PlainReverb");
    onBus->SetParent(&bus);
    const auto shared = RenderTwoVoices(onBus, 48000.0f, input, silence);
    onBus->SetParent(nullptr);
    EXPECT_EQ(shared.allocations, 0u);
    EXPECT_NE(shared.first, input);
    EXPECT_NE(shared.second, silence) << "the second voice hears the shared tail";
}

/** The bus effects whose voice copies would share their processing or lack it. */
const std::vector<std::string> busOnlyTypes { "Convolver", "SampledReverb", "Nimbrel", "ThreeBandLimiter",
                                              "QELMastering" };

// A bus-only effect refuses per-voice mode with its error and stays shared.
TEST(PerVoiceCopies, BusOnlyTypesRefusePerVoiceMode)
{
    for (const auto& type : busOnlyTypes)
    {
        SCOPED_TRACE(type);
        const auto effect = Create(type);
        Parent parent("Keygroup");
        effect->SetParent(&parent);
        ASSERT_TRUE(effect->IsBusOnly());
        effect->SetPerVoice(true);
        EXPECT_FALSE(effect->IsPerVoice());
        ASSERT_EQ(parent.errors.size(), 1u);
        EXPECT_EQ(parent.errors[0]->GetTitle().ToStdString(), "Bus Effect");
        EXPECT_EQ(parent.errors[0]->GetMessage().ToStdString(),
                  effect->GetDisplayType().ToStdString()
                      + " processes the whole bus and cannot run per voice: it stays shared by the voices");
        effect->SetParent(nullptr);
    }
}

} // namespace qel::per_voice_copy_tests
