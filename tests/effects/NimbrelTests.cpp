// The Nimbrel reverb element: value texts and parsing under two locales, the tail table and the
// values that renew it, structural changes that clear the tail, the decay time, XML and the rules.

#include "EffectTestKit.h"

#include "effects/delay-reverb/Nimbrel.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <string>

namespace qel::nimbrel_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;
using P = NimbrelParam;

std::uint32_t Id(P p)
{
    return Nimbrel::Ids()[std::size_t(p)];
}

std::string Text(const Nimbrel& n, P p)
{
    const auto* d = ParameterRegistry::GetInstance().FindFloat(Id(p));
    return d->ValueToText(&n, n.GetFloatParameter(Id(p))).CStr();
}

bool Parse(const Nimbrel& n, P p, const char* text, float& value)
{
    return ParameterRegistry::GetInstance().FindFloat(Id(p))->TextToValue(&n, String(text), value);
}

/** A locale whose decimal separator is a comma. */
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

TEST(Nimbrel, TextsAndParsingInEveryLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "comma locale" : "classic locale");
        Nimbrel n;
        EXPECT_EQ(Text(n, P::DecayTime), "2.00 s");
        EXPECT_EQ(Text(n, P::ModRate), "x 1.00");
        EXPECT_EQ(Text(n, P::DecayLow), "x 1.00");
        EXPECT_EQ(Text(n, P::DecayHigh), "x 1.00");
        EXPECT_EQ(Text(n, P::RoomSize), "20.00 m");
        n.SetFloatParameter(Id(P::RoomSize), 40.0f);
        EXPECT_EQ(Text(n, P::DecayTime), "4.00 s");
        EXPECT_FLOAT_EQ(n.GetFloatParameter(Id(P::DecayTime)), 1.0f);
        n.SetFloatParameter(Id(P::RoomSize), 20.0f);

        const std::pair<const char*, float> decay[] = { { "3", 1.5f }, { "100", 10.0f }, { "0", 0.1f },
                                                        { "3.00 s", 1.5f }, { "3,00", 1.5f } };
        for (const auto& [text, expected] : decay)
        {
            float v = -1.0f;
            ASSERT_TRUE(Parse(n, P::DecayTime, text, v)) << text;
            EXPECT_FLOAT_EQ(v, expected) << text;
        }
        float v = 7.0f;
        EXPECT_FALSE(Parse(n, P::DecayTime, "long", v));
        EXPECT_FLOAT_EQ(v, 7.0f);
        for (const char* text : { "x 2", "2", "x 2.00", "2,00" })
        {
            v = 0.0f;
            ASSERT_TRUE(Parse(n, P::DecayLow, text, v)) << text;
            EXPECT_FLOAT_EQ(v, 2.0f) << text;
        }
        const auto* quality = ParameterRegistry::GetInstance().FindInt(Id(P::Quality));
        EXPECT_EQ(std::string(quality->ValueToText(&n, 2).CStr()), "Low");
        EXPECT_EQ(std::string(quality->ValueToText(&n, 4).CStr()), "High");
        const auto* mode = ParameterRegistry::GetInstance().FindInt(Id(P::Mode));
        EXPECT_EQ(std::string(mode->ValueToText(&n, 0).CStr()), "Lo-Fi");
        std::locale::global(previous);
    }
}

TEST(Nimbrel, TailTableAndTheValuesThatRenewIt)
{
    auto n = std::make_shared<Nimbrel>();
    EffectRig rig(n, 48000.0f);
    EXPECT_EQ(n->GetTailSamples(), 192000u);
    n->SetFloatParameter(Id(P::DecayLow), 3.0f);
    EXPECT_EQ(n->GetTailSamples(), 576000u);
    n->SetBoolParameter(Id(P::LowCut), true);
    EXPECT_EQ(n->GetTailSamples(), 192000u);
    n->SetFloatParameter(Id(P::PreDelay), 100.0f);
    EXPECT_EQ(n->GetTailSamples(), 196800u);
    EXPECT_FLOAT_EQ(n->GetFloatParameter(Id(P::PreDelay)), 100.0f);
    n->SetBoolParameter(Id(P::Freeze), true);
    EXPECT_EQ(n->GetTailSamples(), std::numeric_limits<std::uint32_t>::max());
}

TEST(Nimbrel, FreezeSwitchedOnInSilenceKeepsTheReverb)
{
    auto n = std::make_shared<Nimbrel>();
    EffectRig rig(n, 48000.0f);
    n->SetFloatParameter(Id(P::Mix), 1.0f);
    n->SetFloatParameter(Id(P::DecayTime), 0.1f); // tail 0.4 s
    rig.Feed(WhiteNoise(9600, 1));
    // Silence has started; the cached tail says 0.4 s. Freeze now holds the reverb.
    rig.RenderSilence(4800, 256);
    n->SetBoolParameter(Id(P::Freeze), true);
    rig.RenderSilence(48000, 256);
    ChannelSignals io(2, std::vector<float>(4800, 0.0f));
    rig.Render(io);
    EXPECT_GT(effect_test::Rms(io[0]), 1e-6) << "the frozen reverb still sounds a second later";
}

TEST(Nimbrel, QualityChangeClearsTheTailOnlyWithClearOnChange)
{
    for (const bool clear : { true, false })
    {
        SCOPED_TRACE(clear);
        auto n = std::make_shared<Nimbrel>();
        EffectRig rig(n, 48000.0f);
        n->SetFloatParameter(Id(P::Mix), 1.0f); // equal power: no dry part
        n->SetBoolParameter(Id(P::ClearOnChange), clear);
        rig.Feed(WhiteNoise(24000, 2));
        n->SetIntParameter(Id(P::Quality), 4);
        ChannelSignals io(2, std::vector<float>(2048, 0.0f));
        io[0][2047] = 1e-9f; // not flagged silent: the block renders
        rig.Render(io);
        ASSERT_NE(n->GetSharedState(), nullptr);
        EXPECT_EQ(static_cast<NimbrelState*>(n->GetSharedState())->GetCore()->GetLineCount(), 16u);
        const double rms = effect_test::Rms(std::span<const float>(io[0]).first(1024));
        if (clear)
            EXPECT_EQ(rms, 0.0);
        else
            EXPECT_GT(rms, 1e-4);
    }
}

TEST(Nimbrel, DecayTimeFollowsRoomSizeTimesDecayTime)
{
    for (const auto& [room, decay] : { std::pair { 20.0f, 1.0f }, std::pair { 40.0f, 0.5f }, std::pair { 10.0f, 3.0f } })
    {
        SCOPED_TRACE(room * decay);
        auto n = std::make_shared<Nimbrel>();
        EffectRig rig(n, 48000.0f);
        n->SetFloatParameter(Id(P::Mix), 1.0f);
        n->SetFloatParameter(Id(P::ModDepth), 0.0f);
        n->SetFloatParameter(Id(P::RoomSize), room);
        n->SetFloatParameter(Id(P::DecayTime), decay);
        const double expected = 0.1 * room * decay;
        const auto frames = static_cast<std::size_t>(48000.0 * expected * 1.2);
        ChannelSignals io(2, std::vector<float>(frames, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        rig.Render(io);
        // Schroeder integration; the slope from -5 to -35 dB gives T60.
        std::vector<double> energy(frames + 1, 0.0);
        for (std::size_t i = frames; i-- > 0;)
            energy[i] = energy[i + 1] + static_cast<double>(io[0][i]) * io[0][i];
        const auto at = [&](double db) {
            for (std::size_t i = 0; i < frames; ++i)
                if (10.0 * std::log10(energy[i] / energy[0]) <= db)
                    return static_cast<double>(i) / 48000.0;
            return 0.0;
        };
        const double t60 = (at(-35.0) - at(-5.0)) * 2.0;
        EXPECT_NEAR(t60, expected, 0.1 * expected);
    }
}

TEST(Nimbrel, GenericIdsAndXml)
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    Nimbrel saved;
    EXPECT_EQ(saved.MapParameterId(base + 6), Id(P::HiCut));
    EXPECT_EQ(saved.MapParameterId(base + 0), Id(P::RoomSize));
    EXPECT_EQ(saved.MapParameterId(base + 20), Id(P::PreDelay));
    EXPECT_EQ(saved.MapParameterId(base + 21), base + 21);
    EXPECT_EQ(saved.MapParameterId(Id(P::Mix)), Id(P::Mix));

    saved.SetFloatParameter(Id(P::RoomSize), 33.0f);
    saved.SetIntParameter(Id(P::Quality), 4);
    saved.SetBoolParameter(Id(P::Freeze), true);
    saved.SetBoolParameter(Id(P::ClearOnChange), false);
    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    saved.SaveToXml(document, save);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    const std::string text = printer.CStr();
    EXPECT_NE(text.find("NimbrelVersion=\"1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("ClearOnChange"), std::string::npos) << text;

    Nimbrel loaded;
    ElementLoadContext load;
    ASSERT_TRUE(loaded.LoadAndResolve(*document.RootElement(), load, ElementLoadContext::currentLayout));
    EXPECT_FLOAT_EQ(loaded.GetFloatParameter(Id(P::RoomSize)), 33.0f);
    EXPECT_EQ(loaded.GetIntParameter(Id(P::Quality)), 4);
    EXPECT_TRUE(loaded.GetBoolParameter(Id(P::Freeze)));
    EXPECT_TRUE(loaded.GetBoolParameter(Id(P::ClearOnChange)));
    EXPECT_EQ(loaded.GetIntParameter(Id(P::MixMode)), 1);

    // Saved before the mix law: linear, whatever the attribute says.
    Nimbrel old;
    ASSERT_TRUE(old.ReadProperties(*document.RootElement(), 0));
    EXPECT_EQ(old.GetIntParameter(Id(P::MixMode)), 0);
    Nimbrel unchecked;
    ASSERT_TRUE(unchecked.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(unchecked.GetIntParameter(Id(P::MixMode)), 1);
}

TEST(Nimbrel, RulesBusOnlyAllocationsSettersAndNaN)
{
    for (const int quality : { 2, 3, 4 })
    {
        SCOPED_TRACE(quality);
        auto n = std::make_shared<Nimbrel>();
        EffectRig rig(n, 48000.0f);
        n->SetIntParameter(Id(P::Quality), quality);
        EXPECT_FALSE(n->IsPerVoice());
        EXPECT_EQ(static_cast<NimbrelState*>(n->GetTemplateState())->GetCore(), nullptr);
        ChannelSignals io(2, WhiteNoise(4096, 3));
        EXPECT_EQ(rig.Render(io), 0u);
        n->SetBoolParameter(Id(P::DiffusionOnOff), true);
        n->SetFloatParameter(Id(P::DiffusionStart), 10.0f);
        io.assign(2, WhiteNoise(4096, 4));
        EXPECT_EQ(rig.Render(io), 0u) << "diffusion moved without allocating";
        EXPECT_TRUE(effect_test::AllFinite(io[0]));
    }

    auto n = std::make_shared<Nimbrel>();
    EffectRig rig(n, 48000.0f);
    auto* shared = n->GetSharedState();
    {
        const P floats[] = { P::RoomSize, P::DecayTime, P::DiffusionStart, P::Rolloff, P::Mix, P::Shape };
        effect_test::SetterThread setter([&](std::uint64_t call) {
            auto* info = n->GetFloatParameterInfo(Id(floats[call % 6]));
            const auto& d = info->GetTypedDescription();
            info->SetValue(*n, shared, (call / 6) % 2 == 0 ? d.GetMin() : d.GetMax());
            n->GetBoolParameterInfo(Id(P::DiffusionOnOff))->SetValue(*n, shared, call % 2 == 0);
        });
        for (int block = 0; block < 200 || setter.GetCalls() < 50; ++block)
        {
            ChannelSignals io(2, WhiteNoise(512, 5));
            rig.Render(io);
            ASSERT_TRUE(effect_test::AllFinite(io[0]));
            ASSERT_LT(block, 1000000) << "the setter thread never ran";
        }
    }
    ChannelSignals nan(2, std::vector<float>(512, 0.0f));
    nan[0][3] = std::numeric_limits<float>::quiet_NaN();
    rig.Render(nan);
    ChannelSignals after(2, effect_test::Sine(440.0, 48000.0, 16384));
    rig.Render(after);
    EXPECT_TRUE(effect_test::AllFinite(std::span<const float>(after[0]).subspan(8192)));
}

} // namespace qel::nimbrel_tests
