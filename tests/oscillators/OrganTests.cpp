// The Organ: the default voice, the footage table, the shared percussion (its length whatever the
// block size and voice count, single triggering, a note-on and note-off in one block), the
// generic ids, the older attributes and no allocation while 64 voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/synth/Organ.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::Organ;

// Plays an Organ through a small voice host and checks its sound, its percussion and its
// parameters. A test sets parameters by id, wraps the organ in an OrganRig, starts voices and
// renders blocks, then measures the kept left channels with OrganFrequency and OrganPeak. While
// output is kept, the rig puts all voices on one time line, so an index into a channel is a frame
// count since the rig was made. The organ has to outlive its rig, which keeps a reference to it
// and detaches the bus on destruction.
const Organ::ParameterIds& OrganIds()
{
    return Organ::ParameterIds::Get();
}

/** Voices of one organ rendered block by block as a keygroup does: every voice, then the block
    ends. The left channel of each voice is kept. */
class OrganRig
{
public:
    // The buffers start at -99, so a frame left unwritten in the first block stands out as a huge
    // peak instead of passing for silence.
    OrganRig(Organ& organ, float sampleRate, std::uint32_t maxBlock)
        : osc(organ), rate(sampleRate), storage(2, std::vector<float>(maxBlock, -99.0f))
    {
        pointers = {storage[0].data(), storage[1].data()};
        bus = std::make_unique<qel::Bus>(qel::ChannelSetType::Stereo, maxBlock, pointers.data());
        osc.Prepare(static_cast<std::uint16_t>(maxBlock), sampleRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(sampleRate);
    }
    ~OrganRig()
    {
        // Voice states go while the organ still exists, and the bus is detached before it is
        // destroyed. A voice dropped earlier is released a second time here.
        for (auto& voice : voices)
            voice->Release();
        osc.SetOutputBus(0, nullptr);
    }

    std::size_t Start(int key)
    {
        // Each context is allocated on its own, so its address stays valid when the vector grows.
        voices.push_back(std::make_unique<qel::VoiceContext>());
        live.push_back(true);
        // A voice started after 9600 frames gets 9600 zeros first, so its first sample lands at
        // index 9600 and voices can be compared by time.
        left.emplace_back(frames, 0.0f); // silent until it starts
        right.emplace_back(frames, 0.0f);
        context.SetVoiceContext(voices.back().get());
        qel::RenderEvent note;
        note.type = qel::EventType::NoteOn;
        note.data1 = key;
        note.data2 = 100;
        osc.StartVoice(context, note);
        return voices.size() - 1;
    }

    void Release(std::size_t v)
    {
        // The context says which voice is meant; the note-off carries key 60 whatever key started
        // it. The voice goes on rendering until it is dropped.
        context.SetVoiceContext(voices[v].get());
        qel::RenderEvent note;
        note.type = qel::EventType::NoteOff;
        note.data1 = 60;
        osc.ReleaseVoice(context, note);
    }

    /** The voice ends: its states go, as when the keygroup drops it. */
    void Drop(std::size_t v)
    {
        voices[v]->Release();
        live[v] = false;
    }

    // n must not exceed the block size given to the constructor, which sized the shared buffers.
    void Render(std::uint32_t n)
    {
        for (std::size_t v = 0; v < voices.size(); ++v)
        {
            if (! live[v])
            {
                if (keepOutput)
                {
                    left[v].insert(left[v].end(), n, 0.0f);
                    right[v].insert(right[v].end(), n, 0.0f);
                }
                continue;
            }
            context.SetVoiceContext(voices[v].get());
            // All voices write to the same bus, so each one's frames are copied out before the
            // next voice overwrites them.
            bus->Allocate(n);
            osc.Render(context, n);
            if (! keepOutput)
                continue;
            left[v].insert(left[v].end(), storage[0].begin(), storage[0].begin() + n);
            right[v].insert(right[v].end(), storage[1].begin(), storage[1].begin() + n);
        }
        // Once per block and after the last voice, so that all voices sharing the percussion
        // render the same block.
        context.BeginBlock(n);
        frames += n;
    }

    void RenderFor(std::uint32_t total, std::uint32_t block)
    {
        // The last block is cut to what is left: 16400 frames in blocks of 64 are 256 full blocks
        // and one of 16.
        for (std::uint32_t done = 0; done < total; done += block)
            Render(std::min(block, total - done));
    }

    Organ& osc;
    float rate;
    bool keepOutput = true;
    std::vector<std::vector<float>> left;
    std::vector<std::vector<float>> right;

private:
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
    std::vector<bool> live;
    std::size_t frames = 0;
};

// Counts the whole periods between the first and the last upward zero crossing, so partial cycles
// at the ends do not matter. With fewer than two crossings it returns 0, whose logarithm is minus
// infinity, so the pitch checks fail on silence.
double OrganFrequency(const std::vector<float>& x, float rate, std::size_t from, std::size_t to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from; i + 1 < std::min(to, x.size()); ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            // Linear interpolation between two samples: -0.1 followed by 0.3 crosses a quarter of
            // a frame after i.
            const double at = static_cast<double>(i) + x[i] / (x[i] - x[i + 1]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

// A range that holds no samples gives 0, so a check for silence needs a range that was rendered.
float OrganPeak(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

// Drawbars in, percussion on and fast.
void PercussionOnly(Organ& organ, int harmonic = 3, bool fast = true)
{
    // Drawbar 2 is the one that sounds by default, at gain 8; with it at 0 only the percussion is
    // heard.
    organ.SetFloatParameter(OrganIds().drawbarGain[2], 0.0f);
    organ.SetBoolParameter(OrganIds().percussion, true);
    organ.SetBoolParameter(OrganIds().fastPercussion, fast);
    organ.SetIntParameter(OrganIds().percussionHarmonic, harmonic);
}

TEST(Organ, TheDefaultVoiceIsOneCentredSineAtTheNote)
{
    const auto render = []
    {
        Organ organ;
        OrganRig rig(organ, 48000.0f, 64);
        rig.Start(69);
        rig.RenderFor(24000, 64);
        return rig.left[0];
    };
    const std::vector<float> left = render();
    EXPECT_NEAR(OrganPeak(left, 0, left.size()), 0.1767767f, 2e-5f);
    EXPECT_NEAR(1200.0 * std::log2(OrganFrequency(left, 48000.0f, 0, left.size()) / 440.0), 0.0, 0.1);
    EXPECT_EQ(render(), left); // nothing random: the same every time

    Organ organ;
    OrganRig rig(organ, 48000.0f, 64);
    rig.Start(69);
    rig.RenderFor(256, 64);
    EXPECT_EQ(rig.left[0], rig.right[0]);
}

TEST(Organ, DrawbarsAndThePercussionSoundTheirFootage)
{
    // Key 57 plays 220 Hz; each drawbar alone, then the percussion on a drawbar's footage.
    for (int j = 0; j < Organ::numDrawbars; ++j)
    {
        Organ organ;
        // The default drawbar is silenced first, so that for j equal to 2 the next line turns it
        // on again.
        organ.SetFloatParameter(OrganIds().drawbarGain[2], 0.0f);
        organ.SetFloatParameter(OrganIds().drawbarGain[j], 8.0f);
        OrganRig rig(organ, 48000.0f, 64);
        rig.Start(57);
        rig.RenderFor(12000, 64);
        const double expected = 220.0 * std::exp2(Organ::drawbarSemitones[j] / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(OrganFrequency(rig.left[0], 48000.0f, 0, 12000) / expected), 0.0, 0.5)
            << "drawbar " << j;
    }
    struct OrganHarmonicCase
    {
        int harmonic;
        double semitones;
    };
    // The harmonic setting is a selector, not a factor of the key's pitch: 3 sounds 12 semitones
    // up at 440 Hz, 8 sounds 36 up at 1760 Hz, and 0 an octave down at 110 Hz.
    for (const OrganHarmonicCase& c : {OrganHarmonicCase{3, 12.0}, OrganHarmonicCase{8, 36.0},
                                       OrganHarmonicCase{0, -12.0}, OrganHarmonicCase{4, 19.0}})
    {
        Organ organ;
        PercussionOnly(organ, c.harmonic);
        OrganRig rig(organ, 48000.0f, 64);
        rig.Start(57);
        // 9600 frames are 0.2 s, within the 0.3 s fast decay, so the tone lasts through the whole
        // measured range.
        rig.RenderFor(9600, 64);
        const double expected = 220.0 * std::exp2(c.semitones / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(OrganFrequency(rig.left[0], 48000.0f, 0, 9600) / expected), 0.0, 0.5)
            << "harmonic " << c.harmonic;
    }
}

TEST(Organ, ThePercussionEndsAfterItsLengthWhateverTheBlockSizeAndVoiceCount)
{
    struct OrganLengthCase
    {
        float rate;
        std::uint32_t block;
        int voices;
        bool fast;
    };
    // Blocks of 7 do not divide the 14400 frames of their case, so the decay has to end inside a
    // block, while blocks of 64 end it on a block border. If each voice moved the shared decay on,
    // three voices would finish it in a third of the time.
    const OrganLengthCase cases[] = {
        {48000.0f, 64, 1, true}, {48000.0f, 7, 3, true},   {44100.0f, 32, 2, true},
        {44100.0f, 1, 1, true},  {32000.0f, 48, 2, false},
    };
    for (const OrganLengthCase& c : cases)
    {
        Organ organ;
        PercussionOnly(organ, 3, c.fast);
        OrganRig rig(organ, c.rate, c.block);
        for (int v = 0; v < c.voices; ++v)
            rig.Start(60 + 4 * v);
        // The fast decay is 14400 frames at 48000 Hz and 13230 at 44100 Hz.
        const auto length = static_cast<std::size_t>(std::floor((c.fast ? 0.3 : 0.63) * c.rate));
        rig.RenderFor(static_cast<std::uint32_t>(length + 2000), c.block);
        for (int v = 0; v < c.voices; ++v)
        {
            const std::vector<float>& out = rig.left[static_cast<std::size_t>(v)];
            EXPECT_GT(OrganPeak(out, 0, 100), 0.3f) << "voice " << v << " block " << c.block;
            // The last tenth of the length still has to sound and all that follows has to be
            // exactly zero, which pins the end from both sides.
            EXPECT_GT(OrganPeak(out, length - length / 10, length), 0.0f) << "voice " << v << " block " << c.block;
            EXPECT_EQ(OrganPeak(out, length, out.size()), 0.0f) << "voice " << v << " block " << c.block;
        }
        EXPECT_TRUE(organ.IsPercussionDone());
    }
}

TEST(Organ, ANoteOverAHeldOneDoesNotRetriggerAndTheNextFreeNoteDoes)
{
    Organ organ;
    PercussionOnly(organ);
    OrganRig rig(organ, 48000.0f, 64);
    const std::size_t first = rig.Start(60);
    rig.RenderFor(9600, 64); // 0.2 s of the 0.3 s decay
    // Starts at frame 9600 while the first note is held. The decay runs on from frame 0 and ends
    // at 14400; a new trigger would last until 24000 and break the silence check below.
    const std::size_t second = rig.Start(64);
    rig.RenderFor(9600, 64);
    EXPECT_GT(OrganPeak(rig.left[first], 0, 200), 0.4f);
    EXPECT_LT(OrganPeak(rig.left[second], 9600, 9800), 0.25f * OrganPeak(rig.left[first], 0, 200));
    EXPECT_GT(OrganPeak(rig.left[second], 9600, 9800), 0.0f); // its own partial under the shared decay
    EXPECT_EQ(OrganPeak(rig.left[second], 14400, 19200), 0.0f);
    EXPECT_EQ(organ.GetHeldVoices(), 2);

    rig.Release(first);
    rig.Release(second);
    EXPECT_EQ(organ.GetHeldVoices(), 0);
    const std::size_t third = rig.Start(67);
    rig.RenderFor(1024, 64);
    EXPECT_GT(OrganPeak(rig.left[third], 19200, 19400), 0.4f);
}

TEST(Organ, ANoteOnAndOffInOneBlockLeavesThePercussionWorking)
{
    // Released before its first sub-block, then ended with or without having rendered.
    for (const bool rendered : {false, true})
    {
        Organ organ;
        PercussionOnly(organ);
        OrganRig rig(organ, 48000.0f, 64);
        const std::size_t brief = rig.Start(60);
        rig.Release(brief);
        if (rendered)
            rig.Render(64);
        rig.Drop(brief);
        // A count left above zero would make the next note look like one played over a held note,
        // and its percussion would not trigger.
        EXPECT_EQ(organ.GetHeldVoices(), 0) << rendered;

        rig.RenderFor(16000, 64); // past the decay of any trigger the brief note made
        const std::size_t next = rig.Start(64);
        rig.RenderFor(1024, 64);
        // Measured from the end, as the note starts at frame 16000 or, with the extra block, at
        // 16064.
        EXPECT_GT(OrganPeak(rig.left[next], rig.left[next].size() - 1024, rig.left[next].size() - 824), 0.4f)
            << rendered;
        EXPECT_EQ(organ.GetHeldVoices(), 1) << rendered;
    }
}

TEST(Organ, GenericIdsMapDrawbarPairsThenThePercussion)
{
    std::vector<std::string> order;
    for (int j = 0; j < Organ::numDrawbars; ++j)
    {
        // Gain and pan alternate, so drawbar j has its gain at offset 2j and its pan at 2j + 1.
        // With nine drawbars the percussion follows at 18, 19 and 20, and 21 is the first offset
        // that maps to nothing and comes back unchanged.
        order.push_back("DrawbarGain" + std::to_string(j));
        order.push_back("DrawbarPan" + std::to_string(j));
    }
    order.insert(order.end(), {"Percussion", "FastPercussion", "PercussionHarmonic"});
    Organ organ;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    for (std::uint32_t k = 0; k < order.size(); ++k)
    {
        const std::uint32_t id = organ.GetParameterIdByName(order[k].c_str());
        ASSERT_NE(id, 0u) << order[k];
        EXPECT_EQ(organ.MapParameterId(base + k), id) << "Param" << k << " " << order[k];
    }
    EXPECT_EQ(organ.MapParameterId(base + 21), base + 21);
}

TEST(Organ, OlderAttributesLoadOnlyFromUnversionedDocuments)
{
    const char* const xml = "<Keygroup><Organ OrgDrawbarVolume4=\"5\" OrgPan4=\"-0.5\" OrgPercussion=\"1\" "
                            "OrgPercFast=\"2\" OrgPercHarmonic=\"8\"/></Keygroup>";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement& element = *document.RootElement()->FirstChildElement("Organ");
    const auto& ids = OrganIds();

    Organ older;
    ASSERT_TRUE(older.ReadProperties(element, qel::ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.drawbarGain[4]), 5.0f);
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.drawbarPan[4]), -0.5f);
    EXPECT_TRUE(older.GetBoolParameter(ids.percussion));
    EXPECT_TRUE(older.GetBoolParameter(ids.fastPercussion));
    EXPECT_EQ(older.GetIntParameter(ids.percussionHarmonic), 8);
    EXPECT_FLOAT_EQ(older.GetFloatParameter(ids.drawbarGain[2]), 8.0f);

    Organ current;
    // The read still succeeds, but the old names are passed over and the defaults stay.
    ASSERT_TRUE(current.ReadProperties(element, qel::ElementLoadContext::currentLayout));
    EXPECT_FLOAT_EQ(current.GetFloatParameter(ids.drawbarGain[4]), 0.0f);
    EXPECT_FALSE(current.GetBoolParameter(ids.percussion));
    EXPECT_EQ(current.GetIntParameter(ids.percussionHarmonic), 3);
}

TEST(Organ, SixtyFourVoicesWithNineDrawbarsAllocateNothing)
{
    Organ organ;
    for (int j = 0; j < Organ::numDrawbars; ++j)
    {
        // The gains lie between 1 and 8, so no drawbar is silent and all nine take part; the pans
        // run from -1 to 1 in steps of 0.25.
        organ.SetFloatParameter(OrganIds().drawbarGain[j], 1.0f + static_cast<float>(j % 8));
        organ.SetFloatParameter(OrganIds().drawbarPan[j], -1.0f + 0.25f * static_cast<float>(j));
    }
    organ.SetBoolParameter(OrganIds().percussion, true);
    OrganRig rig(organ, 48000.0f, 64);
    for (int v = 0; v < 64; ++v)
    {
        rig.Start(30 + v);
        rig.Render(64); // first blocks may size the arenas and the output
    }
    // Copying the output would grow the rig's own vectors and be counted, so it stops before the
    // counter starts. The counter then sees only the four blocks that follow.
    rig.keepOutput = false;
    qel::test::ScopedAllocationCounter counter;
    rig.RenderFor(256, 64);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
