// Voice allocation against a simple model: random note-ons and note-offs, the sustain pedal,
// all-sound-off and all-notes-off, layer and per-key limits and stealing, in blocks of random
// length. After every block the layer's voices (in age order, with key, release and counted
// state) must equal the model's. Notes start unison stacks of 1 to 3 voices. A failing run prints its seed; set
// QEL_VOICE_SEED to replay it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/synth/Layer.h"
#include "tests/synth/KeygroupStandIn.h"

namespace qel::test
{
namespace
{

/** What the layer should be doing, written the plain way. */
class VoiceModel
{
public:
    // A fading voice stays in the list but no longer counts against the limits. fadeStart has a
    // meaning only while fading is true.
    struct Voice
    {
        int key;
        bool released = false;
        bool fading = false;
        std::uint64_t fadeStart = 0;
    };

    // layerLimit must be at least 1, or NoteOn would look for a victim among no voices. A keyLimit
    // of 0 means no limit per key.
    VoiceModel(std::uint32_t layerLimit, std::uint32_t keyLimit, std::uint64_t fadeFrames)
        : limit(layerLimit), perKey(keyLimit), fade(fadeFrames)
    {
    }

    // Places the stack one voice at a time, so a late voice may steal an earlier one of its own
    // stack. On an empty layer with limit 1 and unison 3, the second voice steals the first and
    // the third steals the second, which leaves one counted voice and two fading ones.
    void NoteOn(int key, int unison, std::uint64_t now)
    {
        down[key] = true;
        for (int i = 0; i < unison; ++i)
        {
            // The key's own limit comes first: a steal here also lowers the total, which may spare
            // a voice of another key in the next loop.
            if (perKey > 0)
                while (Counted(key, true) >= perKey)
                    Steal(key, true, now);
            while (Counted(key, false) >= limit)
                Steal(key, false, now);
            voices.push_back({key});
        }
    }

    // With the pedal down the key is only marked, and its voices stay unreleased until
    // Sustain(false) or AllNotesOff.
    void NoteOff(int key)
    {
        down[key] = false;
        if (sustain)
            sustained[key] = true;
        else
            ReleaseKey(key);
    }

    void Sustain(bool on)
    {
        if (on == sustain)
            return;
        sustain = on;
        if (on)
            return;
        // Only keys that are marked and no longer held are released. A key let go and struck again
        // under the pedal is down here, so it sounds on until its own note-off; its mark is
        // cleared either way.
        for (int key = 0; key < 128; ++key)
        {
            if (sustained[key] && ! down[key])
                ReleaseKey(key);
            sustained[key] = false;
        }
    }

    void AllSoundOff(std::uint64_t now)
    {
        for (Voice& v : voices)
            if (! v.fading)
            {
                v.fading = true;
                v.fadeStart = now;
            }
    }

    // Releases every voice even while the pedal is down, fading ones included, so the compared
    // text may show r and f together. down and sustain keep their values.
    void AllNotesOff()
    {
        for (bool& s : sustained)
            s = false;
        for (Voice& v : voices)
            v.released = true;
    }

    void EndOfBlock(std::uint64_t now)
    {
        // now is the first frame after the block. A fade begun at 100 with 441 frames ends at 541:
        // a block ending at 541 drops the voice, one ending at 540 keeps it.
        std::erase_if(voices, [&](const Voice& v) { return v.fading && v.fadeStart + fade <= now; });
    }

    std::vector<Voice> voices;

private:
    std::uint32_t Counted(int key, bool sameKey) const
    {
        std::uint32_t n = 0;
        for (const Voice& v : voices)
            if (! v.fading && (! sameKey || v.key == key))
                ++n;
        return n;
    }

    // Takes the oldest released voice, or the oldest of all when none is released: for the whole
    // layer, "60 61r 62r" gives up 61. The callers' loop conditions guarantee at least one voice
    // that is not fading, so victim is never null after the second search.
    void Steal(int key, bool sameKey, std::uint64_t now)
    {
        Voice* victim = nullptr;
        for (Voice& v : voices)
            if (! v.fading && (! sameKey || v.key == key) && v.released)
            {
                victim = &v;
                break;
            }
        if (victim == nullptr)
            for (Voice& v : voices)
                if (! v.fading && (! sameKey || v.key == key))
                {
                    victim = &v;
                    break;
                }
        victim->fading = true;
        victim->fadeStart = now;
    }

    void ReleaseKey(int key)
    {
        for (Voice& v : voices)
            if (v.key == key)
                v.released = true;
    }

    std::uint32_t limit;
    std::uint32_t perKey;
    std::uint64_t fade;
    bool sustain = false;
    bool down[128]{};
    bool sustained[128]{};
};

std::string Describe(const std::vector<VoiceModel::Voice>& voices)
{
    std::ostringstream text;
    for (const auto& v : voices)
        text << v.key << (v.released ? "r" : "") << (v.fading ? "f" : "") << ' ';
    return text.str();
}

// Turns the layer's voices into the model's form so that one formatter serves both sides. A voice
// the layer no longer counts is taken as fading.
std::string Describe(const Layer& layer)
{
    std::vector<VoiceModel::Voice> voices;
    for (const auto& v : layer.GetVoices())
        voices.push_back({v.key, v.context->IsReleased(), ! v.counted});
    return Describe(voices);
}

std::string DescribeModel(const VoiceModel& model)
{
    return Describe(model.voices);
}

/** One seeded run; returns an empty text on success, else where it went apart. */
std::string RunSeed(std::uint32_t seed)
{
    std::mt19937 random(seed);
    // All choices draw from one generator in a fixed order, so the seed decides the whole run;
    // adding or moving a draw changes what an old seed replays.
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    constexpr float rate = 44100.0f;
    const auto limit = static_cast<std::uint32_t>(uniform(1, 12));
    const auto keyLimit = static_cast<std::uint32_t>(uniform(0, 3));
    const std::uint64_t fadeFrames = 441; // round(0.01 x 44,100)
    const int unison = uniform(1, 3);

    auto layer = std::make_shared<Layer>(String("Layer"));
    layer->AddKeygroup(std::make_shared<KeygroupStandIn>());
    layer->SetVoiceLimit(static_cast<int>(limit));
    layer->SetNotePolyphony(static_cast<int>(keyLimit));
    layer->SetUnisonVoices(unison);
    NodeHarness harness(layer, rate, 512);
    VoiceModel model(limit, keyLimit, fadeFrames);

    std::uint64_t now = 0;
    for (int block = 0; block < 300; ++block)
    {
        const auto size = static_cast<std::uint32_t>(uniform(1, 512));
        std::vector<RenderEvent> events;
        const int count = uniform(0, 4);
        std::vector<std::uint64_t> times;
        for (int i = 0; i < count; ++i)
            times.push_back(static_cast<std::uint64_t>(uniform(0, static_cast<int>(size) - 1)));
        // Events must go in time order, since the model applies each one at once and the voices'
        // ages follow from it.
        std::sort(times.begin(), times.end());

        for (const std::uint64_t time : times)
        {
            // Of 100 events about 45 are note-ons, 35 note-offs, 14 pedal moves and 3 each of the
            // last two messages. Only eight keys are used, so repeats on one key are frequent.
            const int what = uniform(0, 99);
            const int key = uniform(60, 67);
            if (what < 45)
            {
                // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off.
                events.push_back(NoteOn(key, uniform(1, 127), time));
                model.NoteOn(key, unison, now + time);
            }
            else if (what < 80)
            {
                events.push_back(NoteOff(key, time));
                model.NoteOff(key);
            }
            else if (what < 94)
            {
                const bool on = uniform(0, 1) == 1;
                events.push_back(Controller(64, on ? 127 : 0, time));
                model.Sustain(on);
            }
            else if (what < 97)
            {
                events.push_back(Controller(120, 0, time));
                model.AllSoundOff(now + time);
            }
            else
            {
                events.push_back(Controller(123, 0, time));
                model.AllNotesOff();
            }
        }

        harness.Render(events, size);
        now += size;
        model.EndOfBlock(now);

        const std::string expected = DescribeModel(model);
        const std::string actual = Describe(*layer);
        if (expected != actual)
        {
            std::ostringstream text;
            text << "seed " << seed << ", block " << block << " (limit " << limit << ", per key " << keyLimit
                 << ", unison " << unison << "): layer [" << actual << "] model [" << expected << "]";
            return text.str();
        }
    }
    return {};
}

TEST(VoiceAllocationRandom, LayerFollowsTheModel)
{
    if (const char* replay = std::getenv("QEL_VOICE_SEED"))
    {
        const auto seed = static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10));
        EXPECT_EQ(RunSeed(seed), "") << "replayed seed " << seed;
        return;
    }

    std::random_device device;
    const std::uint32_t base = device();
    for (std::uint32_t run = 0; run < 40; ++run)
    {
        const std::uint32_t seed = base + run;
        const std::string failure = RunSeed(seed);
        ASSERT_EQ(failure, "") << "replay with QEL_VOICE_SEED=" << seed;
    }
}

/** Fixed seeds, so every run also covers the same ground. */
TEST(VoiceAllocationRandom, FixedSeeds)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 42u, 20240611u, 987654321u})
        ASSERT_EQ(RunSeed(seed), "") << "replay with QEL_VOICE_SEED=" << seed;
}

} // namespace
} // namespace qel::test
