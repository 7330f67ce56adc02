#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/VoiceParameterEnvelope.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

using Kind = VoiceParameterEnvelope::Kind;
using Polarity = ControlSignalSource::Polarity;

RenderEvent Note(EventType type, std::int32_t key, std::int32_t velocity, float tune = 0.0f)
{
    RenderEvent event{};
    event.type = type;
    event.data1 = key;
    event.data2 = velocity;
    event.vol = 1.0f;
    event.tune = tune;
    return event;
}

/** One source and one voice: note-on, renders and note-off as the keygroup's routes drive them. */
class VoiceDriver
{
public:
    explicit VoiceDriver(Kind kind) : source(std::make_shared<VoiceParameterEnvelope>(kind))
    {
        source->Prepare(512, 44100.0f);
        values.reserve(64); // renders must not grow it while allocations are counted
    }

    void Start(const RenderEvent& noteOn)
    {
        voice.SetTriggerEvent(noteOn);
        context.SetVoiceContext(&voice);
        source->TriggerVoice(context, noteOn, 0);
        state = static_cast<VoiceParameterEnvelopeState*>(voice.FindElementState(*source));
        context.SetVoiceContext(nullptr);
    }

    void Release(const RenderEvent& noteOff)
    {
        context.SetVoiceContext(&voice);
        source->ReleaseVoice(context, noteOff);
        context.SetVoiceContext(nullptr);
    }

    /** One render of the voice's state; the single value it wrote. */
    float Render(std::uint32_t n = 64)
    {
        context.SetVoiceContext(&voice);
        const float value = RenderState(*state, n);
        context.SetVoiceContext(nullptr);
        return value;
    }

    float RenderState(ControlSignalSourceState& target, std::uint32_t n)
    {
        values.assign(n / 32 + 2, std::numeric_limits<float>::quiet_NaN());
        target.values = values.data();
        source->ComputeSignal(context, target, n, false);
        EXPECT_TRUE(target.constant);
        return values[0];
    }

    std::shared_ptr<VoiceParameterEnvelope> source;
    RenderContext context;
    VoiceContext voice;
    VoiceParameterEnvelopeState* state = nullptr;
    std::vector<float> values;
};

float ValueFor(Kind kind, const RenderEvent& noteOn)
{
    VoiceDriver driver(kind);
    driver.Start(noteOn);
    EXPECT_NE(driver.state, nullptr);
    return driver.state == nullptr ? std::numeric_limits<float>::quiet_NaN() : driver.Render();
}

//==================================================================================================

TEST(VoiceParameterSourceNames, EachNameBuildsItsKind)
{
    struct Case
    {
        const char* name;
        Kind kind;
        const char* displayName;
        Polarity polarity;
    };
    const Case cases[] = {
        {"@VoiceParam Velocity", Kind::Velocity, "Velocity", Polarity::Unipolar},
        {"@VoiceParam MonoVelocity", Kind::MonoVelocity, "Mono Velocity", Polarity::Unipolar},
        {"@VoiceParam ReleaseVelocity", Kind::ReleaseVelocity, "Release Velocity", Polarity::Unipolar},
        {"@VoiceParam Key", Kind::Key, "Key", Polarity::Unipolar},
        {"@VoiceParam KeyFollow", Kind::KeyFollow, "Key Follow", Polarity::Bipolar},
        {"@VoiceParam LinearKeyFollow", Kind::LinearKeyFollow, "Linear Key Follow", Polarity::Bipolar},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = VoiceParameterEnvelope::CreateFromName(String(c.name));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetKind(), c.kind);
        EXPECT_EQ(source->GetName(), c.name);
        EXPECT_EQ(source->GetDisplayName(), c.displayName);
        EXPECT_EQ(source->GetTypeName(), "VoiceParameterEnvelope");
        EXPECT_EQ(source->GetPolarity(), c.polarity);
        EXPECT_TRUE(source->IsPerVoice());
    }

    for (const char* name : {"@VoiceParam velocity", "@VoiceParam Velocity ", "@VoiceParam", "@VoiceParam Keyfollow",
                             "@VoiceParam OriginalVelocity", "VoiceParam Velocity", "@PitchBend", ""})
        EXPECT_EQ(VoiceParameterEnvelope::CreateFromName(String(name)), nullptr) << name;
}

TEST(VoiceParameterSourceValues, VelocityMapsOneToZeroAndTopToOne)
{
    EXPECT_FLOAT_EQ(ValueFor(Kind::Velocity, Note(EventType::NoteOn, 60, 127)), 1.0f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::Velocity, Note(EventType::NoteOn, 60, 1)), 0.0f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::Velocity, Note(EventType::NoteOn, 60, 64)), 0.5f);
    // Without a legato note the mono velocity is the velocity.
    EXPECT_FLOAT_EQ(ValueFor(Kind::MonoVelocity, Note(EventType::NoteOn, 60, 64)), 0.5f);
}

TEST(VoiceParameterSourceValues, KeyCurvesAgainstTheCentreKey)
{
    struct Case
    {
        std::int32_t key;
        float key01;
        float follow;
        float linear;
    };
    const Case cases[] = {
        {0, 0.0f, -1.0f, -1.0f},
        {30, 30.0f / 127.0f, -0.75f, -0.5f},
        {60, 60.0f / 127.0f, 0.0f, 0.0f},
        {90, 90.0f / 127.0f, std::sqrt(0.5f), 0.5f},
        {120, 120.0f / 127.0f, 1.0f, 1.0f},
        {127, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const RenderEvent note = Note(EventType::NoteOn, c.key, 100);
        EXPECT_NEAR(ValueFor(Kind::Key, note), c.key01, 1e-6f);
        // Key 60 lies a hair above the centre: the float 1/60 is slightly above 1/60.
        EXPECT_NEAR(ValueFor(Kind::KeyFollow, note), c.follow, 3e-4f);
        EXPECT_NEAR(ValueFor(Kind::LinearKeyFollow, note), c.linear, 1e-6f);
    }

    const float atCentre = ValueFor(Kind::KeyFollow, Note(EventType::NoteOn, 60, 100));
    EXPECT_GT(atCentre, 0.0f);
    EXPECT_LT(atCentre, 3e-4f);
    EXPECT_LT(ValueFor(Kind::KeyFollow, Note(EventType::NoteOn, 59, 100)), 0.0f);
}

TEST(VoiceParameterSourceValues, TuneMovesTheKeyWithinTheMidiRange)
{
    EXPECT_FLOAT_EQ(ValueFor(Kind::Key, Note(EventType::NoteOn, 2, 100, -5.0f)), 0.0f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::KeyFollow, Note(EventType::NoteOn, 2, 100, -5.0f)), -1.0f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::Key, Note(EventType::NoteOn, 125, 100, 10.0f)), 1.0f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::LinearKeyFollow, Note(EventType::NoteOn, 125, 100, 10.0f)), 1.0f);
    EXPECT_NEAR(ValueFor(Kind::LinearKeyFollow, Note(EventType::NoteOn, 60, 100, 30.0f)), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(ValueFor(Kind::Key, Note(EventType::NoteOn, 60, 100, std::numeric_limits<float>::quiet_NaN())),
                    0.0f);
}

TEST(VoiceParameterSourceValues, ReleaseVelocityComesWithTheNoteOff)
{
    VoiceDriver byNoteOff(Kind::ReleaseVelocity);
    byNoteOff.Start(Note(EventType::NoteOn, 60, 100));
    EXPECT_EQ(byNoteOff.Render(), 0.0f);
    byNoteOff.Release(Note(EventType::NoteOff, 60, 100));
    EXPECT_NEAR(byNoteOff.Render(), 100.0f / 127.0f, 1e-6f);
    EXPECT_EQ(byNoteOff.state->phase, ControlSignalSourceState::released);

    // A note-on with velocity 0 that ends the voice leaves 0.
    VoiceDriver byZeroNoteOn(Kind::ReleaseVelocity);
    byZeroNoteOn.Start(Note(EventType::NoteOn, 60, 100));
    byZeroNoteOn.Release(Note(EventType::NoteOn, 60, 0));
    EXPECT_EQ(byZeroNoteOn.Render(), 0.0f);
}

TEST(VoiceParameterSourceValues, EachVoiceKeepsItsOwnReleaseVelocity)
{
    VoiceDriver driver(Kind::ReleaseVelocity);
    driver.Start(Note(EventType::NoteOn, 60, 100));
    VoiceParameterEnvelopeState* first = driver.state;

    VoiceContext second;
    second.SetTriggerEvent(Note(EventType::NoteOn, 62, 90));
    driver.context.SetVoiceContext(&second);
    driver.source->TriggerVoice(driver.context, second.GetTriggerEvent(), 0);
    auto* secondState = static_cast<VoiceParameterEnvelopeState*>(second.FindElementState(*driver.source));
    driver.context.SetVoiceContext(nullptr);
    ASSERT_NE(secondState, nullptr);
    ASSERT_NE(secondState, first);

    driver.Release(Note(EventType::NoteOff, 60, 127));
    EXPECT_EQ(first->releaseVelocity, 127);
    EXPECT_EQ(secondState->releaseVelocity, 0);
}

TEST(VoiceParameterSourceValues, LegatoNotesAndGlidesShowFromTheNextRender)
{
    VoiceDriver mono(Kind::MonoVelocity);
    mono.Start(Note(EventType::NoteOn, 60, 64));
    EXPECT_FLOAT_EQ(mono.Render(), 0.5f);
    mono.voice.SetCurrentNoteEvent(Note(EventType::NoteOn, 62, 127));
    EXPECT_FLOAT_EQ(mono.Render(), 1.0f);
    mono.voice.SetCurrentNoteEvent(mono.voice.GetTriggerEvent());
    EXPECT_FLOAT_EQ(mono.Render(), 0.5f);

    // The velocity stays the trigger note's.
    VoiceDriver velocity(Kind::Velocity);
    velocity.Start(Note(EventType::NoteOn, 60, 64));
    velocity.voice.SetCurrentNoteEvent(Note(EventType::NoteOn, 62, 127));
    EXPECT_FLOAT_EQ(velocity.Render(), 0.5f);

    // A glide writes its offset into the trigger event's tune.
    VoiceDriver key(Kind::LinearKeyFollow);
    key.Start(Note(EventType::NoteOn, 60, 100));
    EXPECT_NEAR(key.Render(), 0.0f, 1e-6f);
    key.voice.GetTriggerEvent().tune = -30.0f;
    EXPECT_NEAR(key.Render(), -0.5f, 1e-6f);
}

TEST(VoiceParameterSourceValues, TheSharedStateOutsideAVoiceIsZero)
{
    VoiceDriver driver(Kind::Velocity);
    auto& shared = static_cast<ControlSignalSourceState&>(*driver.source->GetSharedState());
    EXPECT_EQ(driver.RenderState(shared, 64), 0.0f);
}

TEST(VoiceParameterSourceValues, VoiceOperationsAndRenderingAllocateNothing)
{
    VoiceDriver driver(Kind::ReleaseVelocity);
    driver.Start(Note(EventType::NoteOn, 60, 100));
    driver.Render();

    const ScopedAllocationCounter counter;
    for (int i = 0; i < 16; ++i)
        driver.Render(512);
    driver.Release(Note(EventType::NoteOff, 60, 80));
    driver.Render(33);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
