// The tails found from poles (the analog filter, the 24 dB low-pass, the tone stack): over a table
// of settings and rates, an impulse through the effect itself has fallen 120 dB by the tail's end
// and stays there, so the tail never cuts the ring; the query runs nothing (bounded root finding).

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/MoogFilter.h"
#include "effects/filters/RetroFilter.h"
#include "effects/filters/ToneStackFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qel::analytic_tail_tests
{

using namespace effect_test;

struct TailCase
{
    std::string name;
    std::function<std::shared_ptr<BasicProcessingElement>()> make;
    float rate;
    double capSeconds;
};

std::shared_ptr<BasicProcessingElement> Ladder(bool moog, float freq, float q)
{
    const auto& ids = RegisterFilterParameters();
    std::shared_ptr<BasicProcessingElement> filter;
    if (moog)
        filter = std::make_shared<MoogFilter>();
    else
        filter = std::make_shared<RetroFilter>();
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    return filter;
}

std::shared_ptr<BasicProcessingElement> Stack(int model, float bass, float middle, float treble)
{
    const auto& ids = ToneStackFilter::Ids();
    auto filter = std::make_shared<ToneStackFilter>();
    filter->SetIntParameter(ids.model, model);
    filter->SetFloatParameter(ids.bass, bass);
    filter->SetFloatParameter(ids.mid, middle);
    filter->SetFloatParameter(ids.treble, treble);
    filter->SetFloatParameter(ids.gain, 0.0f); // unity, so the floor is the impulse's
    return filter;
}

std::vector<TailCase> TailCases()
{
    std::vector<TailCase> cases;
    for (const float rate : { 32000.0f, 48000.0f, 192000.0f })
    {
        for (const bool moog : { false, true })
            for (const float freq : { 40.0f, 400.0f, 4000.0f, 15000.0f })
                for (const float q : { 0.0f, 0.5f, 0.8f, 1.0f })
                    cases.push_back({ std::string(moog ? "MoogFilter" : "Retro") + " " + std::to_string(int(freq)) + " Hz q "
                                          + std::to_string(q),
                                      [=] { return Ladder(moog, freq, q); }, rate, 3.0 });
        for (const int model : { 0, 5, 12, 25 })
            for (const auto& [bass, middle, treble] :
                 { std::array { 1.0f, 0.0f, 1.0f }, std::array { 0.0f, 1.0f, 0.0f }, std::array { 0.5f, 0.5f, 0.5f } })
                cases.push_back({ "ToneStack model " + std::to_string(model) + " bass " + std::to_string(bass),
                                  [=] { return Stack(model, bass, middle, treble); }, rate, 1.0 });
    }
    for (const int model : { 0, 12, 25 })
        cases.push_back({ "ToneStack model " + std::to_string(model) + " bass 1 at 384 kHz",
                          [=] { return Stack(model, 1.0f, 0.0f, 1.0f); }, 384000.0f, 1.0 });
    return cases;
}

// An impulse of 1e-3 (the ladders' clip stays out of the way) through the prepared effect: every
// sample from the tail's end on, over as long again, lies below 1e-6 of it. A tail at its cap
// needs no check (the cap cuts on purpose).
TEST(AnalyticTails, CoverTheMeasuredDecayAcrossSettingsAndRates)
{
    constexpr float impulse = 1.0e-3f;
    for (const auto& c : TailCases())
    {
        SCOPED_TRACE(testing::Message() << c.name << " at " << RateName(c.rate));
        const auto effect = c.make();
        EffectRig rig(effect, c.rate, 1);
        const std::uint32_t tail = effect->GetTailSamples();
        const auto cap = static_cast<std::uint32_t>(std::floor(c.capSeconds * c.rate));
        ASSERT_LE(tail, cap);
        if (tail == cap)
            continue;
        ChannelSignals io(1, std::vector<float>(2 * std::size_t { tail } + 512, 0.0f));
        io[0][0] = impulse;
        rig.Render(io);
        const std::span<const float> after = std::span<const float>(io[0]).subspan(tail);
        EXPECT_LT(Peak(after), 1.0e-6f * impulse) << "tail " << tail;
    }
}

} // namespace qel::analytic_tail_tests
