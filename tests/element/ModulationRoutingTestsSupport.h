/*
 * Builds a small element tree in which a test routes chosen signals onto chosen parameters and
 * reads back the modulated values. RoutingTree holds one target under a root; sources are added
 * first, then routes name them by path, then the target is prepared. A source writes its signal
 * either as one constant or as points 32 frames apart, and the target's setters store parameter
 * values in a TargetState. EightRouteScenario drives this for many voices that share the tree's
 * single RenderContext, so the current voice has to be switched there before each voice's work.
 */
#pragma once

// Elements for the tests of modulation routing: a target with modulatable parameters of every
// kind and combination, a source whose signal the test chooses, and a small tree that holds them.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/Element.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementState.h"
#include "engine/element/FilterFreqDescription.h"
#include "engine/element/OscillatorPitchDescription.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/SignalConnection.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::test
{

/** Installs the real route creator for the life of a test and puts back whatever was there. */
class ScopedRouteCreator
{
public:
    // The old creator is read in the initializer list, before the body replaces it. Scopes may
    // nest as long as they end in reverse order, since each puts back what it found.
    ScopedRouteCreator() noexcept : previous(ElementParamEnvelope::GetConnectionCreator())
    {
        ElementParamEnvelope::SetConnectionCreator(&SignalConnection::Create);
    }
    ~ScopedRouteCreator() { ElementParamEnvelope::SetConnectionCreator(previous); }

    // A copy would write the old creator back a second time, possibly while another scope is still
    // in force.
    ScopedRouteCreator(const ScopedRouteCreator&) = delete;
    ScopedRouteCreator& operator=(const ScopedRouteCreator&) = delete;

private:
    ElementParamEnvelope::ConnectionCreator previous;
};

//==================================================================================================

struct TargetState : ElementState
{
    using ElementState::ElementState;
    // Passing *this hands over the concrete type, so the clone is a whole TargetState and not just
    // its ElementState part.
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float level = 0.2f; // additive, 0..1, clamped
    float gain = 0.8f;  // multiplicative, 0..1, clamped
    float raw = 0.0f;   // additive, no range: modulated in raw units
    float pitch = 0.0f; // the oscillator "Pitch"
    float freq = 1000.0f; // the filter effects' "Freq"
    float pan = 0.0f;   // -1..1
    float sweep = 0.0f; // 0..1, one value per frame
    int steps = 0;      // 0..10
    bool on = false;
};

/** The ids of the target's descriptions. */
struct TargetIds
{
    std::uint32_t level, gain, raw, steps, on, pan, sweep;

    // The descriptions are registered once, on the first call, because the ids live in a
    // function-local static. Every target built later shares the same ids, and C++ makes that
    // first initialisation safe against concurrent callers.
    static const TargetIds& Get()
    {
        static const TargetIds ids = [] {
            ParameterRegistry& r = ParameterRegistry::GetInstance();
            TargetIds i {};
            i.level = r.RegisterFloat(ParameterDescription<float>("Level", 0.0f, 1.0f, ParameterUnit::Generic, 0,
                                                                  nullptr, ParameterAccess::ReadWrite,
                                                                  ParameterScope::State, 0.2f));
            // Gain is built as a named local because its modulation type and voice combination
            // must be set before RegisterFloat receives it.
            ParameterDescription<float> gain("Gain", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                             ParameterAccess::ReadWrite, ParameterScope::State, 0.8f);
            gain.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
            gain.SetVoiceCombination(VoiceCombination::Multiply);
            i.gain = r.RegisterFloat(gain);
            ParameterDescription<float> raw("Raw", 1.0f, 0.0f, ParameterUnit::Generic, 0,
                                            std::make_shared<DummyMapper>(1.0f, 0.0f), ParameterAccess::ReadWrite,
                                            ParameterScope::State, 0.0f);
            // Clearing Bounded before registration is what leaves this parameter without a range;
            // level and gain keep theirs.
            raw.SetFlag(ParameterFlags::Bounded, false);
            i.raw = r.RegisterFloat(raw);
            i.steps = r.RegisterInt(ParameterDescription<int>("Steps", 0, 0, 10, ParameterUnit::Generic));
            i.on = r.RegisterBool(ParameterDescription<bool>("On", false));
            i.sweep = r.RegisterFloat(ParameterDescription<float>("Sweep", 0.0f, 1.0f, ParameterUnit::Generic, 0,
                                                                  nullptr, ParameterAccess::ReadWrite,
                                                                  ParameterScope::State, 0.0f, 1));
            i.pan = r.RegisterFloat(ParameterDescription<float>("Pan", -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                                                ParameterAccess::ReadWrite, ParameterScope::State,
                                                                0.0f));
            return i;
        }();
        return ids;
    }
};

/** A modulation target ("RoutingTarget"): one parameter of each kind and combination. */
class TargetElement : public Element
{
public:
    explicit TargetElement(const String& name = "Target") : Element("RoutingTarget", name)
    {
        // Two separate TargetState objects are installed, which is what makes the casts in
        // Template() and Shared() valid.
        SetStates(std::make_unique<TargetState>(*this), std::make_unique<TargetState>(*this));

        const TargetIds& ids = TargetIds::Get();
        const ParameterRegistry& r = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        // The Find results are dereferenced unchecked. That holds because TargetIds::Get() above
        // has already registered these ids; pitch and frequency take theirs from the engine's own
        // descriptions instead.
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.level), *this, &TargetElement::SetLevel,
                                           &TargetElement::GetLevel));
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.gain), *this, &TargetElement::SetGain,
                                           &TargetElement::GetGain));
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.raw), *this, &TargetElement::SetRaw,
                                           &TargetElement::GetRaw));
        floats.push_back(MakeParameterInfo(*r.FindFloat(GetOscillatorPitchParameterId()), *this,
                                           &TargetElement::SetPitch, &TargetElement::GetPitch));
        floats.push_back(MakeParameterInfo(*r.FindFloat(GetFilterFreqParameterId()), *this, &TargetElement::SetFreq,
                                           &TargetElement::GetFreq));
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.pan), *this, &TargetElement::SetPan,
                                           &TargetElement::GetPan));
        floats.push_back(MakeParameterInfo(*r.FindFloat(ids.sweep), *this, &TargetElement::SetSweep,
                                           &TargetElement::GetSweep));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*r.FindBool(ids.on), *this, &TargetElement::SetOn, &TargetElement::GetOn));
        ParameterInfoList<int> ints;
        ints.push_back(MakeParameterInfo(*r.FindInt(ids.steps), *this, &TargetElement::SetSteps,
                                         &TargetElement::GetSteps));
        AddParameters("RoutingTarget", std::move(floats), std::move(bools), std::move(ints));
    }

    [[nodiscard]] TargetState& Template() const { return static_cast<TargetState&>(*GetTemplateState()); }
    [[nodiscard]] TargetState& Shared() const { return static_cast<TargetState&>(*GetSharedState()); }

    // The id must be one of the parameters added in the constructor, as the envelope is
    // dereferenced without a check.
    [[nodiscard]] ElementParamEnvelope& Holder(std::uint32_t id) const { return *GetParameterEnvelope(id); }

private:
    // The accessors work on the state they are handed, not on the element, so one pair serves the
    // template, the shared and each voice's state.
    void SetLevel(TargetState& s, float v) { s.level = v; }
    float GetLevel(const TargetState& s) const { return s.level; }
    void SetGain(TargetState& s, float v) { s.gain = v; }
    float GetGain(const TargetState& s) const { return s.gain; }
    void SetRaw(TargetState& s, float v) { s.raw = v; }
    float GetRaw(const TargetState& s) const { return s.raw; }
    void SetPitch(TargetState& s, float v) { s.pitch = v; }
    float GetPitch(const TargetState& s) const { return s.pitch; }
    void SetFreq(TargetState& s, float v) { s.freq = v; }
    float GetFreq(const TargetState& s) const { return s.freq; }
    void SetSweep(TargetState& s, float v) { s.sweep = v; }
    float GetSweep(const TargetState& s) const { return s.sweep; }
    void SetPan(TargetState& s, float v) { s.pan = v; }
    float GetPan(const TargetState& s) const { return s.pan; }
    void SetSteps(TargetState& s, int v) { s.steps = v; }
    int GetSteps(const TargetState& s) const { return s.steps; }
    void SetOn(TargetState& s, bool v) { s.on = v; }
    bool GetOn(const TargetState& s) const { return s.on; }
};

//==================================================================================================

/** A source whose signal the test sets ("RoutingSource"): a constant value, or a value per frame
    of the block from a function (varying). Per-voice sources add the note of the voice's start /
    128 to the value, so that voices differ. Counts its ComputeSignal calls and frames. */
class TestSource : public ControlSignalSource
{
public:
    using Shape = float (*)(std::uint64_t frameInBlock);

    /** The state keeps the note its voice started with. */
    struct State : ControlSignalSourceState
    {
        using ControlSignalSourceState::ControlSignalSourceState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        // The base class starts first, then the note is kept from data1, where NoteOn() puts it.
        // ComputeSignal reads it later to tell the voices apart.
        void Start(const RenderEvent& event, std::uint32_t offset) noexcept override
        {
            ControlSignalSourceState::Start(event, offset);
            note = event.data1;
        }
        // Zero until a voice starts, which gives a shift of 0.
        int note = 0;
    };

    explicit TestSource(const String& name = "Src", Polarity polarity = Polarity::Unipolar, bool perVoice = false)
        : ControlSignalSource("RoutingSource", name, polarity)
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        SetPerVoice(perVoice);
    }

    // Used only while shape is null; a varying source takes its signal from shape alone.
    float value = 1.0f;
    Shape shape = nullptr; // varying when set
    int computeCalls = 0;
    std::uint64_t framesComputed = 0;

    // Fills the state for one run of frames. Without a shape it stores a single value and marks
    // the state constant; with one it writes a point for each sub-block boundary and marks it
    // varying.
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool) noexcept override
    {
        ++computeCalls;
        framesComputed += numFrames;
        // Has to come before either branch below overwrites constant, or the previous block's flag
        // would be lost.
        state.previousConstant = state.constant;

        // Note 64 shifts the signal by 64 / 128 = 0.5. Shared sources get 0, so their state's note
        // has no effect. The cast relies on the constructor having installed State objects.
        const float voiceShift = IsPerVoice() ? static_cast<float>(static_cast<State&>(state).note) / 128.0f : 0.0f;
        if (shape == nullptr)
        {
            state.constant = true;
            state.SetSingleValue(value + voiceShift);
            return;
        }

        state.constant = false;
        float* out = state.GetValuePointer(context);
        // Number of the first sub-block within the whole block: a sub-block offset of 64 and a
        // position of 32 give 96 / 32 = 3, so the first point is shape(96).
        const std::uint64_t first = (context.GetSubBlockOffset() + state.subBlockPosition) / 32;
        // The <= writes one point more than there are sub-blocks, so the last one also has an end
        // value. For 100 frames (100 + 31) / 32 = 4, hence five points, at 0, 32, 64, 96 and 128
        // when first is 0.
        for (std::uint32_t j = 0; j <= (numFrames + 31) / 32; ++j)
            out[j] = shape(32 * (first + j)) + voiceShift;
    }
};

/** Root "Tree" with the target "Target" and the sources as children; routes name sources by
    "../Name". Prepared at 48 kHz with blocks of up to 512 frames. */
struct RoutingTree
{
    RoutingTree()
    {
        // The root owns the target; the plain pointer stays valid for as long as the root keeps
        // the child.
        target = static_cast<TargetElement*>(&root->AddChild(std::make_unique<TargetElement>()));
    }

    TestSource& AddSource(const String& name, ControlSignalSource::Polarity polarity, bool perVoice = false)
    {
        auto source = std::make_unique<TestSource>(name, polarity, perVoice);
        auto& added = static_cast<TestSource&>(root->AddChild(std::move(source)));
        // Sources are prepared here, one by one, because Prepare() below covers the target only.
        // The returned reference stays usable since the root owns the source.
        added.Prepare(512, 48000.0f);
        return added;
    }

    /** A route created and resolved as the element does it. */
    SignalConnection& Route(std::uint32_t parameterId, const String& sourceName, float ratio, bool inverted = false,
                            const String& mapper = String(), ConnectionMode mode = ConnectionMode::Modulation)
    {
        // The request is filled completely before it is handed over. The cast of the result
        // depends on the creator member, which makes routes through SignalConnection::Create.
        ConnectionRequest request;
        request.parameterId = parameterId;
        // The path starts at the target: "../Lfo1" goes up to the root and down to its child
        // "Lfo1".
        request.sourcePath = "../" + sourceName;
        request.ratio = ratio;
        request.inverted = inverted;
        request.mapperName = mapper;
        request.mode = mode;
        auto* made = static_cast<SignalConnection*>(target->AddParameterConnection(request, false));
        return *made;
    }

    void Prepare() { target->Prepare(512, 48000.0f); }

    // Declared first so that the creator is in place before the other members are built and is put
    // back only after they are destroyed.
    ScopedRouteCreator creator;
    std::unique_ptr<Element> root = std::make_unique<Element>("Tree", "Tree");
    TargetElement* target = nullptr;
    RenderContext context;
};

[[nodiscard]] inline RenderEvent NoteOn(int note)
{
    RenderEvent event;
    event.type = EventType::NoteOn;
    event.data1 = note;
    event.data2 = 100;
    return event;
}

/** Eight routes onto one parameter ("Level") of a target playing a number of voices: four shared
    sources (two varying bipolar, one varying unipolar through a mapper, one constant) and four
    per-voice varying sources, some routes inverted. RenderBlock renders the target's parameter
    block for every voice, as a layer would: voice set, scratch rewound, holders computed, then
    the values written per sub-block. */
class EightRouteScenario
{
public:
    // Sets up mapper, sources, routes and preparation in that order, then starts the voices,
    // because each later step uses what the earlier ones made.
    explicit EightRouteScenario(int numVoices)
    {
        auto mapper = std::make_unique<ControlSignalMapper>("Curve");
        // The mapper sits on the root and is there before the "Env" route asks for it by name.
        tree.root->AddMapper(std::move(mapper));

        const auto bipolar = ControlSignalSource::Polarity::Bipolar;
        const auto unipolar = ControlSignalSource::Polarity::Unipolar;
        tree.AddSource("Lfo1", bipolar).shape = &Wave;
        tree.AddSource("Lfo2", bipolar).shape = &SlowWave;
        tree.AddSource("Env", unipolar).shape = &Wave;
        // No shape is set, so this source stays constant at 0.3 among varying ones.
        tree.AddSource("Macro", unipolar).value = 0.3f;
        // All four use the same curve; what differs between voices is the shift from the starting
        // note.
        for (const char* name : { "Voice1", "Voice2", "Voice3", "Voice4" })
            tree.AddSource(name, unipolar, true).shape = &SlowWave;

        const std::uint32_t level = TargetIds::Get().level;
        tree.Route(level, "Lfo1", 0.2f);
        tree.Route(level, "Lfo2", 0.1f, true);
        tree.Route(level, "Env", 0.3f, false, "Curve");
        tree.Route(level, "Macro", -0.2f);
        tree.Route(level, "Voice1", 0.1f);
        tree.Route(level, "Voice2", 0.1f, true);
        tree.Route(level, "Voice3", -0.1f);
        tree.Route(level, "Voice4", 0.05f);
        tree.Prepare();

        for (int v = 0; v < numVoices; ++v)
        {
            voices.push_back(std::make_unique<VoiceContext>());
            // StartVoice and GetStateFor both get the voice only through the context, so it must
            // be set before either call.
            tree.context.SetVoiceContext(voices.back().get());
            // Notes run from 36 to 95 and then repeat: voice 0 gets 36, voice 59 gets 95, voice 60
            // gets 36 again. The per-voice shift thus lies between 36 / 128 and 95 / 128.
            tree.target->StartVoice(tree.context, NoteOn(36 + v % 60));
            states.push_back(tree.target->GetStateFor(tree.context));
        }
        tree.context.SetVoiceContext(nullptr);
    }

    void RenderBlock(std::uint32_t numFrames) noexcept
    {
        for (std::size_t v = 0; v < voices.size(); ++v)
        {
            tree.context.SetVoiceContext(voices[v].get());
            // Scratch is rewound for each voice, so what one voice computed there does not pile up
            // on the next.
            tree.context.GetVoiceScratchArena().Rewind();
            ElementState& state = *states[v];
            tree.target->BeginRender(tree.context, numFrames, state);
            // Asked only after BeginRender, which has computed the parameters for this block. When
            // they vary, one update runs per started sub-block: 100 frames give k = 0 to 3, the
            // last covering 4 frames.
            if (! state.HasConstantParameters())
                for (std::uint32_t k = 0; k * 32 < numFrames; ++k)
                    tree.target->UpdateControlSignals(tree.context, state, k, numFrames);
        }
        tree.context.SetVoiceContext(nullptr);
        // Called once, after the last voice, so that all voices of a block render against the same
        // block in the context.
        tree.context.BeginBlock(numFrames);
    }

    // v must be below the number of voices given to the constructor; it is not checked.
    [[nodiscard]] const TargetState& VoiceState(std::size_t v) const { return static_cast<const TargetState&>(*states[v]); }

    // Declared before the voices, so the voice contexts are destroyed first, while the tree still
    // exists. The context holds no voice by then, as both methods reset it.
    RoutingTree tree;

private:
    // Swings between -1 and 1 and moves 0.32 radians from one sub-block to the next, so
    // neighbouring points differ clearly.
    static float Wave(std::uint64_t frame) { return std::sin(static_cast<float>(frame) * 0.01f); }
    // Stays between 0 and 1, starts at 0.5 and runs ten times slower than Wave.
    static float SlowWave(std::uint64_t frame) { return 0.5f + 0.5f * std::sin(static_cast<float>(frame) * 0.001f); }

    // Held by pointer so that a context keeps its address while the vector grows.
    std::vector<std::unique_ptr<VoiceContext>> voices;
    // Not owned; states[v] belongs to voices[v], and the two lists are filled together.
    std::vector<ElementState*> states;
};

} // namespace qel::test
