// Every registered effect type with per-voice processing switched on: a voice either hears the
// effect as the bus does, or the element refused per-voice mode with an error and stays shared.
// No voice copy passes its input through where the bus copy shapes it.

#include "EffectRuleHelpers.h"
#include "EffectTestKit.h"

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/delay-reverb/ImpulseReverbElement.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/Error.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qel::per_voice_sweep_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 8192;

std::shared_ptr<BasicProcessingElement> Create(const std::string& type)
{
    RegisterBuiltInElementTypes({ &RegisterDelayReverbElementTypes, &RegisterDriveElementTypes,
                                  &RegisterDynamicsElementTypes, &RegisterFilterElementTypes,
                                  &RegisterModulationEffectTypes });
    return std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(type.c_str()));
}

/** Every effect type the families register. */
std::vector<std::string> EffectTypes()
{
    ElementFactory local;
    for (ElementTypeList registration : { &RegisterDelayReverbElementTypes, &RegisterDriveElementTypes,
                                &RegisterDynamicsElementTypes, &RegisterFilterElementTypes,
                                &RegisterModulationEffectTypes })
        registration(local);
    std::vector<std::string> types;
    for (const String& name : local.GetTypeNames())
        if (local.CanCreate(name) && Create(name.ToStdString()) != nullptr)
            types.push_back(name.ToStdString());
    return types;
}

/** Every float at 37 % of its range, every int at its top, every bool off its default. */
void SetAudible(Element& element)
{
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& e : effect_test::RuleParameters(element))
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

/** A keygroup stand-in that keeps what its children report. */
class ErrorSink : public BasicProcessingElement
{
public:
    // Of the keygroup type, so that the effects below it make copies for the voices that play it.
    ErrorSink() : BasicProcessingElement("Keygroup", "sink") {}
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*,
                      std::uint8_t*) noexcept override
    {
    }
};

ChannelSignals Input()
{
    ChannelSignals io(2, effect_test::WhiteNoise(kFrames, 5, 0.25f));
    for (std::size_t i = 0; i < kFrames; ++i)
        io[1][i] = 0.5f * io[1][(i * 7) % kFrames];
    return io;
}

struct Rendered
{
    ChannelSignals out;
    bool perVoice = false;
    std::vector<std::string> errors; // title: message
};

/** The effect at its defaults, or audible, rendered on the bus or in a voice that asked for
    per-voice processing. An impulse effect gets a short noise impulse. */
Rendered Render(const std::string& type, bool audible, bool voice)
{
    auto effect = Create(type);
    if (audible)
        SetAudible(*effect);
    ErrorSink sink;
    effect->SetParent(&sink);
    Rendered r;
    {
        EffectRig rig(effect, kRate, 2, 256);
        auto* impulse = dynamic_cast<ImpulseReverbElement*>(effect.get());
        if (impulse != nullptr)
        {
            RawImpulse raw;
            raw.sampleRate = kRate;
            raw.channels.push_back(effect_test::WhiteNoise(2400, 3, 0.3f));
            impulse->SetImpulse(std::move(raw));
        }
        if (voice)
            (void) rig.StartVoice(60);
        // A voice start gives the shared state the template's values, which asks the sampled
        // reverb for a rebuild: it is done before the render, as it is on the bus.
        if (impulse != nullptr)
            impulse->WaitForRebuild();
        r.out = Input();
        rig.Render(r.out);
        r.perVoice = effect->IsPerVoice();
    }
    effect->SetParent(nullptr);
    for (const auto& e : sink.errors)
        r.errors.push_back((e->GetTitle() + ": " + e->GetMessage()).ToStdString());
    return r;
}

// A voice of any effect sounds as the bus copy does, or differs from it without being dry (the
// randomised ones, whose generators are seeded per instance). A bus-only effect refuses per-voice
// mode with its error and renders its shared state in the voice.
TEST(PerVoiceSweep, NoVoiceCopyPassesItsInputThrough)
{
    const ChannelSignals dry = Input();
    const std::vector<std::string> types = EffectTypes();
    ASSERT_GT(types.size(), 90u);
    for (const auto& type : types)
    {
        SCOPED_TRACE(type);
        for (bool audible : { false, true })
        {
            const auto bus = Render(type, audible, false);
            const auto voice = Render(type, audible, true);
            EXPECT_TRUE(bus.errors.empty());
            if (bus.out != dry)
            {
                EXPECT_NE(voice.out, dry) << (audible ? "audible" : "defaults") << ": the voice hears the dry signal";
            }
            if (voice.perVoice)
            {
                EXPECT_TRUE(voice.errors.empty());
                continue;
            }
            EXPECT_EQ(voice.out, bus.out) << "a refused voice renders the shared state";
            ASSERT_EQ(voice.errors.size(), 1u);
            EXPECT_EQ(voice.errors[0], "Bus Effect: " + Create(type)->GetDisplayType().ToStdString() +
                                           " processes the whole bus and cannot run per voice: it stays shared by "
                                           "the voices");
            if (! audible && std::getenv("QEL_LIST_BUS_ONLY") != nullptr)
                std::printf("bus only: %s\n", type.c_str());
        }
    }
}

} // namespace qel::per_voice_sweep_tests
