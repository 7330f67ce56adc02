// The analog chorus and flanger: the model's parameter table and delay law, the values each
// type derives from its four parameters, the mono wet path, the tail, the old attribute names,
// and a bus effect that stays on the bus.

#include "EffectTestKit.h"

#include "effects/modulation/ChorusFlanger.h"
#include "effects/modulation/ChorusFlangerModel.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::analog_chorus_flanger_tests
{

using namespace effect_test;
using Model = ChorusFlangerModel::ChorusFlangerModel;
using Type = ChorusFlanger::Type;

// The expected swing follows (2^(depth / 12) - 1) / (12 x rate) seconds. A depth of 1 at the
// default 2 Hz gives 0.05946 / 24 = 0.0024776 s, and dividing by the 0.01 s delay gives the ratio
// 0.2478. Nothing is processed in this test, so each setter has to bring the kernel's targets up
// to date by itself.
TEST(ChorusFlangerModel, SynchronisedDefaultsAndTheDelayLaw)
{
    Model model(2, 48000.0f);
    // This is a reference into the model, as is v below, so later checks through k see what the
    // setters have written since.
    const auto& k = model.GetKernel();
    EXPECT_EQ(k.dryGainTarget, 1.0f);
    EXPECT_EQ(k.feedbackGainTarget, 0.5f);
    const auto& v = k.target[0];
    EXPECT_EQ(v.wetGain, 0.5f);
    EXPECT_FLOAT_EQ(v.delay, 0.01f);
    EXPECT_NEAR(v.depthRatio, 0.2478, 1.0e-4);
    EXPECT_NEAR(model.GetModulationAmplitude(), 0.0024776, 1.0e-6);
    EXPECT_EQ(v.modulationRate, 2.0f);
    EXPECT_EQ(v.gainModDepth, 0.3f);
    EXPECT_EQ(v.gainModRate, 3.0f);
    EXPECT_EQ(v.distortion, 1.0f);
    EXPECT_EQ(k.fixedDelay, 0);
    EXPECT_EQ(k.preMono, 1);

    // The swing outgrows the delay at 0.1 Hz: the delay becomes the swing, the ratio 1.
    model.SetFloatParameter(Model::delayModRate1, 0.1f);
    // 0.05946 / (12 x 0.1) = 0.04955 s, about five times the 0.01 s that was set. A ratio above 1
    // would take the moving delay below zero at the bottom of its swing, so the delay grows to
    // match the swing instead.
    EXPECT_NEAR(k.target[0].delay, 0.04955, 1.0e-5);
    EXPECT_EQ(k.target[0].depthRatio, 1.0f);
    EXPECT_EQ(k.target[0].modulationRate, 0.1f);

    // The second voice's values are kept and read back, and change nothing.
    const auto before = k.target[0];
    for (const int index : {Model::wetGain2, Model::delayTime2, Model::delayModDepth2, Model::delayModRate2,
                            Model::gainModDepth2, Model::gainModRate2, Model::distortion2})
    {
        model.SetFloatParameter(index, 0.77f);
        EXPECT_EQ(model.GetFloatParameter(index), 0.77f);
    }
    // The copy in before is needed here: v refers to the live target, so comparing against it
    // would pass whatever the setters had changed.
    EXPECT_EQ(k.target[0].delay, before.delay);
    EXPECT_EQ(k.target[0].wetGain, before.wetGain);
    EXPECT_EQ(k.target[0].depthRatio, before.depthRatio);

    model.SetBoolParameter(Model::pitchShift, false);
    EXPECT_EQ(k.fixedDelay, 1) << "no pitch shift: the fixed whole-sample delay";
    EXPECT_EQ(model.GetFloatParameterCount(), 21);
    EXPECT_EQ(model.GetBoolParameterCount(), 2);
    EXPECT_EQ(model.GetFloatParameterInfo(Model::lowpassCutoff).maximum, 50000.0f);
}

TEST(ChorusFlangerModel, FirstNotchSitsAtHalfTheDelaysInverseAndMovesAtTheRate)
{
    // The flanger's comb with the band limits opened (20 Hz to 50 kHz), no enhancers, wet gain 3
    // at feedback 0.5: 1 + 3 x 0.5 z / (1 - 0.5 z) vanishes where z = -1, at 1 / (2 D). A tone at
    // 1 / (2 d), d the nominal 5 ms delay, dips each time the swing (half the delay) passes 0:
    // every quarter second at 2 Hz, the moving delay's Doppler shift putting the rising and
    // falling passes a few milliseconds apart, and dips of one direction a whole LFO period apart.
    constexpr float rate = 48000.0f;
    constexpr double delay = 0.005;
    constexpr double tone = 1.0 / (2.0 * delay);
    // Renders the tone through a fresh model on each call. The sine and cosine runs therefore
    // start from the same LFO phase, and their outputs can be combined sample by sample.
    const auto envelope = [&](bool cosine)
    {
        Model model(2, rate);
        // This inverts the swing law: 2^(depth / 12) - 1 = 0.06, and 0.06 / (12 x 2 Hz) = 0.0025
        // s. That is half the 5 ms delay, which the ratio check of 0.5 below confirms before any
        // audio is rendered.
        const float depth = 12.0f * std::log2(1.0f + 0.0025f * 24.0f); // a swing of 2.5 ms at 2 Hz
        // Index and value share a float array, so the index is cast back to int when it is used.
        // Small whole numbers are exact in a float.
        const float values[][2] = {{Model::dryGain, 1.0f},         {Model::wetGain1, 3.0f},
                                   {Model::delayTime1, 5.0f},      {Model::delayModRate1, 2.0f},
                                   {Model::delayModDepth1, depth}, {Model::feedbackGain, 0.5f},
                                   {Model::gainModDepth1, 0.0f},   {Model::distortion1, 0.0f},
                                   {Model::lowpassCutoff, 50000.0f}, {Model::highpassCutoff, 20.0f},
                                   {Model::transienceSpeed, 100.0f}, {Model::dryEnhancement, 0.0f},
                                   {Model::wetEnhancement, 0.0f}};
        for (const auto& [index, value] : values)
            model.SetFloatParameter(static_cast<int>(index), value);
        EXPECT_NEAR(model.GetKernel().target[0].depthRatio, 0.5f, 1.0e-4f);
        // 1.5 seconds. The fifth dip is expected at frame 60000 and the level check after it reads
        // frame 66000, so a shorter run would index past the end.
        const std::size_t frames = 72000;
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * tone * static_cast<double>(i) / rate;
            left[i] = right[i] = static_cast<float>(0.5 * (cosine ? std::cos(phase) : std::sin(phase)));
        }
        for (std::size_t at = 0; at < frames; at += 256)
        {
            // The model works in place on blocks of 256 frames. 72000 is 281 x 256 + 64, so the
            // last block is cut to 64.
            float* channels[] = {left.data() + at, right.data() + at};
            model.Process(static_cast<std::uint32_t>(std::min<std::size_t>(256, frames - at)), channels);
        }
        return left;
    };
    const auto s = envelope(false);
    const auto c = envelope(true);
    // Sine and cosine outputs are the two quadrature parts of one tone, so their hypotenuse is its
    // amplitude at a single sample, with no averaging to smear a short dip. This relies on a
    // linear path, hence the zero distortion and enhancement above.
    const auto level = [&](std::size_t i) { return std::hypot(static_cast<double>(s[i]), static_cast<double>(c[i])); };
    std::vector<double> dips;
    for (int k = 1; k <= 5; ++k)
    {
        const auto expected = static_cast<std::size_t>(k * 0.25 * rate);
        // The search covers 2400 frames (50 ms) either side of the expected dip. Dips are 12000
        // frames apart, so the window can't catch a neighbour.
        std::size_t lowest = expected - 2400;
        for (std::size_t i = expected - 2400; i < expected + 2400; ++i)
            if (level(i) < level(lowest))
                lowest = i;
        dips.push_back(static_cast<double>(lowest));
        EXPECT_NEAR(dips.back(), static_cast<double>(expected), 0.01 * rate) << "dip " << k;
        EXPECT_LT(level(lowest), 0.05 * 0.5) << "a notch at 1 / (2 d), dip " << k;
        // 6000 frames is a quarter of the 24000-frame LFO period, so here the swing is at its
        // extreme and the notch is farthest from the tone.
        EXPECT_GT(level(expected + 6000), 0.4 * 0.5) << "and the tone back between dips " << k;
    }
    // Dips two apart are crossed in the same direction, so the Doppler offset cancels. The
    // tolerance can then be 96 frames, against 480 for the absolute positions.
    for (std::size_t k = 0; k + 2 < dips.size(); ++k)
        EXPECT_NEAR(dips[k + 2] - dips[k], 0.5 * rate, 0.002 * rate) << "one LFO period, dip " << k + 1;
}

// The cast is unchecked and the result is dereferenced at once, so call this only after an
// EffectRig has been built around the effect.
ChorusFlangerState& Shared(ChorusFlanger& effect)
{
    return *static_cast<ChorusFlangerState*>(effect.GetSharedState());
}

TEST(AnalogChorusFlanger, DerivedModelValues)
{
    // The four floats on the first line are set on the effect, and those on the second are
    // expected in the model. A negative depthRatio means that the row skips the kernel check.
    struct Case
    {
        Type type;
        float speed, width, intensity, enhancement;
        float feedback, rate, timeMs, depth, wetEnhancement, depthRatio;
    };
    // Wet enhancement is 0.4 times the effect's own: 2 gives 0.8 and 10 gives 4. Speed 2 becomes 3
    // Hz for the chorus but 2 Hz for the flanger, while 0.1 is the same for both. Feedback stays
    // at 0.222 in the chorus rows and varies in the flanger's.
    const Case cases[] = {
        {Type::chorus, 2, 4, 3, 2, 0.222f, 3.0f, 9.834f, 0.7f, 0.8f, 0.1166f},
        {Type::flanger, 2, 4, 3, 2, 0.725f, 2.0f, 6.65f, 0.3f, 0.8f, 0.1095f},
        {Type::flanger, 2, 0, 0, 2, 0.65f, 2.0f, 2.311f, 0.15f, 0.8f, -1},
        {Type::chorus, 2, 0, 3, 2, 0.222f, 3.0f, 4.2747f, 0.35f, 0.8f, -1},
        {Type::chorus, 0.1f, 4, 3, 2, 0.222f, 0.1f, 9.834f, 0.3925f, 0.8f, -1},
        {Type::flanger, 0.1f, 4, 3, 2, 0.725f, 0.1f, 6.65f, 0.1885f, 0.8f, -1},
        {Type::chorus, 10, 4, 3, 0, 0.222f, 8.568f, 9.834f, 0.8465f, 0.0f, -1},
        {Type::flanger, 10, 6, 6, 10, 0.9f, 10.0f, 7.85f, 0.431f, 4.0f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.type == Type::chorus ? "chorus" : "flanger") << " S " << c.speed
                                        << " W " << c.width << " I " << c.intensity << " E " << c.enhancement);
        const auto effect = std::make_shared<ChorusFlanger>(c.type);
        const auto& ids = ChorusFlanger::GetIds();
        // The values go in before the rig is built, so the model must already carry them without a
        // block having been rendered.
        effect->SetFloatParameter(ids.speed, c.speed);
        effect->SetFloatParameter(ids.width, c.width);
        effect->SetFloatParameter(ids.intensity, c.intensity);
        effect->SetFloatParameter(ids.transientEnhancement, c.enhancement);
        EffectRig rig(effect, 48000.0f);
        const Model* model = Shared(*effect).GetModel();
        ASSERT_NE(model, nullptr);
        EXPECT_NEAR(model->GetFloatParameter(Model::feedbackGain), c.feedback, 1.0e-4);
        EXPECT_NEAR(model->GetFloatParameter(Model::delayModRate1), c.rate, 1.0e-4);
        EXPECT_NEAR(model->GetFloatParameter(Model::delayTime1), c.timeMs, 1.0e-3);
        EXPECT_NEAR(model->GetFloatParameter(Model::delayModDepth1), c.depth, 1.0e-4);
        EXPECT_NEAR(model->GetFloatParameter(Model::wetEnhancement), c.wetEnhancement, 1.0e-5);
        if (c.depthRatio >= 0.0f)
        {
            // For the first row, (2^(0.7 / 12) - 1) / (12 x 3) = 0.001146 s, and over 0.009834 s
            // that is 0.1166. The model parameter is in milliseconds and the kernel's delay in
            // seconds.
            EXPECT_NEAR(model->GetKernel().target[0].depthRatio, c.depthRatio, 1.0e-4);
            EXPECT_NEAR(model->GetKernel().target[0].delay, c.timeMs * 0.001f, 1.0e-6);
        }
        // The preset's other values.
        EXPECT_EQ(model->GetFloatParameter(Model::dryGain), c.type == Type::chorus ? 0.924f : 1.069f);
        EXPECT_EQ(model->GetFloatParameter(Model::highpassCutoff), c.type == Type::chorus ? 2000.0f : 13701.0f);
    }
}

TEST(AnalogChorusFlanger, SettersReachTheModelAtTheNextBlock)
{
    const auto effect = std::make_shared<ChorusFlanger>(Type::flanger);
    EffectRig rig(effect, 44100.0f);
    const auto& ids = ChorusFlanger::GetIds();
    effect->SetFloatParameter(ids.intensity, 6.0f);
    // The pointer is taken before the block and read again after it, so the block has to update
    // this model in place rather than replace it.
    const Model* model = Shared(*effect).GetModel();
    EXPECT_NEAR(model->GetFloatParameter(Model::feedbackGain), 0.725f, 1.0e-4) << "stored only";
    rig.Feed(std::vector<float>(64, 0.1f));
    EXPECT_NEAR(model->GetFloatParameter(Model::feedbackGain), 0.9f, 1.0e-4);
    EXPECT_NEAR(model->GetFloatParameter(Model::delayTime1), 6.8f, 1.0e-4) << "Intensity moves the flanger's time";
}

TEST(AnalogChorusFlanger, MonoWetPathIsInvertedOnTheRight)
{
    // The same wet signal on both sides with opposite signs: left + right is twice the dry
    // part (the presets' dry enhancement is 0).
    for (const Type type : {Type::chorus, Type::flanger})
    {
        const auto effect = std::make_shared<ChorusFlanger>(type);
        EffectRig rig(effect, 48000.0f);
        const auto input = WhiteNoise(9600, 12, 0.3f);
        const auto out = rig.RenderAll(input);
        const float dry = type == Type::chorus ? 0.924f : 1.069f;
        double wet = 0.0;
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            // Left is dry x input + wet and right is dry x input - wet, so the wet part cancels in
            // the sum. The assertion ends the test at the first bad sample instead of reporting
            // thousands.
            ASSERT_NEAR(out[0][i] + out[1][i], 2.0f * dry * input[i], 1.0e-5f) << i;
            // Without this measure a silent wet path would pass the sum check too.
            wet += std::fabs(out[0][i] - dry * input[i]);
        }
        EXPECT_GT(wet / static_cast<double>(input.size()), 0.01) << "a wet signal at all";
    }
}

TEST(AnalogChorusFlanger, TailFollowsDelayAndFeedback)
{
    const auto& ids = ChorusFlanger::GetIds();
    // Intensity raises the flanger's feedback, for example from 0.725 to 0.9 between 3 and 6, so
    // the echoes die away more slowly and the tail has to cover more of them.
    for (const float intensity : {0.0f, 3.0f, 6.0f})
    {
        SCOPED_TRACE(intensity);
        const auto effect = std::make_shared<ChorusFlanger>(Type::flanger);
        effect->SetFloatParameter(ids.intensity, intensity);
        EffectRig rig(effect, 48000.0f);
        const std::uint32_t tail = effect->GetTailSamples();
        EXPECT_GT(tail, 4800u) << "longer than the 10 ms of a plain delay";
        EXPECT_LE(tail, 48000u) << "at most a second";
        // The impulse is rendered for the length the effect itself reported. The two checks below
        // bound that length from both sides: too short leaves sound at the end, too long leaves
        // almost nothing at a quarter of the way.
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_GT(ring.atQuarter, ring.start * 1.0e-5f) << "the echoes still sound within the tail";
        EXPECT_LT(ring.atEnd, ring.start * 1.0e-4f) << "and have died at its end";
    }
}

TEST(AnalogChorusFlanger, NamesOldAttributesAndIds)
{
    // Registration has to come before the lookups, since the factory creates elements by
    // registered name.
    RegisterBuiltInElementTypes({&RegisterModulationEffectTypes});
    auto& factory = ElementFactory::Instance();
    for (const auto& [name, type] : {std::pair{"AnalogChorus", Type::chorus}, std::pair{"Chorus2", Type::chorus},
                                     std::pair{"AnalogFlanger", Type::flanger}, std::pair{"Flanger2", Type::flanger}})
    {
        const auto element = std::dynamic_pointer_cast<ChorusFlanger>(factory.Create(name));
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->GetType(), type) << name;
    }
    const auto& ids = ChorusFlanger::GetIds();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<AnalogChorus ChorusFlangerSpeed="5" ChorusFlangerWidth="1.5"
                                ChorusFlangerIntensity="x" ChorusFlangerTransEnhancement="7"/>)"),
              tinyxml2::XML_SUCCESS);
    // A fresh effect is used for each version, so nothing read in the first pass carries over. The
    // old attribute names count only in the legacy layout. Version 0 ignores them and keeps the
    // defaults 2, 4, 3 and 2, yet reading still succeeds.
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        ChorusFlanger effect(Type::chorus);
        EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_EQ(effect.GetFloatParameter(ids.speed), legacy ? 5.0f : 2.0f);
        EXPECT_EQ(effect.GetFloatParameter(ids.width), legacy ? 1.5f : 4.0f);
        EXPECT_EQ(effect.GetFloatParameter(ids.intensity), 3.0f) << "unreadable: skipped";
        EXPECT_EQ(effect.GetFloatParameter(ids.transientEnhancement), legacy ? 7.0f : 2.0f);
    }
    ChorusFlanger effect(Type::flanger);
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    // Generic ids map by position, so this order is part of the contract: base + 0 is speed and
    // base + 3 the transient enhancement. An id past the table comes back unchanged.
    const std::uint32_t order[] = {ids.speed, ids.width, ids.intensity, ids.transientEnhancement};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(effect.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(effect.MapParameterId(generic + 4), generic + 4);
}

TEST(AnalogChorusFlanger, AVoiceBorrowsAModelOfItsOwnAndTheBusStaysAsItWas)
{
    const auto effect = std::make_shared<ChorusFlanger>(Type::chorus);
    const auto reference = std::make_shared<ChorusFlanger>(Type::chorus);
    EffectRig rig(effect, 48000.0f);
    // The reference never plays a voice, so its shared model shows what an undisturbed bus
    // renders.
    EffectRig referenceRig(reference, 48000.0f);
    const auto input = WhiteNoise(2048, 5, 0.4f);
    EXPECT_EQ(rig.StartVoice(60), 0u) << "the voice's model was made at prepare";
    EXPECT_TRUE(effect->IsPerVoice());
    // The template state holds no model. Only the voice's state and the shared state have one, and
    // the checks below require two different ones.
    EXPECT_EQ(static_cast<ChorusFlangerState*>(effect->GetTemplateState())->GetModel(), nullptr);
    const auto* voice = static_cast<ChorusFlangerState*>(rig.voice.FindElementState(*effect));
    ASSERT_NE(voice, nullptr);
    const auto* shared = static_cast<ChorusFlangerState*>(effect->GetSharedState());
    EXPECT_NE(voice->GetModel(), nullptr);
    EXPECT_NE(voice->GetModel(), shared->GetModel());
    EXPECT_NE(rig.RenderAll(input), effect_test::ChannelSignals(2, input)) << "the voice hears the chorus";
    rig.StartSharedNote(60);
    // Exact equality is the point: had the voice run through the shared model, the LFO phase and
    // delay contents would have moved on and the outputs would differ. The voice must therefore
    // render first.
    EXPECT_EQ(rig.RenderAll(input), referenceRig.RenderAll(input)) << "the voice left the shared model alone";
}

} // namespace qel::analog_chorus_flanger_tests
