// The loop slicer oscillator and its voices: tempo sync and song-position alignment, slice events,
// voices at different tempos on one sample, the element XML of its loop data, the audition
// switch and the audio thread's allocations, measured on the audio of a four-slice loop file.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "OscillatorBaseTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/RavoDadOscillator.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "foundation/DefaultOutputStream.h"
#include "support/AllocationCounter.h"
#include "vfs/Base64.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

namespace qel::test::slicer_oscillator
{

using LooperScooper::Loop;

constexpr float rate = 44100.0f;
constexpr std::uint32_t frames = 44100;        // one bar of 4/4 at 240 beats per minute
constexpr std::uint32_t sliceFrames = frames / 4;
constexpr std::uint32_t clickAt = 20;
constexpr float recordedTempo = 240.0f;

/** Voices of one oscillator on one bus, rendered one after another per block. */
class SlicerVoices
{
public:
    SlicerVoices(Oscillator& oscillator, std::size_t count) : osc(oscillator), voices(count), storage(frames)
    {
        pointer = storage.data();
        bus = std::make_unique<Bus>(ChannelSetType::Mono, 512, &pointer);
        osc.Prepare(512, rate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(rate);
        for (std::size_t i = 0; i < count; ++i)
            voices[i] = std::make_unique<VoiceContext>();
    }
    ~SlicerVoices() { osc.SetOutputBus(0, nullptr); }

    void Start(std::size_t i, const RenderEvent& note)
    {
        voices[i]->SetId(static_cast<std::int32_t>(i + 1));
        voices[i]->SetTriggerEvent(note);
        context.SetVoiceContext(voices[i].get());
        osc.StartVoice(context, note);
    }
    void Start(std::size_t i) { Start(i, Note()); }

    static RenderEvent Note(int slice = -1)
    {
        RenderEvent note;
        note.type = EventType::NoteOn;
        note.data1 = 60;
        note.data2 = 100;
        if (slice >= 0)
        {
            note.payloadKind = NotePayloadKind::Slice;
            note.slice = slice;
        }
        return note;
    }

    /** One block of voice i into the bus, nothing allocated. */
    void RenderInPlace(std::size_t i, std::uint32_t n)
    {
        context.SetVoiceContext(voices[i].get());
        bus->Allocate(n);
        osc.Render(context, n);
    }

    /** One block of voice i; its frames. */
    std::vector<float> Render(std::size_t i, std::uint32_t n)
    {
        RenderInPlace(i, n);
        return std::vector<float>(storage.begin(), storage.begin() + n);
    }

    /** frames of voice 0 in blocks of 64, the context moving on after each block. */
    std::vector<float> RenderVoice(std::uint32_t total)
    {
        std::vector<float> out;
        while (out.size() < total)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(64, total - out.size()));
            const std::vector<float> block = Render(0, n);
            out.insert(out.end(), block.begin(), block.end());
            context.BeginBlock(n);
        }
        return out;
    }

    [[nodiscard]] OscillatorState& State(std::size_t i) const
    {
        return *static_cast<OscillatorState*>(voices[i]->FindElementState(osc));
    }
    [[nodiscard]] RavoDadOscillatorState& SlicerState(std::size_t i) const
    {
        return static_cast<RavoDadOscillatorState&>(State(i));
    }

    RenderContext context;

private:
    Oscillator& osc;
    std::vector<std::unique_ptr<VoiceContext>> voices;
    std::vector<float> storage;
    float* pointer = nullptr;
    std::unique_ptr<Bus> bus;
};

std::vector<std::uint32_t> Clicks(const std::vector<float>& out)
{
    std::vector<std::uint32_t> at;
    for (std::uint32_t k = 0; k < out.size(); ++k)
        if (out[k] > 0.9f)
            at.push_back(k);
    return at;
}

class SlicerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallSampleReaderHooks();
        VFSHolder::GetInstance().MountNativeRoot();
    }

    SlicerTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-slicer-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~SlicerTest() override { folder.deleteRecursively(); }

    /** The four-slice loop (silence, a click at frame 20, silence to 100, then 0.25) with its slices,
        one bar of 4/4 and the render settings in its loop data; bars and beats may be changed. */
    Path WriteLoop(const char* name, std::uint32_t bars = 1) const
    {
        LooperScooper::SlicingSettings slicing;
        for (std::uint32_t s = 1; s < 4; ++s)
            slicing.markers.push_back({ 0, s * sliceFrames, s * sliceFrames, true, false, false, 0.75f });
        slicing.rangeEnd = frames;
        LooperScooper::TempoInfo tempo;
        tempo.bars = bars;
        tempo.tempo = recordedTempo;
        LooperScooper::RenderSettings render;
        render.automaticExtension = false;
        std::vector<std::uint8_t> blob;
        Loop::WriteLoopData(slicing, tempo, render, blob);

        SampleProperties properties;
        properties.SetChannelCount(1);
        properties.SetFrameCount(frames);
        properties.SetBitsPerSample(32);
        properties.SetFloatingPoint(true);
        properties.SetSampleRate(rate);
        properties.SetLoopData(blob);
        properties.SetLoopDataFirst(true);
        std::vector<float> values(frames, 0.0f);
        for (std::uint32_t s = 0; s < 4; ++s)
        {
            values[s * sliceFrames + clickAt] = 1.0f;
            for (std::uint32_t k = 100; k < sliceFrames; ++k)
                values[s * sliceFrames + k] = 0.25f;
        }
        juce::MemoryOutputStream memory;
        {
            DefaultOutputStream out(&memory, false);
            auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat, SampleWriter::Options::WithPlaybackData());
            EXPECT_TRUE(writer->WriteHeader(properties));
            EXPECT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
            EXPECT_TRUE(writer->Finish());
        }
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(memory.getData(), memory.getDataSize()));
        return Path(String(file.getFullPathName()));
    }

    /** A slicer on a fresh loop file, following the engine's tempo. */
    std::shared_ptr<RavoDadOscillator> Slicer(const char* name = "loop.wav", std::uint32_t bars = 1) const
    {
        auto slicer = std::make_shared<RavoDadOscillator>();
        EXPECT_TRUE(slicer->LoadSample(WriteLoop(name, bars)));
        EXPECT_NE(slicer->GetVoiceLoop(), nullptr);
        return slicer;
    }

    juce::File folder;
};

//==================================================================================================
// Voices

TEST_F(SlicerTest, PositionSyncStartsAtTheSongPositionsPlaceInTheBar)
{
    const auto slicer = Slicer();
    ASSERT_EQ(slicer->GetSyncMode(), RavoDadOscillator::syncPosition);
    SlicerVoices voices(*slicer, 1);
    voices.context.GetMusicalContext().tempo = recordedTempo;
    voices.context.GetMusicalContext().songPosition = 5.5; // 1.5 beats into the second bar
    voices.Start(0);
    const std::vector<float> first = voices.RenderVoice(8192);
    // 1.5 / 4 of the way in: the next slice (at 2 / 4) starts an eighth of the loop later.
    const std::vector<std::uint32_t> clicks = Clicks(first);
    ASSERT_FALSE(clicks.empty());
    EXPECT_NEAR(static_cast<double>(clicks[0]), frames / 8.0 + clickAt, 1.0);

    // A transport jump back to the bar's start re-aligns at the next block.
    voices.context.GetMusicalContext().songPosition = 0.0;
    voices.context.GetMusicalContext().positionChanged = true;
    const std::vector<float> jumped = voices.Render(0, 64);
    EXPECT_EQ(Clicks(jumped), (std::vector<std::uint32_t>{ clickAt }));
}

TEST_F(SlicerTest, PositionSyncOfALoopWithoutBeatsLeavesThePositionAlone)
{
    const auto slicer = Slicer("nobeats.wav", 0);
    SlicerVoices voices(*slicer, 1);
    voices.context.GetMusicalContext().songPosition = 5.5;
    voices.Start(0);
    const std::vector<float> out = voices.RenderVoice(2048);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(Clicks(out), (std::vector<std::uint32_t>{ clickAt })) << "played from its start";
}

TEST_F(SlicerTest, SliceEventsPlayOneSliceAndFinish)
{
    const auto slicer = Slicer();
    slicer->SetSyncMode(RavoDadOscillator::syncOff);
    slicer->SetTempo(recordedTempo);
    struct Case
    {
        int slice;
        std::size_t clicks;
        bool finishes;
    };
    for (const Case c : { Case{ 2, 1, true }, Case{ 8, 4, false }, Case{ 3, 1, true } })
    {
        SlicerVoices voices(*slicer, 1);
        voices.Start(0, SlicerVoices::Note(c.slice));
        const std::vector<float> out = voices.RenderVoice(frames);
        EXPECT_EQ(Clicks(out).size(), c.clicks) << "slice " << c.slice;
        EXPECT_EQ(voices.State(0).finished, c.finishes) << "slice " << c.slice;
    }
}

TEST_F(SlicerTest, SliceStartPastTheTableStartsAtTheLastSlice)
{
    const auto slicer = Slicer();
    slicer->SetSyncMode(RavoDadOscillator::syncOff);
    slicer->SetTempo(recordedTempo);
    auto& shared = *static_cast<RavoDadOscillatorState*>(slicer->GetSharedState());
    shared.sliceStart = 99;
    SlicerVoices voices(*slicer, 1);
    voices.Start(0);
    const std::vector<float> out = voices.RenderVoice(2 * sliceFrames);
    EXPECT_EQ(Clicks(out), (std::vector<std::uint32_t>{ clickAt, sliceFrames + clickAt }))
        << "slice 3, then slice 0 of the next pass";
    shared.sliceStart = 0;
}

TEST_F(SlicerTest, KeyAndTuningTransposeTheSlicesNotTheirSlots)
{
    const auto slicer = Slicer();
    slicer->SetSyncMode(RavoDadOscillator::syncOff);
    slicer->SetTempo(recordedTempo);
    slicer->SetBaseNote(60);
    struct Case
    {
        int key;
        float tuning;
        std::uint32_t click; // the slice's click at frame 20, read faster
    };
    for (const Case c : { Case{ 60, 440.0f, 20 }, Case{ 72, 440.0f, 10 }, Case{ 48, 440.0f, 40 }, Case{ 60, 880.0f, 10 } })
    {
        SlicerVoices voices(*slicer, 1);
        voices.context.SetTuningReference(c.tuning);
        RenderEvent note = SlicerVoices::Note();
        note.data1 = c.key;
        voices.Start(0, note);
        const std::vector<std::uint32_t> clicks = Clicks(voices.RenderVoice(sliceFrames + 64));
        ASSERT_EQ(clicks.size(), 2u) << c.key;
        EXPECT_EQ(clicks[0], c.click) << c.key << " at " << c.tuning;
        EXPECT_EQ(clicks[1], sliceFrames + c.click) << "the next slot is where the tempo puts it";
    }
}

TEST_F(SlicerTest, VoicesAtOtherMultipliersKeepTheirOwnTiming)
{
    const auto slicer = Slicer();
    SlicerVoices voices(*slicer, 2);
    voices.context.GetMusicalContext().tempo = recordedTempo;
    voices.Start(0);
    voices.Start(1);
    voices.SlicerState(1).tempoMultiplicator = 2.0f;
    std::vector<float> normal, doubled;
    for (std::uint32_t done = 0; done < frames; done += 64)
    {
        const auto n = std::min(64u, frames - done);
        const std::vector<float> a = voices.Render(0, n);
        const std::vector<float> b = voices.Render(1, n);
        normal.insert(normal.end(), a.begin(), a.end());
        doubled.insert(doubled.end(), b.begin(), b.end());
        voices.context.BeginBlock(n);
    }
    EXPECT_EQ(Clicks(normal).size(), 4u);
    EXPECT_EQ(Clicks(doubled).size(), 8u);
    const std::vector<std::uint32_t> fast = Clicks(doubled);
    ASSERT_GE(fast.size(), 2u);
    EXPECT_NEAR(static_cast<double>(fast[1] - fast[0]), sliceFrames / 2.0, 1.0);
}

TEST_F(SlicerTest, VoiceWithoutALoopIsSilentAndFinishesAtOnce)
{
    RavoDadOscillator slicer;
    SlicerVoices voices(slicer, 1);
    voices.Start(0);
    const std::vector<float> out = voices.Render(0, 64);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(voices.State(0).finished);
}

TEST_F(SlicerTest, SixtyFourVoicesAtMixedTempos)
{
    const auto slicer = Slicer();
    slicer->SetEnableEnvelope(true);
    slicer->SetAttack(5.0f);
    SlicerVoices voices(*slicer, 64);
    voices.context.GetMusicalContext().tempo = 120.0f;
    const RenderEvent note = SlicerVoices::Note();
    const ScopedAllocationCounter counter; // note-ons included: the renderers live in the voice states
    for (std::size_t i = 0; i < 64; ++i)
    {
        voices.Start(i, note);
        voices.SlicerState(i).tempoMultiplicator = 0.25f + 0.06f * static_cast<float>(i);
    }
    for (int block = 0; block < 200; ++block)
    {
        if (block == 100)
        {
            voices.context.GetMusicalContext().tempo = 97.0f; // every voice retimes
            voices.context.GetMusicalContext().positionChanged = true;
        }
        for (std::size_t i = 0; i < 64; ++i)
        {
            voices.RenderInPlace(i, 32);
        }
        voices.context.GetMusicalContext().positionChanged = false;
        voices.context.BeginBlock(32);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
}

//==================================================================================================
// Element XML

std::string LoopDataText(const tinyxml2::XMLElement& xml)
{
    const tinyxml2::XMLElement* data = xml.FirstChildElement("LoopData");
    return data != nullptr && data->GetText() != nullptr ? data->GetText() : std::string();
}

const tinyxml2::XMLElement& Saved(RavoDadOscillator& slicer, tinyxml2::XMLDocument& document)
{
    ElementSaveContext context;
    slicer.SaveToXml(document, context);
    return *document.FirstChildElement("RavoDadOscillator");
}

TEST_F(SlicerTest, LoopDataIsWrittenOnlyWhenItDiffersFromTheFile)
{
    const auto slicer = Slicer();
    {
        tinyxml2::XMLDocument document;
        const tinyxml2::XMLElement& xml = Saved(*slicer, document);
        EXPECT_EQ(xml.FirstChildElement("LoopData"), nullptr);
        EXPECT_STREQ(xml.Attribute("UseSimpleTempoHeuristic"), "1");
    }
    slicer->SetDecay(0.75f);
    tinyxml2::XMLDocument document;
    const std::string text = LoopDataText(Saved(*slicer, document));
    ASSERT_FALSE(text.empty());
    std::vector<std::uint8_t> bytes;
    Base64Decode(String(text.c_str()), bytes);
    LooperScooper::SlicingSettings slicing;
    LooperScooper::TempoInfo tempo;
    LooperScooper::RenderSettings render;
    ASSERT_TRUE(Loop::ReadLoopData(bytes, slicing, tempo, render));
    EXPECT_FLOAT_EQ(render.decay, 0.75f);
    EXPECT_EQ(slicing.markers.size(), 3u);

    // Read back into a slicer on another copy of the file: the loop data wins over the file's.
    RavoDadOscillator loaded;
    ElementLoadContext load;
    ASSERT_TRUE(loaded.LoadFromXml(*document.FirstChildElement("RavoDadOscillator"), load,
                                   ElementLoadContext::currentLayout));
    EXPECT_FLOAT_EQ(loaded.GetDecay(), 0.75f);
    EXPECT_TRUE(loaded.GetUseSimpleTempoHeuristic());
}

TEST_F(SlicerTest, MissingSampleKeepsTheStoredLoopDataText)
{
    const char* text = "WUNsAQIAAABSAAAAAAAAPwEBAQAAAAAAAAAAAAAAAAABAAAAAAAAAAQAAAAEAAAAAABwQwAAAAAAAAAAAAAAPwAAAAAAAACAPwAAAD8BAAAAAAAAAAAAAAAAAA==";
    tinyxml2::XMLDocument source;
    const std::string missing = folder.getChildFile("gone.wav").getFullPathName().toStdString();
    source.Parse(("<RavoDadOscillator SamplePath=\"" + missing + "\"><LoopData><![CDATA[" + text +
                  "]]></LoopData></RavoDadOscillator>")
                     .c_str());
    RavoDadOscillator slicer;
    ElementLoadContext load;
    (void)slicer.LoadFromXml(*source.RootElement(), load, ElementLoadContext::currentLayout);
    EXPECT_FALSE(slicer.CanPlay());
    EXPECT_FALSE(slicer.GetUseSimpleTempoHeuristic()) << "read without the attribute";
    tinyxml2::XMLDocument document;
    EXPECT_EQ(LoopDataText(Saved(slicer, document)), text);
}

TEST_F(SlicerTest, CollectingWritesTheSampleWithTheSlicersAnalysis)
{
    const juce::File copies = folder.getChildFile("collected");
    ASSERT_TRUE(copies.createDirectory());
    {
        const auto slicer = Slicer("kept.wav");
        slicer->SetDecay(0.75f);
        ElementSaveContext save;
        save.copyFiles = true;
        save.copyFolder = Path(String(copies.getFullPathName()));
        tinyxml2::XMLDocument document;
        slicer->SaveToXml(document, save);
        EXPECT_EQ(slicer->GetSamplePath().GetParent(), save.copyFolder);
    } // the slicer and its loop go: the copy is read afresh

    // The copy alone, without the document's loop data, carries the changed analysis.
    RavoDadOscillator fromCopy;
    ASSERT_TRUE(fromCopy.LoadSample(Path(String(copies.getChildFile("kept.wav").getFullPathName()))));
    ASSERT_NE(fromCopy.GetLoop(), nullptr);
    EXPECT_FLOAT_EQ(fromCopy.GetLoop()->GetRenderSettings().decay, 0.75f);
}

TEST_F(SlicerTest, SlicersOnOneSampleShareOneLoop)
{
    const auto first = Slicer("shared.wav");
    RavoDadOscillator second;
    ASSERT_TRUE(second.LoadSample(first->GetSamplePath()));
    ASSERT_EQ(first->GetLoop(), second.GetLoop());
    first->SetDecay(1.25f);
    EXPECT_FLOAT_EQ(second.GetLoop()->GetRenderSettings().decay, 1.25f);
    first->SetAttack(250.0f);
    EXPECT_FLOAT_EQ(second.GetLoop()->GetRenderSettings().attack, 0.25f);
}

//==================================================================================================
// Parameters and audition

TEST_F(SlicerTest, GenericIdsAndDefaults)
{
    ElementFactory factory;
    RegisterSampleOscillatorTypes(factory);
    const std::shared_ptr<Element> created = factory.Create("RavoDadOscillator");
    ASSERT_NE(dynamic_cast<RavoDadOscillator*>(created.get()), nullptr);
    EXPECT_EQ(static_cast<RavoDadOscillator&>(*created).GetDisplayName(), String("Slice"));

    RavoDadOscillator slicer;
    const auto& ids = RavoDadOscillator::ParameterIds::Get();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(slicer.MapParameterId(base), ids.syncMode);
    EXPECT_EQ(slicer.MapParameterId(base + 13), ids.autoPlay);
    EXPECT_EQ(slicer.MapParameterId(base + 14), base + 14);
    EXPECT_EQ(slicer.GetTempo(), 0.0f);
    EXPECT_EQ(slicer.GetSustain(), 1.0f);
    EXPECT_FALSE(slicer.CanPlay());
    EXPECT_EQ(RavoDadOscillator::SyncModeText(1), String("tempo"));

    // Outside a layer the audition switch only stores its flag.
    slicer.SetPlaying(true);
    EXPECT_TRUE(slicer.GetPlayingFlag());
    slicer.SetPlaying(false);
    EXPECT_FALSE(slicer.GetPlayingFlag());
}

TEST_F(SlicerTest, AuditionSendsItsNotesIntoTheLayer)
{
    auto layer = std::make_shared<Layer>(String("Layer"));
    auto keygroup = std::make_shared<Keygroup>(String("Keygroup"));
    layer->AddKeygroup(keygroup);
    auto slicer = std::make_shared<RavoDadOscillator>();
    keygroup->AddOscillator(slicer);
    slicer->SetBaseNote(48);

    slicer->SetPlaying(true);
    slicer->SetBaseNote(50);
    slicer->SetPlaying(true);  // a note-off of the note playing, then the new one
    slicer->SetPlaying(false);
    slicer->SetPlaying(false); // a note-off also when already off

    struct Sent
    {
        EventType type;
        int note, velocity;
    };
    const Sent expected[] = { { EventType::NoteOn, 48, 127 },
                              { EventType::NoteOff, 48, 0 },
                              { EventType::NoteOn, 50, 127 },
                              { EventType::NoteOff, 50, 0 },
                              { EventType::NoteOff, 50, 0 } };
    // The test stands in for the layer's block, the ring's only consumer.
    auto& ring = const_cast<PendingEventRing&>(layer->GetPendingEvents());
    for (const Sent& e : expected)
    {
        RenderEvent event;
        ASSERT_TRUE(ring.Pop(event));
        EXPECT_EQ(event.type, e.type);
        EXPECT_EQ(event.data1, e.note);
        EXPECT_EQ(event.data2, e.velocity);
        EXPECT_EQ(event.vol, 1.0f);
        EXPECT_EQ(event.channel, -1);
    }
    RenderEvent extra;
    EXPECT_FALSE(ring.Pop(extra));
}

} // namespace qel::test::slicer_oscillator
