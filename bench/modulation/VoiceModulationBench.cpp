// Voice modulation through the synth tree: 256 held voices of one keygroup, each shaped by two
// envelopes ("Amp. Env" on Gain, "Mod Env" on Pan) and two controller sources ("@MIDI CC 1" on
// Gain, "@PitchBend" on Pan), rendered through Synth, Part, Program and Layer. The same tree
// without any route is the baseline, so the difference is what the routes and sources cost.
// A DC oscillator stands in for the sample player, so oscillator work does not hide the figures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/element/ConnectionRequest.h"
#include "engine/modulation/AHD.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "tests/synth/KeygroupStandIn.h"
#include "tests/synth/OscillatorStandIn.h"

namespace
{

using namespace qel;
using namespace qel::test;

constexpr float sampleRate = 48000.0f;
constexpr std::uint32_t maxBlock = 512;
constexpr int numVoices = 256;

enum class Routes
{
    None,
    TwoEnvelopesTwoControllers,
};

enum class Stage
{
    Moving, // every envelope is inside a long curved segment
    Held,   // every envelope holds its sustain level or has finished its one shot
};

ConnectionRequest Route(std::uint32_t parameterId, const char* source, float ratio)
{
    ConnectionRequest request;
    request.parameterId = parameterId;
    request.sourcePath = source;
    request.ratio = ratio;
    return request;
}

struct VoiceTree
{
    VoiceTree(Routes routes, Stage stage)
    {
        InstallModulationSources();

        synth = std::make_shared<Synth>();
        auto part = std::make_shared<Part>(0, 0, false);
        auto program = std::make_shared<Program>();
        auto layerPointer = std::make_shared<Layer>(String());
        layer = layerPointer.get();
        auto keygroup = std::make_shared<Keygroup>();
        keygroup->AddOscillator(std::make_shared<OscillatorStandIn>(String(), 0.25f));

        if (routes == Routes::TwoEnvelopesTwoControllers)
        {
            const bool moving = stage == Stage::Moving;
            auto amp = DAHDSR::CreateWithLegacyDefaults("Amp. Env");
            const auto& ids = DAHDSR::GetParameterIds();
            amp->SetFloatParameter(ids.attackTime, moving ? 10.0f : 0.001f);
            amp->SetFloatParameter(ids.decayTime, moving ? 20.0f : 0.001f);
            amp->SetFloatParameter(ids.sustainLevel, 0.7f);

            auto mod = std::make_shared<AHD>("Mod Env");
            mod->SetFloatParameter(mod->GetParameterIdByName("AttackTime"), moving ? 10.0f : 0.001f);
            mod->SetFloatParameter(mod->GetParameterIdByName("DecayTime"), moving ? 20.0f : 0.001f);
            mod->SetFloatParameter(mod->GetParameterIdByName("HoldTime"), moving ? 1.0f : 0.001f);

            keygroup->AddControlSignalSource(amp);
            keygroup->AddControlSignalSource(mod);

            const auto& synthIds = BasicSynthElement::GetParameterIds();
            keygroup->AddParameterConnection(Route(synthIds.gain, "Amp. Env", 1.0f), false);
            keygroup->AddParameterConnection(Route(synthIds.gain, "@MIDI CC 1", 0.5f), false);
            keygroup->AddParameterConnection(Route(synthIds.pan, "Mod Env", 0.5f), false);
            keygroup->AddParameterConnection(Route(synthIds.pan, "@PitchBend", 0.25f), false);
        }

        layerPointer->AddKeygroup(keygroup);
        program->AddLayer(layerPointer);
        part->SetProgram(program);
        synth->AddPart(part);
        layer->SetVoiceLimit(numVoices);
        harness = std::make_unique<NodeHarness>(synth, sampleRate, maxBlock);

        // The layer takes a bounded number of events a block: start the voices over several.
        for (int first = 0; first < numVoices; first += 64)
        {
            std::vector<RenderEvent> notes;
            for (int v = first; v < std::min(numVoices, first + 64); ++v)
                notes.push_back(NoteOn(v % 128, 40 + v % 80));
            harness->Render(notes, 64);
        }
        if (stage == Stage::Held)
            for (int block = 0; block < 8; ++block)
                harness->Render({}, maxBlock);
    }

    /** One block with a wheel and a bend change at its start, so both controller sources move. */
    void RenderBlock(std::uint32_t numFrames)
    {
        events[0] = Controller(1, wheel);
        events[1] = RenderEvent{};
        events[1].type = EventType::PitchBend;
        events[1].data1 = 0;
        events[1].data2 = 64 + wheel / 4;
        wheel = (wheel + 5) % 128;
        harness->Render(events, numFrames);
    }

    std::shared_ptr<Synth> synth;
    Layer* layer = nullptr;
    std::unique_ptr<NodeHarness> harness;
    std::vector<RenderEvent> events = std::vector<RenderEvent>(2);
    int wheel = 0;
};

void RunTree(benchmark::State& state, Routes routes, Stage stage)
{
    const auto numFrames = static_cast<std::uint32_t>(state.range(0));
    VoiceTree tree(routes, stage);
    if (tree.layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(numVoices))
    {
        state.SkipWithError("not every voice started");
        return;
    }

    for (auto _ : state)
        tree.RenderBlock(numFrames);

    if (tree.layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(numVoices))
        state.SkipWithError("voices ended while rendering");

    state.SetItemsProcessed(state.iterations() * numVoices);
    state.SetLabel("items = voice blocks");
    // How many times faster than real time the 256 voices render on one core.
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * numFrames / sampleRate,
                                                    benchmark::Counter::kIsRate);
}

void BM_VoicesWithoutModulation(benchmark::State& state)
{
    RunTree(state, Routes::None, Stage::Moving);
}

void BM_VoicesModulatedMoving(benchmark::State& state)
{
    RunTree(state, Routes::TwoEnvelopesTwoControllers, Stage::Moving);
}

void BM_VoicesModulatedHeld(benchmark::State& state)
{
    RunTree(state, Routes::TwoEnvelopesTwoControllers, Stage::Held);
}

BENCHMARK(BM_VoicesWithoutModulation)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoicesModulatedMoving)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoicesModulatedHeld)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace
