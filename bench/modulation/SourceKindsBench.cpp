// Each modulation source on 64 voices: one 512-frame block of every voice's state per iteration,
// reported per voice and block. Shared sources (the macro) render their one state per voice the
// same way, so the figures compare the cost of one render call.

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/AnalogADSR.h"
#include "engine/modulation/AttackDecayEnv.h"
#include "engine/modulation/ConstantModulation.h"
#include "engine/modulation/Drunk.h"
#include "engine/modulation/LFO.h"
#include "engine/modulation/MultiLFO.h"
#include "engine/modulation/ParametricLFO.h"
#include "engine/modulation/PerNoteSources.h"
#include "engine/modulation/Portamento.h"
#include "engine/modulation/ScriptEventModulation.h"
#include "engine/modulation/StdRandom.h"
#include "engine/modulation/StepEnvelope.h"

namespace source_kinds_bench
{

using namespace qel;

constexpr std::size_t numVoices = 64;
constexpr std::uint32_t blockSize = 512;
constexpr float sampleRate = 48000.0f;

/** 64 held voices of one source, each with its state (or the shared one) and value buffer. */
struct VoiceSet
{
    // Prepares the source, then starts one note per voice and records the state that the voice
    // will render. The source is held by reference and has to outlive the set; Run's callers keep
    // it as a local around the call.
    explicit VoiceSet(ControlSignalSource& s) : source(s)
    {
        source.Prepare(blockSize, sampleRate);
        context.SetSampleRate(sampleRate);
        for (std::size_t v = 0; v < numVoices; ++v)
        {
            auto& voice = *voices.emplace_back(std::make_unique<VoiceContext>());
            RenderEvent note{};
            note.type = EventType::NoteOn;
            // Keys 36 to 99, a different one for each voice.
            note.data1 = static_cast<std::int32_t>(36 + v);
            note.data2 = 100;
            note.vol = 1.0f;
            // Note, current note and unison position are all in place before TriggerVoice, so a
            // source may read any of them as it starts.
            voice.SetTriggerEvent(note);
            voice.SetCurrentNoteEvent(note);
            // Positions cycle through 0 to 3 in groups of four: voice 6 is number 2 of 4.
            voice.SetUnison(static_cast<std::int32_t>(v % 4), 4);
            context.SetVoiceContext(&voice);
            source.TriggerVoice(context, note, 0);
            // GetStateFor lets one path serve both kinds of source. For a shared source all 64
            // entries of states point to the same object.
            auto* state = static_cast<ControlSignalSourceState*>(source.GetStateFor(context));
            // Each buffer holds 512 / 32 + 2 = 18 floats. A shared state has this pointer
            // overwritten on each pass and ends up with the last voice's buffer, which all 64
            // render calls then write to.
            state->values = values.emplace_back(std::make_unique<std::array<float, blockSize / 32 + 2>>())->data();
            states.push_back(state);
        }
        context.SetVoiceContext(nullptr);
    }

    // One call is one iteration: a block for each voice, with that voice current during its
    // computation, then a single BeginBlock for the whole set.
    void Render()
    {
        for (std::size_t v = 0; v < numVoices; ++v)
        {
            context.SetVoiceContext(voices[v].get());
            source.ComputeSignal(context, *states[v], blockSize, true);
            benchmark::DoNotOptimize(states[v]->values[0]);
        }
        context.SetVoiceContext(nullptr);
        context.BeginBlock(blockSize);
    }

    ControlSignalSource& source;
    RenderContext context;
    std::vector<std::unique_ptr<VoiceContext>> voices;
    std::vector<ControlSignalSourceState*> states;
    std::vector<std::unique_ptr<std::array<float, blockSize / 32 + 2>>> values;
};

// Wraps a benchmark body: builds the voices, lets setUp adjust them, then times Render alone.
// setUp runs once, after the voices have been triggered, so what it writes to their states is not
// undone by the trigger. The default is an empty function, which tests false and is skipped.
void Run(benchmark::State& bench, ControlSignalSource& source, const std::function<void(VoiceSet&)>& setUp = {})
{
    VoiceSet set(source);
    if (setUp)
        setUp(set);
    for (auto _ : bench)
        set.Render();
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * numVoices));
    // A rate counts items per second, and inverting it gives the time per item: 1,000 iterations
    // in 6.4 ms are 64,000 voice blocks, so 100 ns each.
    bench.counters["ns_per_voice_block"] = benchmark::Counter(
        static_cast<double>(bench.iterations() * numVoices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sets no waveform, so it measures whatever LFO starts with.
void LfoSine(benchmark::State& s)
{
    LFO lfo("L");
    Run(s, lfo);
}
void LfoSampleHold(benchmark::State& s)
{
    LFO lfo("L");
    // A setting of the source itself, made before Run so that it is there when the voices are
    // triggered.
    lfo.SetWaveform(LFO::randomSampleHold);
    Run(s, lfo);
}
void LfoLorenzSmoothed(benchmark::State& s)
{
    LFO lfo("L");
    lfo.SetWaveform(LFO::chaosLorenz);
    Run(s, lfo, [](VoiceSet& set) {
        // Smoothing lives in each voice's state, so it is written per voice after the trigger
        // rather than on the source.
        for (auto* st : set.states)
            static_cast<LFOState*>(st)->smooth = 0.05f;
    });
}
void ParametricLfo(benchmark::State& s)
{
    ParametricLFO lfo("P");
    Run(s, lfo);
}
void MultiLfoSineSquare(benchmark::State& s)
{
    MultiLFO lfo("M");
    Run(s, lfo, [](VoiceSet& set) {
        // Both depths are raised so that the two waveforms contribute to the same render call.
        for (auto* st : set.states)
        {
            static_cast<MultiLFOState*>(st)->sineDepth = 1.0f;
            static_cast<MultiLFOState*>(st)->squareDepth = 1.0f;
        }
    });
}
void MultiLfoNoiseSmoothed(benchmark::State& s)
{
    MultiLFO lfo("M");
    Run(s, lfo, [](VoiceSet& set) {
        // Raises the noise depth alone; the other depths keep the values the trigger left.
        for (auto* st : set.states)
        {
            static_cast<MultiLFOState*>(st)->noiseDepth = 1.0f;
            static_cast<MultiLFOState*>(st)->freq = 20.0f;
            static_cast<MultiLFOState*>(st)->smooth = 0.05f;
        }
    });
}
void DrunkWalk(benchmark::State& s)
{
    Drunk drunk("D");
    Run(s, drunk);
}
void SmoothRandom(benchmark::State& s)
{
    StdRandom random("S");
    Run(s, random);
}
void AnalogAdsrAttack(benchmark::State& s)
{
    AnalogADSR adsr("A");
    // Written to the template, not to a voice, and therefore before Run: the voices are triggered
    // inside it.
    static_cast<AnalogADSR::State&>(*adsr.GetTemplateState()).attackTime = 1000.0f; // stays in the attack
    Run(s, adsr);
}
void AttackDecay(benchmark::State& s)
{
    AttackDecayEnv envelope("AD");
    Run(s, envelope, [](VoiceSet& set) {
        for (auto* st : set.states)
            static_cast<AttackDecayEnv::State*>(st)->decayFactor = 1.0f; // never finishes
    });
}
void StepEnvelopeSpline(benchmark::State& s)
{
    StepEnvelope steps("S");
    // Both modes belong to the source and are set before the trigger, while the smoothing below is
    // per voice and follows it.
    steps.SetTriggerMode(1);
    steps.SetInterpolationMode(1);
    Run(s, steps, [](VoiceSet& set) {
        for (auto* st : set.states)
            static_cast<StepEnvelopeState*>(st)->smooth = 0.01f;
    });
}
void MacroGliding(benchmark::State& s)
{
    ConstantModulation macro("M");
    Run(s, macro, [](VoiceSet& set) {
        // The macro has one state for all voices, so a single write is enough and no loop over the
        // set is needed.
        auto& state = static_cast<ConstantModulationState&>(*set.source.GetSharedState());
        state.jumpPending = false;
        state.target = 1.0f;
        state.current = 0.0f;
    });
}
void ScriptRamp(benchmark::State& s)
{
    ScriptEventModulation script("SM");
    Run(s, script, [](VoiceSet& set) {
        // Reaches into the state to start the ramp directly, without sending a script event.
        for (auto* st : set.states)
            static_cast<ScriptEventModulationState*>(st)->ramp.SetTarget(1 << 30, 1.0f);
    });
}
void PortamentoGlide(benchmark::State& s)
{
    Portamento glide("Portamento", 1000.0f, 0.3f);
    // The lambda holds glide by reference, which is sound because Run calls it and returns while
    // glide is still in scope.
    Run(s, glide, [&glide](VoiceSet& set) {
        for (auto& voice : set.voices)
        {
            // StartGlide takes its voice from the context, so each voice is made current first.
            set.context.SetVoiceContext(voice.get());
            // A copy, so lowering the key leaves the voice's own trigger note as it was. The voice
            // on key 36 glides from 29, the one on 99 from 92.
            RenderEvent from = voice->GetTriggerEvent();
            from.data1 -= 7;
            glide.StartGlide(set.context, from);
        }
        set.context.SetVoiceContext(nullptr);
    });
}
void UnisonPerNote(benchmark::State& s)
{
    // Relies on the unison positions that VoiceSet gives its voices; without them there would be
    // nothing to tell the four apart.
    UnisonModulation unison(true);
    Run(s, unison);
}

// No arguments are registered: voice count and block size are the constants above, so the results
// of all sources compare directly.
BENCHMARK(LfoSine);
BENCHMARK(LfoSampleHold);
BENCHMARK(LfoLorenzSmoothed);
BENCHMARK(ParametricLfo);
BENCHMARK(MultiLfoSineSquare);
BENCHMARK(MultiLfoNoiseSmoothed);
BENCHMARK(DrunkWalk);
BENCHMARK(SmoothRandom);
BENCHMARK(AnalogAdsrAttack);
BENCHMARK(AttackDecay);
BENCHMARK(StepEnvelopeSpline);
BENCHMARK(MacroGliding);
BENCHMARK(ScriptRamp);
BENCHMARK(PortamentoGlide);
BENCHMARK(UnisonPerNote);

} // namespace source_kinds_bench
