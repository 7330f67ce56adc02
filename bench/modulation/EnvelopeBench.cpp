// Envelopes of a full voice load: 256 voices, each with a DAHDSR and an AHD, plus a pitch-bend
// and a controller source shared by all voices, rendered block by block as a keygroup would.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/AHD.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/MidiEventModulation.h"

namespace
{

using namespace qel;

constexpr float sampleRate = 48000.0f;
// Upper limit for the frame count given to RenderBlock, because the value rows are sized from it;
// the largest argument registered below is 512 too.
constexpr std::uint32_t maxBlock = 512;

enum class Stage
{
    Moving, // every envelope is inside a long curved segment
    Held,   // every envelope holds its sustain level or has finished
};

// The constructor builds four sources and triggers both envelopes on each voice; RenderBlock then
// computes the two shared sources once and the envelopes voice by voice. One context serves all of
// them, so its current voice has to be set before any per-voice call and cleared afterwards.
struct VoiceLoad
{
    VoiceLoad(int numVoices, Stage stage)
    {
        amp = std::make_shared<DAHDSR>("Amp");
        mod = std::make_shared<AHD>("Mod");
        const auto& ids = DAHDSR::GetParameterIds();
        const bool moving = stage == Stage::Moving;
        amp->SetFloatParameter(ids.attackTime, moving ? 10.0f : 0.001f);
        amp->SetFloatParameter(ids.attackCurve, 0.5f);
        amp->SetFloatParameter(ids.sustainLevel, 0.7f);
        mod->SetFloatParameter(mod->GetParameterIdByName("HoldTime"), moving ? 10.0f : 0.0f);
        mod->SetFloatParameter(mod->GetParameterIdByName("DecayTime"), moving ? 20.0f : 0.001f);
        amp->Prepare(maxBlock, sampleRate);
        mod->Prepare(maxBlock, sampleRate);

        // The loop runs over the addresses of the two members, so assigning through the pointer
        // fills bend and wheel themselves.
        for (auto* source : {&bend, &wheel})
        {
            *source = source == &bend ? MidiEventModulation::CreateFromName("@PitchBend")
                                      : MidiEventModulation::CreateFromName("@MIDI CC 1");
            (*source)->Prepare(maxBlock, sampleRate);
        }

        context.SetSampleRate(sampleRate);
        // One row per value stream: 256 voices give 256 * 2 + 2 = 514 rows of 512 / 32 + 2 = 18
        // floats. The rows are not resized later, so pointers into them stay valid.
        values.resize(static_cast<std::size_t>(numVoices) * 2 + 2, std::vector<float>(maxBlock / 32 + 2));

        for (int v = 0; v < numVoices; ++v)
        {
            // Held by pointer so that the voice keeps its address while the vector grows.
            auto voice = std::make_unique<VoiceContext>();
            RenderEvent note{};
            note.type = EventType::NoteOn;
            // Keys run from 36 to 95 and wrap after 60 voices, data2 from 40 to 119 after 80:
            // voice 70 gets 46 and 110.
            note.data1 = 36 + v % 60;
            note.data2 = 40 + v % 80;
            note.vol = 1.0f;
            voice->SetTriggerEvent(note);
            // TriggerVoice is given no voice, so it has to find this one through the context.
            context.SetVoiceContext(voice.get());
            amp->TriggerVoice(context, note, 0);
            mod->TriggerVoice(context, note, 0);
            voices.push_back(std::move(voice));
        }
        context.SetVoiceContext(nullptr);
        if (! moving)
            RenderBlock(maxBlock); // reach the sustain and the end
    }

    void RenderBlock(std::uint32_t numFrames)
    {
        // Rows are handed out in a fixed order: bend, wheel, then amp and mod of each voice. Voice
        // v uses rows 2 + 2v and 3 + 2v, so voice 255 ends at row 513, the last one.
        std::size_t slot = 0;
        for (auto* source : {bend.get(), wheel.get()})
        {
            auto& state = static_cast<ControlSignalSourceState&>(*source->GetSharedState());
            state.values = values[slot++].data();
            source->ComputeSignal(context, state, numFrames, true);
        }

        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            for (MultiPointEnvelope* envelope :
                 {static_cast<MultiPointEnvelope*>(amp.get()), static_cast<MultiPointEnvelope*>(mod.get())})
            {
                // The lookup result is dereferenced unchecked, which relies on the constructor
                // having triggered both envelopes on this voice.
                auto& state = static_cast<MultiPointEnvelopeState&>(*voice->FindElementState(*envelope));
                state.values = values[slot++].data();
                envelope->ComputeSignal(context, state, numFrames, true);
            }
        }
        context.SetVoiceContext(nullptr);
        context.BeginBlock(numFrames);
    }

    std::shared_ptr<DAHDSR> amp;
    std::shared_ptr<AHD> mod;
    std::shared_ptr<MidiEventModulation> bend;
    std::shared_ptr<MidiEventModulation> wheel;
    RenderContext context;
    std::vector<std::unique_ptr<VoiceContext>> voices;
    std::vector<std::vector<float>> values;
};

void RunLoad(benchmark::State& state, Stage stage)
{
    const auto numVoices = static_cast<int>(state.range(0));
    const auto numFrames = static_cast<std::uint32_t>(state.range(1));
    // Built outside the timed loop, so preparing, triggering and the settling block of the held
    // stage are not measured.
    VoiceLoad load(numVoices, stage);

    for (auto _ : state)
    {
        load.RenderBlock(numFrames);
        benchmark::DoNotOptimize(load.values.back().data());
    }

    // Counts the two envelopes of each voice, 512 items per iteration at 256 voices; the two
    // shared sources are timed but not counted.
    state.SetItemsProcessed(state.iterations() * numVoices * 2);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * numFrames, benchmark::Counter::kIsRate);
}

void BM_EnvelopesMoving(benchmark::State& state)
{
    RunLoad(state, Stage::Moving);
}

void BM_EnvelopesHeld(benchmark::State& state)
{
    RunLoad(state, Stage::Held);
}

// The arguments are the voice count, then the frames per block.
BENCHMARK(BM_EnvelopesMoving)->Args({256, 512})->Args({256, 64})->Args({256, 32})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvelopesHeld)->Args({256, 512})->Args({256, 64})->Unit(benchmark::kMicrosecond);

} // namespace
