// The Stretch oscillator: tempo and start rules, legato, analysis settings and stored analyses,
// voices in a keygroup, and output length and pitch against the host tempo.

#include "SamplePlayerTestSupport.h"

#include "dsp/stretch/StretchRecord.h"
#include "engine/oscillators/sample/OmegaOscillator.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/sample/SampleRef.h"
#include "support/AllocationCounter.h"
#include "tests/synth/KeygroupTestSupport.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <numbers>
#include <thread>

#include <tinyxml2.h>

namespace qel
{
namespace
{

using test::KeygroupInLayer;
using test::NoteOff;
using test::NoteOn;
using test::VoiceHarness;

// A 220 Hz sine of amplitude 0.5, computed for a rate of 44100. The second argument is ignored, so
// the value depends on the frame alone. Tests that count cycles need the file and the output at
// 44100, or the 220 no longer holds.
float OmegaTone(std::uint32_t frame, std::uint32_t)
{
    return 0.5f * float(std::sin(2.0 * std::numbers::pi * 220.0 * frame / 44100.0));
}

class OmegaOscillatorFixture : public test::SamplePlayerFixture
{
protected:
    static OmegaOscillatorState& State(const VoiceHarness& harness)
    {
        return *static_cast<OmegaOscillatorState*>(harness.GetVoiceState());
    }

    /** Renders the harness's voice in blocks of 64 until it finishes; channel 0. */
    static std::vector<float> RenderUntilFinished(OmegaOscillator& osc, VoiceHarness& harness, std::size_t limit)
    {
        // The block in which the voice finishes is kept whole, so the length is a multiple of 64
        // and can end in silence. The limit keeps a voice that doesn't finish from looping
        // forever: 200000 is 3125 blocks.
        std::vector<float> out;
        while (out.size() < limit)
        {
            harness.Render(64);
            out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + 64);
            if (osc.IsVoiceFinished(*harness.GetVoiceState()))
                break;
        }
        return out;
    }

    // One past the last sample louder than 0.001, or 0 for silence. Searching for the last loud
    // sample lets the zero crossings inside the tone pass while the silent tail of the final block
    // is dropped.
    static std::size_t SoundingLength(const std::vector<float>& out)
    {
        std::size_t last = 0;
        for (std::size_t k = 0; k < out.size(); ++k)
            if (std::abs(out[k]) > 1e-3f)
                last = k + 1;
        return last;
    }
};

TEST(OmegaOscillatorRules, StretchFromTempoAndFactors)
{
    struct Case
    {
        bool synced;
        float tempo, host, factor, fine, stretch;
    };
    // Synced, the stretch is the sample tempo over the host tempo, 100 / 120 = 0.8333, and a
    // sample tempo of 0 gives 1 at whatever host tempo. Unsynced, both tempos are left out and the
    // factor is a speed: 2 gives 0.5. The last case joins a factor of 0.25 with a negative fine
    // value to reach 8, which the engine check below uses.
    for (const Case c : {Case{true, 100.0f, 120.0f, 1.0f, 0.0f, 0.8333333f}, Case{true, 0.0f, 120.0f, 1.0f, 0.0f, 1.0f},
                         Case{true, 0.0f, 97.0f, 1.0f, 0.0f, 1.0f}, Case{false, 100.0f, 120.0f, 2.0f, 0.0f, 0.5f},
                         Case{true, 60.0f, 120.0f, 1.0f, 0.0f, 0.5f}, Case{false, 0.0f, 120.0f, 0.25f, -0.5f, 8.0f}})
        EXPECT_NEAR(OmegaOscillator::ComputeStretch(c.synced, c.tempo, c.host, c.factor, c.fine), c.stretch, 1e-5)
            << c.tempo << " at " << c.host;

    // The engine holds a stretch of 8 at 4.
    vARuzur::OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    vARuzur::StretchVoice voice;
    engine.SetStretch(&voice, OmegaOscillator::ComputeStretch(false, 0.0f, 120.0f, 0.25f, -0.5f));
    EXPECT_EQ(engine.GetStretch(&voice), 4.0f);

    // The start is a fraction of the range between the two frames plus an offset in milliseconds:
    // 0.5 of 44100 is 22050, and 100 ms at 44100 Hz adds 4410, giving 26460. The second call shows
    // that the second argument is an end and not a length: 1000 + 0.25 * (3000 - 1000) = 1500.
    EXPECT_EQ(OmegaOscillator::ComputeStartFrame(0, 44100, 0.5f, 100.0f, 44100.0f), 26460u);
    EXPECT_EQ(OmegaOscillator::ComputeStartFrame(1000, 3000, 0.25f, 0.0f, 44100.0f), 1500u);
}

TEST_F(OmegaOscillatorFixture, SyncedToTwiceTheSampleTempoTheOutputHalvesAtTheSamePitch)
{
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    for (const float host : {60.0f, 120.0f})
    {
        OmegaOscillator osc;
        ASSERT_TRUE(osc.LoadSample(path));
        ASSERT_TRUE(osc.IsReady());
        osc.SetTempo(60.0f);
        osc.SetSoloMode(true);
        // The solo setting changes the analysis, and a new analysis stops playing voices, so it
        // has to be in place before the note starts.
        osc.WaitForAnalysis();
        VoiceHarness harness(osc, 44100.0f, 64, ChannelSetType::Mono);
        harness.context.GetMusicalContext().tempo = host;
        harness.Start(60);
        const auto out = RenderUntilFinished(osc, harness, 200000);
        // One second of sample at tempo 60 lasts 44100 frames at host 60 and 22050 at host 120.
        // The tolerance below is one render block.
        const double expected = 44100.0 * 60.0 / host;
        EXPECT_NEAR(double(SoundingLength(out)), expected, 64.0) << "host " << host;

        // Each cycle has one upward zero crossing, so the count over the window gives the
        // frequency. Skipping 1000 frames at both ends keeps the start and the end of the note out
        // of it. At host 120 the window is 20050 frames: 100 crossings give 219.95 Hz, while 101
        // would give 222.15 and fail, so the count has to be exact there.
        int crossings = 0;
        for (std::size_t k = 1000; k < std::size_t(expected) - 1000; ++k)
            crossings += out[k - 1] < 0.0f && out[k] >= 0.0f;
        const double frequency = crossings * 44100.0 / (expected - 2000.0);
        EXPECT_NEAR(frequency, 220.0, 2.0) << "host " << host;
    }
}

TEST_F(OmegaOscillatorFixture, LegatoContinuesThePlayingNoteAndResetsWhenAllAreReleased)
{
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    OmegaOscillator osc;
    ASSERT_TRUE(osc.LoadSample(path));
    osc.SetLegato(true);
    osc.SetSyncToHost(false);
    VoiceHarness harness(osc, 44100.0f, 64, ChannelSetType::Mono);
    RenderEvent on;
    on.type = EventType::NoteOn;
    on.data1 = 60;
    on.data2 = 100;
    RenderEvent off = on;
    off.type = EventType::NoteOff;
    // Reads the playback position from the engine for the given voice, whichever voice the context
    // has current. It gives 0 when the voice has no state or no engine voice.
    auto position = [&](VoiceContext& voice) {
        auto* state = static_cast<OmegaOscillatorState*>(voice.FindElementState(osc));
        return state != nullptr && state->engineVoice != nullptr ? osc.GetEngine()->GetPosition(state->engineVoice) : 0u;
    };

    harness.Start(60);
    for (int block = 0; block < 160; ++block) // about 10,240 frames
        harness.Render(64);
    EXPECT_EQ(osc.GetHeldVoices(), 1);

    // A second note while the first is held starts where the first one is.
    VoiceContext second;
    // StartVoice, ReleaseVoice and Render act on the voice set in the context, so switching it
    // here leaves the first voice held at about frame 10240 without rendering it further. The
    // second must take over from there, hence the bound of 10000.
    harness.context.SetVoiceContext(&second);
    osc.StartVoice(harness.context, on);
    harness.Render(64);
    EXPECT_GT(position(second), 10000u);
    EXPECT_EQ(osc.GetHeldVoices(), 2);

    // The count follows held notes and not living voices: both releases bring it to 0 while the
    // two voice states still exist.
    osc.ReleaseVoice(harness.context, off);
    harness.context.SetVoiceContext(&harness.voice);
    osc.ReleaseVoice(harness.context, off);
    EXPECT_EQ(osc.GetHeldVoices(), 0);

    // Note-on and note-off in one block: the note-off reaches the state before its first block,
    // rendered or ended before it.
    for (const bool rendered : {true, false})
    {
        VoiceContext brief;
        harness.context.SetVoiceContext(&brief);
        osc.StartVoice(harness.context, on);
        osc.ReleaseVoice(harness.context, off);
        if (rendered)
            harness.Render(64);
        // Ending the voice must not count the release a second time, nor lose it when no block was
        // rendered in between.
        brief.Reset();
        EXPECT_EQ(osc.GetHeldVoices(), 0) << (rendered ? "rendered" : "ended unrendered");
    }

    // Nothing is held, so the next note starts from the start again.
    VoiceContext third;
    harness.context.SetVoiceContext(&third);
    osc.StartVoice(harness.context, on);
    harness.Render(64);
    EXPECT_LT(position(third), 1000u);
    EXPECT_EQ(osc.GetHeldVoices(), 1);
    // This voice ends without a note-off, so its reset has to take it out of the count. The second
    // voice was released earlier, and its reset must leave the count at 0 and not at -1.
    third.Reset();
    second.Reset();
    EXPECT_EQ(osc.GetHeldVoices(), 0);
}

TEST_F(OmegaOscillatorFixture, GrainSizeChangesAnalyseOnTheWorkerAndStopTheVoices)
{
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    KeygroupInLayer rig(44100.0f, 256);
    auto osc = std::make_shared<OmegaOscillator>();
    ASSERT_TRUE(osc->LoadSample(path));
    rig.keygroup->AddOscillator(osc);
    rig.Start();
    // Read without waiting: the first analysis is already counted when loading and starting are
    // done, and later counts are compared with it.
    const std::uint32_t analysed = osc->GetAnalysisCount();
    ASSERT_EQ(analysed, 1u);

    rig.Render({NoteOn(60, 100)}, 256);
    ASSERT_EQ(rig.CountVoices(), 1);
    osc->SetAdaptiveWindowMillis(37.1f); // unchanged
    // Waiting first gives a wrongly started analysis the chance to show up in the count.
    osc->WaitForAnalysis();
    EXPECT_EQ(osc->GetAnalysisCount(), analysed);
    rig.Render({}, 256);
    EXPECT_EQ(rig.CountVoices(), 1);

    osc->SetAdaptiveWindowMillis(50.0f);
    osc->WaitForAnalysis();
    EXPECT_EQ(osc->GetAnalysisCount(), analysed + 1);
    EXPECT_EQ(osc->GetAnalysis()->settings.windowMillis, 50.0f);
    // No block is rendered between the change and this check, so the voice was stopped by the
    // switch to the new analysis and not by a later render.
    EXPECT_EQ(rig.CountVoices(), 0);

    // New notes play on the new analysis.
    const auto block = rig.Render({NoteOn(60, 100)}, 256);
    EXPECT_EQ(rig.CountVoices(), 1);
    EXPECT_GT(*std::max_element(block.begin(), block.end()), 0.1f);
}

TEST_F(OmegaOscillatorFixture, AnalysisSettersReturnWhileTheOscillatorLockIsHeld)
{
    // Automation may call the setters on the audio thread, which must never wait for the lock
    // or analyse a whole sample.
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    OmegaOscillator osc;
    ASSERT_TRUE(osc.LoadSample(path));
    // Atomic because the setter thread writes it while this thread polls it.
    std::atomic<bool> returned{false};
    std::thread setter;
    {
        // The scope ends before the join. With the lock still held there, a setter that waits for
        // it could not finish, and the join would hang instead of the check failing.
        const ScopedSpinLock hold(osc.GetLock());
        setter = std::thread([&] {
            osc.SetTransientSensitivity(2.0f);
            returned = true;
        });
        // Bounded only so that a setter that waits fails instead of hanging.
        for (int i = 0; i < 10000 && ! returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checked inside the scope, so the flag shows that the setter came back while the lock was
        // still held.
        EXPECT_TRUE(returned);
    }
    setter.join();
    osc.WaitForAnalysis();
    ASSERT_NE(osc.GetAnalysis(), nullptr);
    EXPECT_EQ(osc.GetAnalysis()->settings.transientSensitivity, 2.0f);
}

TEST_F(OmegaOscillatorFixture, AnEditThatMovesFramesStopsTheVoicesAndAnalysesAgain)
{
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    KeygroupInLayer rig(44100.0f, 256);
    auto osc = std::make_shared<OmegaOscillator>();
    ASSERT_TRUE(osc->LoadSample(path));
    rig.keygroup->AddOscillator(osc);
    rig.Start();
    rig.Render({NoteOn(60, 100)}, 256);
    ASSERT_EQ(rig.CountVoices(), 1);

    // Leaves framesChanged unset: the values differ but each frame stays where it was, so the
    // analysis still fits the sample.
    Sample::SampleModification inPlace;
    inPlace.frameCount = 100;
    inPlace.newFrameCount = 44100;
    osc->GetSampleRef()->NotifyModified(inPlace);
    osc->WaitForAnalysis();
    EXPECT_EQ(osc->GetAnalysisCount(), 1u) << "values changed in place keep the analysis";
    EXPECT_EQ(rig.CountVoices(), 1);

    Sample::SampleModification moved = inPlace;
    moved.framesChanged = true;
    moved.inserted = true;
    osc->GetSampleRef()->NotifyModified(moved);
    // Checked before waiting for the worker: the voices must be gone when NotifyModified returns,
    // since their positions refer to frames that have moved.
    EXPECT_EQ(rig.CountVoices(), 0);
    osc->WaitForAnalysis();
    EXPECT_EQ(osc->GetAnalysisCount(), 2u);
    ASSERT_TRUE(osc->IsReady());
    const auto block = rig.Render({NoteOn(60, 100)}, 256);
    EXPECT_EQ(rig.CountVoices(), 1);
    EXPECT_GT(*std::max_element(block.begin(), block.end()), 0.1f);
}

TEST_F(OmegaOscillatorFixture, StoredAnalysisIsUsedOnlyWithTheSameSettings)
{
    // An analysis made with solo settings, stored in the sample file.
    std::vector<float> tone(44100);
    for (std::uint32_t k = 0; k < tone.size(); ++k)
        tone[k] = OmegaTone(k, 0);
    const float* planar[] = {tone.data()};
    vARuzur::OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    std::unique_ptr<vARuzur::SampleInfo> info;
    engine.CreateSampleInfo(info, {1, 44100, 44100.0f, nullptr, nullptr, planar}, {true, 37.1f, 1.0f, 90.0f});
    ASSERT_NE(info, nullptr);
    // WriteAnalysisRecord gets a bare pointer without a length, so the buffer must be sized from
    // the same info beforehand.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(vARuzur::GetAnalysisRecordSize(*info)));
    vARuzur::WriteAnalysisRecord(*info, record.data(), 44100.0f);
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(44100);
    properties.SetBitsPerSample(16);
    properties.SetSampleRate(44100.0f);
    // The record travels in the properties, so it has to be set before the header is written.
    properties.SetStretchData(record);
    juce::MemoryOutputStream memory;
    {
        DefaultOutputStream out(&memory, false);
        auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat, SampleWriter::Options::WithPlaybackData());
        ASSERT_TRUE(writer->WriteHeader(properties));
        std::vector<float> values(tone.begin(), tone.end());
        ASSERT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
        ASSERT_TRUE(writer->Finish());
    }
    ASSERT_TRUE(folder.getChildFile("stored.wav").replaceWithData(memory.getData(), memory.getDataSize()));
    const Path stored = PathOf("stored.wav");

    struct Case
    {
        bool solo;
        std::uint32_t analyses;
        float tempo;
    };
    // With solo on, the settings match the stored record: nothing is analysed and its tempo of 90
    // is taken over. With solo off, the record is passed over, one analysis is made, and the tempo
    // reads 0.
    for (const Case c : {Case{true, 0, 90.0f}, Case{false, 1, 0.0f}})
    {
        OmegaOscillator osc;
        // Set before loading, because the choice between the stored record and a new analysis is
        // made during the load.
        osc.SetSoloMode(c.solo);
        ASSERT_TRUE(osc.LoadSample(stored));
        EXPECT_EQ(osc.GetAnalysisCount(), c.analyses) << (c.solo ? "same settings" : "other settings");
        ASSERT_NE(osc.GetAnalysis(), nullptr);
        EXPECT_EQ(osc.GetAnalysis()->settings.solo, c.solo);
        EXPECT_EQ(osc.GetTempo(), c.tempo) << "the tempo of the analysis in use, when none is set";
    }
}

TEST_F(OmegaOscillatorFixture, VoicesStartAndRenderWithoutTheHeapAndAnEmptyPoolFinishesQuietly)
{
    const Path path = WriteWav("tone.wav", 44100, 2, 48000.0f, OmegaTone);
    OmegaOscillator osc;
    ASSERT_TRUE(osc.LoadSample(path));
    VoiceHarness harness(osc, 44100.0f, 64, ChannelSetType::Stereo);
    ASSERT_EQ(osc.GetVoicePool().GetVoiceCount(), OmegaVoicePool::defaultVoiceCount);
    // One voice more than the pool holds, so the last start finds it empty.
    std::vector<VoiceContext> voices(OmegaVoicePool::defaultVoiceCount + 1);
    RenderEvent note;
    note.type = EventType::NoteOn;
    note.data2 = 100;
    {
        // The voices, the harness and the sample are set up before counting begins, so the count
        // covers starting and rendering alone.
        test::ScopedAllocationCounter counter;
        for (std::size_t v = 0; v < voices.size(); ++v)
        {
            harness.context.SetVoiceContext(&voices[v]);
            // The remainder keeps the notes within 30 to 89, however large the pool is.
            note.data1 = static_cast<int>(30 + v % 60);
            osc.StartVoice(harness.context, note);
            harness.Render(64);
        }
        // Each voice renders 9 blocks in all, 576 frames, which is short beside the 44100 of the
        // file. A finished voice below is therefore one that got no engine voice, not one that ran
        // out of sample.
        for (int block = 0; block < 8; ++block)
            for (std::size_t v = 0; v < voices.size(); ++v)
            {
                harness.context.SetVoiceContext(&voices[v]);
                harness.Render(64);
            }
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    // The pool held as many voices as it has; the one more is silent and finished.
    for (std::size_t v = 0; v + 1 < voices.size(); ++v)
        EXPECT_FALSE(osc.IsVoiceFinished(*voices[v].FindElementState(osc))) << v;
    EXPECT_TRUE(osc.IsVoiceFinished(*voices.back().FindElementState(osc)));
    for (auto& voice : voices)
        voice.Reset();

    // Their engine voices went back: new notes find them again.
    harness.context.SetVoiceContext(&voices[0]);
    osc.StartVoice(harness.context, note);
    harness.Render(64);
    EXPECT_FALSE(osc.IsVoiceFinished(*voices[0].FindElementState(osc)));
}

TEST_F(OmegaOscillatorFixture, ElementXmlKeepsTheSettingsAndLoadsAnalysingOnce)
{
    const Path path = WriteWav("tone.wav", 44100, 1, 44100.0f, OmegaTone);
    OmegaOscillator saved;
    ASSERT_TRUE(saved.LoadSample(path));
    saved.SetSyncToHost(false);
    saved.SetTempo(96.0f);
    saved.SetLegato(true);
    saved.SetSoloMode(true);
    // Differs from the 37.1 that a new oscillator has, so the value read back must have come from
    // the XML.
    saved.SetAdaptiveWindowMillis(50.0f);
    saved.SetTransientSensitivity(3.0f);
    saved.WaitForAnalysis();

    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    saved.SaveToXml(document, save);
    const tinyxml2::XMLElement* xml = document.FirstChildElement("OmegaOscillator");
    ASSERT_NE(xml, nullptr);

    OmegaOscillator loaded;
    ElementLoadContext load;
    // LoadSample is not called on this oscillator: the XML also has to bring back the sample,
    // which IsReady confirms at the end.
    ASSERT_TRUE(loaded.LoadFromXml(*xml, load, ElementLoadContext::currentLayout));
    loaded.WaitForAnalysis();
    EXPECT_FALSE(loaded.GetSyncToHost());
    EXPECT_EQ(loaded.GetTempo(), 96.0f);
    EXPECT_TRUE(loaded.GetLegato());
    EXPECT_TRUE(loaded.GetSoloMode());
    EXPECT_EQ(loaded.GetAdaptiveWindowMillis(), 50.0f);
    EXPECT_EQ(loaded.GetTransientSensitivity(), 3.0f);
    EXPECT_EQ(loaded.GetAnalysisCount(), 1u) << "the stored settings are in place before the sample loads";
    ASSERT_NE(loaded.GetAnalysis(), nullptr);
    EXPECT_EQ(loaded.GetAnalysis()->settings.windowMillis, 50.0f);
    EXPECT_TRUE(loaded.IsReady());
}

TEST_F(OmegaOscillatorFixture, WithoutASampleAVoiceIsSilentAndFinishes)
{
    OmegaOscillator osc;
    EXPECT_FALSE(osc.IsReady());
    VoiceHarness harness(osc, 44100.0f, 64, ChannelSetType::Mono);
    harness.Start(60);
    harness.Render(64);
    // The state exists even without a sample, and a single block is enough for the voice to report
    // that it is finished.
    EXPECT_TRUE(osc.IsVoiceFinished(*harness.GetVoiceState()));
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(harness.Channel(0)[std::size_t(k)], 0.0f);
}

} // namespace
} // namespace qel
