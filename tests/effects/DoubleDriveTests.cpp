// The double drive: its two curves against a double-precision reference (amounts used as 0..1),
// the knob filters' responses and their dead centre, voices that keep their own filters, old
// attributes, generic ids, texts and the tail.

#include "EffectTestKit.h"
#include "TwoVoiceRender.h"

#include "effects/drive/DoubleDrive.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::double_drive_tests
{

using namespace effect_test;

struct Setting
{
    float pre = 0.0f;
    float post = 0.0f;
    float low = 0.0f;
    float high = 0.0f;
    float gain = 1.0f;
};

std::shared_ptr<DoubleDrive> Make(const Setting& s)
{
    auto drive = std::make_shared<DoubleDrive>(String());
    const auto& ids = DoubleDrive::GetIds();
    drive->SetFloatParameter(ids.preDrive, s.pre);
    drive->SetFloatParameter(ids.postDrive, s.post);
    drive->SetFloatParameter(ids.lowFreq, s.low);
    drive->SetFloatParameter(ids.highFreq, s.high);
    drive->SetFloatParameter(ids.gain, s.gain);
    return drive;
}

double Usable(double amount)
{
    return std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, 1.0);
}

/** Filters off: the soft curve, the clipped post gain, the output gain, in double precision. */
double Reference(const Setting& s, double x)
{
    const double a = Usable(s.pre);
    const double k = 1.9 * a / (1.0 - 0.95 * a);
    const double soft = (1.0 + k) * x / (1.0 + k * std::fabs(x));
    return std::clamp(soft * (1.0 + 32.0 * Usable(s.post)), -1.0, 1.0) * s.gain;
}

TEST(DoubleDrive, CurvesMatchTheReference)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float amounts[] = {0.0f, 0.05f, 0.5f, 1.0f, 1.0f / 0.95f, 1.5f, -1.0f, nan};
    for (const float pre : amounts)
        for (const float post : amounts)
            for (const float gain : {1.0f, 0.5f})
            {
                const Setting s{pre, post, 0.0f, 0.0f, gain};
                EffectRig rig(Make(s), 48000.0f);
                for (const float x : {-2.0f, -0.5f, -0.01f, 0.0f, 0.03f, 0.05f, 0.1f, 0.5f, 1.0f, 3.0f})
                {
                    const auto out = rig.RenderMono(std::vector<float>(16, x));
                    const double expected = Reference(s, x);
                    ASSERT_TRUE(std::isfinite(out.back())) << pre << " " << post << " " << x;
                    ASSERT_NEAR(out.back(), expected, 2.0e-6 * std::max(1.0, std::fabs(expected)))
                        << "pre " << pre << " post " << post << " gain " << gain << " x " << x;
                }
            }
}

TEST(DoubleDrive, ReferenceNumbers)
{
    struct Case
    {
        Setting s;
        float x, y;
    };
    const Case cases[] = {
        {{}, 0.7f, 0.7f},          {{}, -1.5f, -1.0f},         {{1.0f}, 0.5f, 0.975f},
        {{0.0f, 0.5f}, 0.05f, 0.85f}, {{0.0f, 0.5f}, 0.1f, 1.0f}, {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        EffectRig rig(Make(c.s), 44100.0f);
        EXPECT_NEAR(rig.RenderMono(std::vector<float>(8, c.x)).back(), c.y, 2.0e-6f) << c.x;
    }
}

TEST(DoubleDrive, KnobFiltersAndTheirDeadCentre)
{
    // Resonance 1 puts the cookbook designs at 0 dB on their cut-off; a decade away they are 40 dB
    // down. Low Freq -1 is the knob curve's lowest point, 110.25 Hz; High Freq 0.5 is 413.4 Hz.
    struct Case
    {
        Setting s;
        double cutoff;
        double decade; // the cut-off times this is 40 dB down
    };
    const Case cases[] = {{{0.0f, 0.0f, -1.0f, 0.0f}, 110.25, 10.0}, {{0.0f, 0.0f, 0.0f, 0.5f}, 413.4375, 0.1}};
    for (const float rate : kRates)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " cut-off " << c.cutoff);
            EffectRig rig(Make(c.s), rate);
            const auto impulse = ImpulseResponse(rig, 1u << 15);
            EXPECT_NEAR(MagnitudeDb(impulse, c.cutoff, rate), 0.0, 0.2);
            EXPECT_NEAR(MagnitudeDb(impulse, c.cutoff * c.decade, rate), -40.0, 1.0);
        }
    // Within 0.001 of the centre nothing is filtered.
    const auto noise = WhiteNoise(4096, 9, 0.9f);
    EffectRig centre(Make({0.0f, 0.0f, -0.0005f, 0.0005f}), 48000.0f);
    EXPECT_EQ(centre.RenderMono(noise), noise);
}

TEST(DoubleDrive, VoicesKeepTheirOwnFilters)
{
    // A voice that starts later neither clears nor feeds the one already playing.
    const Setting s{0.6f, 0.02f, -0.4f, 0.3f, 0.8f};
    const auto tone = Sine(220.0, 48000.0, 8192, 0.6);
    const auto noise = WhiteNoise(8192, 3, 0.4f);
    ExpectVoicesKeepTheirOwnState([&] { return Make(s); }, 48000.0f, tone, noise, 2048);
}

TEST(DoubleDrive, OldAttributesOnlyFromVersionMinusOne)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<DoubleDrive Volume="0.5" DoubleDrivePreDrive="0.25" DoubleDriveLowFreq="-0.5"
                                 DoubleDriveHighFreq="x" DoubleDrivePostDrive="3"/>)"),
              tinyxml2::XML_SUCCESS);
    const auto& ids = DoubleDrive::GetIds();
    for (const int version : {ElementLoadContext::legacyLayout, 0, ElementLoadContext::currentLayout})
    {
        DoubleDrive drive;
        EXPECT_TRUE(drive.ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_EQ(drive.GetFloatParameter(ids.gain), legacy ? 0.5f : 1.0f) << version;
        EXPECT_EQ(drive.GetFloatParameter(ids.preDrive), legacy ? 0.25f : 0.0f) << version;
        EXPECT_EQ(drive.GetFloatParameter(ids.lowFreq), legacy ? -0.5f : 0.0f) << version;
        EXPECT_EQ(drive.GetFloatParameter(ids.highFreq), 0.0f) << version; // unreadable: skipped
        EXPECT_EQ(drive.GetFloatParameter(ids.postDrive), legacy ? 3.0f : 0.0f) << version; // unclamped
    }
}

TEST(DoubleDrive, GenericIdsTextsAndTail)
{
    DoubleDrive drive;
    const auto& ids = DoubleDrive::GetIds();
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.preDrive, ids.highFreq, ids.lowFreq, ids.postDrive, ids.gain};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(drive.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(drive.MapParameterId(generic + 5), generic + 5);
    auto& registry = ParameterRegistry::GetInstance();
    EXPECT_EQ(registry.FindFloat(ids.preDrive)->GetDisplayName(), "Pre Drive");
    EXPECT_EQ(registry.FindFloat(ids.lowFreq)->GetDisplayName(), "Low Freq");
    EXPECT_EQ(registry.FindFloat(ids.gain)->ValueToText(nullptr, 0.0f), "-oo dB");
    for (const auto& [rate, samples] : {std::pair{44100.0f, 441u}, std::pair{48000.0f, 480u}, std::pair{32000.0f, 320u}})
    {
        const auto effect = Make({});
        EffectRig rig(effect, rate);
        EXPECT_EQ(effect->GetTailSamples(), samples) << RateName(rate);
        // The 110 Hz low-pass rings for longer than 10 ms: its ring is the tail, and it ends.
        const auto filtered = Make({0.0f, 0.0f, -1.0f});
        EffectRig ringing(filtered, rate);
        const std::uint32_t tail = filtered->GetTailSamples();
        EXPECT_GT(tail, 2 * samples) << RateName(rate);
        const auto ring = ringing.RenderImpulseThroughTail(tail);
        EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << RateName(rate);
        EXPECT_LT(ring.atEnd, 1.0e-5f * ring.start) << RateName(rate);
    }
}

} // namespace qel::double_drive_tests
