// The talk box: its formant filters (the table's own at 44.1 kHz, the same poles in Hz at other
// rates, every vowel stable with its formants where they were), the analog filter's ladder in
// front, the defaults, older documents, a tail from the poles that lets the ring fall away, and
// bounded output at every rate.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/RetroFilter.h"
#include "effects/filters/TalkBox.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel::talk_box_tests
{

using namespace effect_test;

std::shared_ptr<TalkBox> MakeTalkBox(float freq, float q, int filterMode, int vowel)
{
    const auto& ids = RegisterFilterParameters();
    auto box = std::make_shared<TalkBox>();
    box->SetFloatParameter(ids.freq, freq);
    box->SetFloatParameter(ids.q, q);
    box->SetIntParameter(TalkBox::FilterModeId(), filterMode);
    box->SetIntParameter(TalkBox::VowelModeId(), vowel);
    return box;
}

/** Impulse response of a vowel's formant filter alone at a rate. */
std::vector<double> FormantImpulse(int vowel, double rate, std::size_t frames)
{
    const auto c = TalkBoxFormants::Design(vowel, rate);
    TalkBoxFormants::Memory memory {};
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n)
        out[n] = TalkBoxFormants::Run(c, memory, n == 0 ? 1.0 : 0.0);
    return out;
}

struct TalkBoxPeak
{
    double frequency, db;
};

/** The formants of an impulse response: between 100 Hz and 6 kHz, the frequencies whose
    magnitude is the largest within 100 Hz either side and at most 60 dB below the largest (0.25 Hz
    bins, zero-padded), with their levels. */
std::vector<TalkBoxPeak> TalkBoxPeaks(std::vector<float> impulse, double rate)
{
    impulse.resize(std::max(impulse.size(), static_cast<std::size_t>(4.0 * rate)), 0.0f);
    const auto magnitudes = MagnitudeSpectrum(impulse);
    const double binHz = rate / (2.0 * static_cast<double>(magnitudes.size() - 1));
    const auto from = static_cast<std::size_t>(100.0 / binHz);
    const auto to = static_cast<std::size_t>(6000.0 / binHz);
    const auto window = static_cast<std::size_t>(100.0 / binHz);
    const double loudest = *std::max_element(magnitudes.begin() + static_cast<std::ptrdiff_t>(from),
                                             magnitudes.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<TalkBoxPeak> peaks;
    for (std::size_t k = from; k < to; ++k)
    {
        if (magnitudes[k] < 0.001 * loudest || magnitudes[k] < magnitudes[k - 1] || magnitudes[k] < magnitudes[k + 1])
            continue;
        bool largest = true;
        for (std::size_t j = k - window; j <= k + window && largest; ++j)
            largest = magnitudes[j] <= magnitudes[k];
        if (largest)
            peaks.push_back({ static_cast<double>(k) * binHz, 20.0 * std::log10(magnitudes[k]) });
    }
    return peaks;
}

TEST(TalkBoxFormants, TheTableAt44kAndItsPolesMultipliedOutAgain)
{
    for (int vowel = 0; vowel < TalkBoxFormants::vowelCount; ++vowel)
    {
        SCOPED_TRACE(vowel);
        const auto& row = TalkBoxFormants::Table[static_cast<std::size_t>(vowel)];
        EXPECT_EQ(TalkBoxFormants::ForRate(vowel, 44100.0), row);
        const auto again = TalkBoxFormants::FromPoles(vowel, 44100.0);
        for (std::size_t i = 0; i < row.size(); ++i)
            EXPECT_NEAR(again[i], row[i], 1.0e-9 * std::max(1.0, std::fabs(row[i]))) << "c" << i;
        // Five resonances, the lowest formants of speech among them.
        const auto& poles = TalkBoxFormants::PolesOf(vowel);
        EXPECT_GT(poles.front().frequency, 200.0);
        EXPECT_LT(poles.back().frequency, 5500.0);
        for (const auto& pole : poles)
            EXPECT_GT(pole.decay, 0.0) << "inside the unit circle";
    }
    EXPECT_EQ(TalkBoxFormants::ForRate(7, 48000.0), TalkBoxFormants::ForRate(0, 48000.0)) << "outside is A";
}

// Every vowel's filter decays (the energy after a second is below 1e-12 of the first 10 ms) and
// keeps its formants, and their levels, at the same Hz at every rate, up to 768 kHz (multiplied
// out into one tenth-order recursion, it grew without bound from 384 kHz).
TEST(TalkBoxFormants, EveryVowelIsStableWithItsFormantsAtTheSameHz)
{
    for (int vowel = 0; vowel < TalkBoxFormants::vowelCount; ++vowel)
    {
        std::vector<TalkBoxPeak> reference;
        for (const float rate : { 44100.0f, 32000.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f })
        {
            SCOPED_TRACE(testing::Message() << "vowel " << vowel << " " << RateName(rate));
            const auto second = static_cast<std::size_t>(rate);
            const auto impulse = FormantImpulse(vowel, rate, second + second / 100);
            double early = 0.0;
            for (std::size_t n = 0; n < second / 100; ++n)
                early += impulse[n] * impulse[n];
            double late = 0.0;
            for (std::size_t n = second; n < impulse.size(); ++n)
                late += impulse[n] * impulse[n];
            EXPECT_LT(late, 1.0e-12 * early);

            const auto quarter = impulse.begin() + static_cast<std::ptrdiff_t>(second / 4);
            const std::vector<float> rounded(impulse.begin(), quarter);
            const auto peaks = TalkBoxPeaks(rounded, rate);
            if (reference.empty())
                reference = peaks;
            ASSERT_GE(reference.size(), 3u) << "the formants are found";
            ASSERT_EQ(peaks.size(), reference.size());
            for (std::size_t i = 0; i < peaks.size(); ++i)
            {
                EXPECT_NEAR(peaks[i].frequency, reference[i].frequency, reference[i].frequency * 0.005);
                // The highest formant, near a sixth of 32 kHz, moves most: 1.7 dB.
                EXPECT_NEAR(peaks[i].db, reference[i].db, 2.0) << "at " << reference[i].frequency << " Hz";
            }
        }
    }
}

// Through the whole effect, with the ladder open: the vowel's formants at 32, 48 and 96 kHz are
// those at 44.1 kHz.
TEST(TalkBox, VowelFormantsStayInHzThroughTheEffect)
{
    for (const int vowel : { 0, 2, 4 })
    {
        std::vector<TalkBoxPeak> reference;
        for (const float rate : { 44100.0f, 32000.0f, 48000.0f, 96000.0f })
        {
            SCOPED_TRACE(testing::Message() << "vowel " << vowel << " " << RateName(rate));
            EffectRig rig(MakeTalkBox(20000.0f, 0.0f, 0, vowel), rate, 1);
            const auto peaks = TalkBoxPeaks(ImpulseResponse(rig, static_cast<std::size_t>(rate / 4)), rate);
            if (reference.empty())
                reference = peaks;
            ASSERT_GE(peaks.size(), 2u);
            for (std::size_t i = 0; i < 2; ++i)
                EXPECT_NEAR(peaks[i].frequency, reference[i].frequency, reference[i].frequency * 0.01);
        }
    }
}

// The ladder in front is the analog filter's own: the talk box is the analog filter (without key
// tracking) followed by the vowel's formant filter. A mode outside 0 to 2 passes the input on.
TEST(TalkBox, LadderIsTheAnalogFilters)
{
    const auto& ids = RegisterFilterParameters();
    const auto noise = WhiteNoise(6000, 17, 1.5f);
    for (const float rate : kRates)
        for (const int mode : { 0, 1, 2, 5 })
            for (const float q : { 0.2f, 1.0f })
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " mode " << mode << " q " << q);
                EffectRig box(MakeTalkBox(700.0f, q, mode, 3), rate, 1);
                auto retro = std::make_shared<RetroFilter>();
                retro->SetFloatParameter(ids.freq, 700.0f);
                retro->SetFloatParameter(ids.q, q);
                retro->SetIntParameter(RetroFilter::ModeId(), mode);
                EffectRig ladder(retro, rate, 1);
                auto expected = mode <= 2 ? ladder.RenderMono(noise) : noise;
                const auto formant = TalkBoxFormants::Design(3, rate);
                TalkBoxFormants::Memory memory {};
                for (auto& x : expected)
                    x = static_cast<float>(TalkBoxFormants::Run(formant, memory, double(x)));
                EXPECT_EQ(box.RenderMono(noise), expected);
            }
}

// With a filter mode outside 0 to 2 (an older document's) nothing limits the input before the
// formant filter: a NaN reaches its memories, the frame clears that block, and the channel starts
// from rest after it.
TEST(TalkBox, NaNPastTheLadderIsForgotten)
{
    const auto box = MakeTalkBox(1000.0f, 0.2f, 5, 0);
    EffectRig rig(box, 48000.0f, 1);
    auto input = Sine(440.0, 48000.0, 2048);
    input[100] = std::numeric_limits<float>::quiet_NaN();
    const auto out = rig.RenderMono(input);
    EXPECT_EQ(box->GetNonFiniteBlocks(), 1u);
    EXPECT_EQ(Peak(std::span<const float>(out).first(512)), 0.0f);
    EXPECT_TRUE(AllFinite(std::span<const float>(out).last(1536)));
    EXPECT_GT(Peak(std::span<const float>(out).last(512)), 0.0f);
}

TEST(TalkBox, FreshElementAndOlderDocuments)
{
    const auto& ids = RegisterFilterParameters();
    {
        const TalkBox fresh;
        EXPECT_EQ(fresh.GetFloatParameter(ids.freq), 1000.0f);
        EXPECT_EQ(fresh.GetFloatParameter(ids.q), 0.2f);
        EXPECT_EQ(fresh.GetIntParameter(TalkBox::FilterModeId()), 0);
        EXPECT_EQ(fresh.GetIntParameter(TalkBox::VowelModeId()), 0);
    }
    struct Case
    {
        const char* xml;
        int version;
        float freq, q;
        int filterMode, vowel;
    };
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const Case cases[] = {
        { R"(<TalkBox TalkBoxFreq="300" TalkBoxResonance="0.7" TalkBoxFilterMode="2" TalkBoxVowelMode="4"/>)", legacy,
          300.0f, 0.7f, 2, 4 },
        { R"(<TalkBox Freq="500" TalkBoxFilterMode="x" TalkBoxVowelMode="9"/>)", legacy, 500.0f, 0.0f, 0, 9 },
        { R"(<TalkBox Freq="500" TalkBoxFreq="300" TalkBoxVowelMode="4"/>)", current, 500.0f, 0.0f, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto box = std::make_shared<TalkBox>();
        ElementLoadContext context;
        ASSERT_TRUE(box->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_FLOAT_EQ(box->GetFloatParameter(ids.freq), c.freq);
        EXPECT_FLOAT_EQ(box->GetFloatParameter(ids.q), c.q);
        EXPECT_EQ(box->GetIntParameter(TalkBox::FilterModeId()), c.filterMode);
        EXPECT_EQ(box->GetIntParameter(TalkBox::VowelModeId()), c.vowel);
    }
}

// A resonant low cut-off rings for longer than 100 ms: the tail, found from the poles, lets it fall
// 120 dB, then the talk box goes idle.
TEST(TalkBox, TailLetsTheRingFallAway)
{
    for (const float rate : { 48000.0f, 384000.0f })
    {
        SCOPED_TRACE(RateName(rate));
        auto box = MakeTalkBox(100.0f, 1.0f, 0, 0);
        EffectRig rig(box, rate, 1);
        const std::uint32_t tail = box->GetTailSamples();
        EXPECT_GT(tail, static_cast<std::uint32_t>(rate / 10.0f));
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << "still ringing a quarter into the tail";
        EXPECT_LT(ring.atEnd, 2.0e-6f) << "120 dB below the impulse";
        rig.RenderSilence(1024);
        EXPECT_TRUE(box->IsIdle());
    }
}

// A new vowel every 16 frames (each of the five in turn) crossfades between the vowels' own
// filters: the output stays at the level the vowels give held (switched in place, the memories of
// one vowel rang through the next: without bound in the table's direct form at 44.1 kHz, more
// than twice the loudest held in the sections at 48 kHz).
TEST(TalkBox, VowelSwitchedEvery16FramesStaysAtTheHeldLevel)
{
    for (const float rate : { 44100.0f, 48000.0f })
    {
        SCOPED_TRACE(RateName(rate));
        const auto noise = WhiteNoise(24000, 8);
        float held = 0.0f;
        for (int vowel = 0; vowel < 5; ++vowel)
        {
            EffectRig rig(MakeTalkBox(400.0f, 0.9f, 2, vowel), rate);
            held = std::max(held, Peak(rig.RenderMono(noise)));
        }
        const auto box = MakeTalkBox(400.0f, 0.9f, 2, 0);
        EffectRig rig(box, rate);
        float switched = 0.0f;
        for (std::size_t start = 0; start < noise.size(); start += 16)
        {
            box->SetIntParameter(TalkBox::VowelModeId(), static_cast<int>(start / 16) % 5);
            const auto out = rig.RenderMono({ noise.begin() + std::ptrdiff_t(start), noise.begin() + std::ptrdiff_t(start + 16) });
            switched = std::max(switched, Peak(out));
        }
        EXPECT_LT(switched, 2.0f * held) << "the loudest vowel held: " << held;
    }
}

// Whatever the vowel automation, two vowels' filters run at most: a new vowel every 16 frames
// (before, its fade never ended, and all five ran), every frame, and back and forth between two.
TEST(TalkBox, VowelAutomationRunsTwoVowelsAtMost)
{
    const auto noise = WhiteNoise(4800, 3);
    const std::vector<int> cycle { 0, 1, 2, 3, 4 };
    const std::vector<int> pair { 1, 3 };
    for (const auto& [frames, vowels] : { std::pair { 16, cycle }, std::pair { 1, cycle }, std::pair { 16, pair } })
    {
        SCOPED_TRACE(testing::Message() << frames << " frames, " << vowels.size() << " vowels");
        const auto box = MakeTalkBox(400.0f, 0.9f, 2, 0);
        EffectRig rig(box, 48000.0f);
        const auto& state = *static_cast<const TalkBoxState*>(box->GetSharedState());
        for (std::size_t start = 0, n = 0; start < noise.size(); start += std::size_t(frames), ++n)
        {
            box->SetIntParameter(TalkBox::VowelModeId(), vowels[n % vowels.size()]);
            rig.Feed({ noise.begin() + std::ptrdiff_t(start), noise.begin() + std::ptrdiff_t(start) + frames });
            int running = 0;
            for (const auto& memory : state.formantMemories[0])
                running += std::any_of(memory.begin(), memory.end(), [](double m) { return m != 0.0; }) ? 1 : 0;
            ASSERT_LE(running, 2) << "block " << n;
        }
    }
}

// The default settings at every rate the engine takes, fresh and prepared again: noise stays at
// the level it has at 44.1 kHz (at 384 kHz it reached 3.4e38).
TEST(TalkBox, DefaultsStayBoundedAtEveryRate)
{
    const auto level = [](EffectRig& rig) {
        return Peak(rig.RenderMono(WhiteNoise(static_cast<std::size_t>(rig.Rate() / 2.0f), 5)));
    };
    for (const float rate : { 8000.0f, 44100.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f })
    {
        SCOPED_TRACE(RateName(rate));
        const auto box = std::make_shared<TalkBox>();
        {
            EffectRig rig(box, rate, 2);
            EXPECT_LT(level(rig), 10.0f);
        }
        EffectRig again(box, rate, 2);
        EXPECT_LT(level(again), 10.0f);
    }
}

} // namespace qel::talk_box_tests
