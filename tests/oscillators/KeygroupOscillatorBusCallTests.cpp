// One oscillator in a keygroup's voice, mono ones rendered through the keygroup's oscillator bus:
// a layer rendering 256-frame blocks, where a held voice may take the whole block in one call,
// sounds exactly as with 32-frame blocks, through a gain fade, a note-off and its quick release,
// a latch release and the voice's end inside a block.

#include "SamplePlayerTestSupport.h"

#include "engine/element/EventBuffer.h"
#include "engine/oscillators/synth/Additive.h"
#include "engine/oscillators/synth/DrumOscillator.h"
#include "engine/oscillators/synth/FmOscillator.h"
#include "engine/oscillators/synth/NoiseOscillator.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qel
{
namespace
{

constexpr float kBusCallRate = 48000.0f;
constexpr std::uint32_t kBusCallMaxBlock = 256;

/** An event of the run at an absolute frame; a voice gain command is addressed to the voice
    sounding when its block begins. */
struct BusCallEvent
{
    std::uint64_t frame = 0;
    RenderEvent event;
    bool toVoice = false;
};

/** Both channels of a layer's output over the run, and the longest call a voice was allowed
    after a block. */
struct BusCallRender
{
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t longestNextCall = 0;
    bool bused = false;
};

BusCallRender RenderBusCallRun(const std::shared_ptr<KeygroupOscillator>& oscillator, bool latch,
                               const std::vector<BusCallEvent>& events, std::uint64_t totalFrames,
                               std::uint32_t blockFrames)
{
    auto layer = std::make_shared<Layer>(String("Layer"));
    auto keygroup = std::make_shared<Keygroup>(String());
    layer->AddKeygroup(keygroup);
    keygroup->AddOscillator(oscillator);
    keygroup->SetLatchTrigger(latch);

    std::vector<float> left(kBusCallMaxBlock), right(kBusCallMaxBlock);
    float* channels[] = { left.data(), right.data() };
    Bus output(ChannelSetType::Stereo, kBusCallMaxBlock, channels);
    RenderContext context;
    context.SetSampleRate(kBusCallRate);
    layer->Prepare(static_cast<std::uint16_t>(kBusCallMaxBlock), kBusCallRate);
    layer->InitOutputBus(0, &output);

    BusCallRender result;
    result.bused = keygroup->GetOscillatorBus() != nullptr;
    for (std::uint64_t done = 0; done < totalFrames; done += blockFrames)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        output.SetBuffers(channels);
        output.SetSilent(true);

        EventBuffer list = MakeBlockEventBuffer(context);
        for (const BusCallEvent& scheduled : events)
        {
            if (scheduled.frame < done || scheduled.frame >= done + blockFrames)
                continue;
            RenderEvent event = scheduled.event;
            event.time = scheduled.frame - done;
            if (scheduled.toVoice)
            {
                VoiceGainCommand command = VoiceGainCommand::Read(event);
                command.voiceId = layer->GetVoices().empty() ? -1 : layer->GetVoices().front().context->GetId();
                command.WriteTo(event);
            }
            list.push_back(event);
        }

        layer->ProcessEvents(context, list, blockFrames);
        layer->Render(context, blockFrames);
        context.BeginBlock(blockFrames);
        result.left.insert(result.left.end(), left.begin(), left.begin() + blockFrames);
        result.right.insert(result.right.end(), right.begin(), right.begin() + blockFrames);
        for (const auto& voice : layer->GetVoices())
            if (! voice.context->IsFinished())
                result.longestNextCall = std::max(result.longestNextCall, voice.context->GetNextCallFrames());
    }
    layer->InitOutputBus(0, nullptr);
    return result;
}

RenderEvent BusCallNote(EventType type, int velocity)
{
    RenderEvent event;
    event.type = type;
    event.data1 = 60;
    event.data2 = velocity;
    event.vol = 1.0f;
    return event;
}

RenderEvent BusCallGainFade(float target, double milliseconds)
{
    RenderEvent event;
    VoiceGainCommand command;
    command.targetGain = target;
    command.rampMilliseconds = milliseconds;
    command.WriteTo(event);
    return event;
}

RenderEvent BusCallLatchOff()
{
    RenderEvent event;
    event.type = EventType::BoolParameterChange;
    ParameterChange change;
    change.parameterId = Keygroup::RegisterParameters().latchTrigger;
    change.value = false;
    change.WriteTo(event);
    return event;
}

struct BusCallCase
{
    std::string name;
    /** Makes a synthesis oscillator; empty for a sample player of sampleChannels channels. */
    std::function<std::shared_ptr<KeygroupOscillator>()> make;
    std::uint32_t sampleChannels = 0;
    bool bused = true;      ///< rendered through the oscillator bus (a mono oscillator)
    bool longCalls = false; ///< a held voice takes calls beyond one sub-block

    friend std::ostream& operator<<(std::ostream& stream, const BusCallCase& c) { return stream << c.name; }
};

std::string BusCallCaseName(const ::testing::TestParamInfo<BusCallCase>& info)
{
    return info.param.name;
}

std::vector<BusCallCase> MakeBusCallCases()
{
    return {
        { "Fm", [] { return std::make_shared<FmOscillator>(); }, 0, true, true },
        { "Additive", [] { return std::make_shared<Additive>(); }, 0, true, true },
        { "Drum", [] { return std::make_shared<DrumOscillator>(); }, 0, false, false },
        { "NoiseSeeded",
          [] {
              auto noise = std::make_shared<NoiseOscillator>();
              noise->SetRandomSeed(20261219);
              return noise;
          },
          0, true, true },
        { "NoiseStereoLorenz",
          [] {
              auto noise = std::make_shared<NoiseOscillator>();
              noise->SetRandomSeed(20261220);
              noise->SetStereo(true);
              noise->SetIntParameter(NoiseOscillator::ParameterIds::Get().noiseType,
                                     static_cast<int>(NoiseType::lorenz));
              return noise;
          },
          0, false, true },
        { "MonoSamplePlayer", {}, 1, true, true },
        { "StereoSamplePlayer", {}, 2, false, true },
    };
}

class KeygroupOscillatorBusCalls : public test::SamplePlayerFixture,
                                   public ::testing::WithParamInterface<BusCallCase>
{
protected:
    std::shared_ptr<KeygroupOscillator> MakeOscillator()
    {
        const BusCallCase& c = GetParam();
        if (c.make)
            return c.make();

        // 2500 frames: the sample stops inside a 256-frame block.
        const auto tone = [](std::uint32_t k, std::uint32_t ch) {
            return 0.5f * std::sin(0.01f * static_cast<float>(k) * static_cast<float>(ch + 1));
        };
        const Path path = WriteWav("tone.wav", 2500, c.sampleChannels, kBusCallRate, tone);
        auto player = std::make_shared<SamplePlayer>();
        EXPECT_TRUE(player->LoadSample(path));
        return player;
    }

    void ExpectSameInBothBlockSizes(bool latch, const std::vector<BusCallEvent>& events, std::uint64_t frames)
    {
        const BusCallCase& c = GetParam();
        const BusCallRender shortBlocks = RenderBusCallRun(MakeOscillator(), latch, events, frames, 32);
        const BusCallRender longBlocks = RenderBusCallRun(MakeOscillator(), latch, events, frames, 256);

        EXPECT_EQ(longBlocks.bused, c.bused);
        EXPECT_EQ(longBlocks.longestNextCall > 32, c.longCalls) << longBlocks.longestNextCall;
        float peak = 0.0f;
        for (const float v : shortBlocks.left)
            peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.01f);

        // Bit for bit, a zero's sign included.
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        ASSERT_EQ(longBlocks.left.size(), shortBlocks.left.size());
        for (std::size_t k = 0; k < shortBlocks.left.size(); ++k)
        {
            ASSERT_EQ(bits(longBlocks.left[k]), bits(shortBlocks.left[k]))
                << "left, frame " << k << ": " << longBlocks.left[k] << " vs " << shortBlocks.left[k];
            ASSERT_EQ(bits(longBlocks.right[k]), bits(shortBlocks.right[k]))
                << "right, frame " << k << ": " << longBlocks.right[k] << " vs " << shortBlocks.right[k];
        }
    }
};

TEST_P(KeygroupOscillatorBusCalls, GainFadeNoteOffAndQuickReleaseSoundAsInSubBlocks)
{
    // The fade and the note-off fall inside blocks; the quick release (10 ms) ends the voice inside
    // a later one (the samples stop by themselves before the note-off).
    ExpectSameInBothBlockSizes(false,
                               { { 40, BusCallNote(EventType::NoteOn, 100), false },
                                 { 1000, BusCallGainFade(0.4f, 3.0), true },
                                 { 3010, BusCallNote(EventType::NoteOff, 0), false } },
                               6144);
}

TEST_P(KeygroupOscillatorBusCalls, LatchReleaseSoundsAsInSubBlocks)
{
    ExpectSameInBothBlockSizes(true,
                               { { 40, BusCallNote(EventType::NoteOn, 100), false },
                                 { 600, BusCallNote(EventType::NoteOff, 0), false },
                                 { 2100, BusCallLatchOff(), false } },
                               4096);
}

INSTANTIATE_TEST_SUITE_P(OneOscillator, KeygroupOscillatorBusCalls, ::testing::ValuesIn(MakeBusCallCases()),
                         BusCallCaseName);

} // namespace
} // namespace qel
