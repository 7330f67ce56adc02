// The QEL drive: its curve against a double-precision reference (the amount used as 0..1),
// the knob filter's low-pass, high-pass, resonance and dead centre, voices that keep their own
// filter, old attributes and generic ids.

#include "EffectTestKit.h"
#include "TwoVoiceRender.h"

#include "effects/drive/QelDrive.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::qel_drive_tests
{

using namespace effect_test;

// Tests the drive by building it from a small bundle of settings, rendering through an EffectRig
// and comparing with a formula, with the input itself or with a second render. Drive 0 makes the
// curve a straight line, which lets the filter be measured alone, and cut-off 0 takes the filter
// out, which lets the curve be measured alone. The last test needs no audio: it loads old XML
// attributes and checks id mapping, tail and text.
struct Setting
{
    // The tests fill these fields by position, as in Make({0.0f, cutoff, q}), so their order
    // matters. Fields left out keep defaults that pass the input through unchanged.
    float drive = 0.0f;
    float cutoff = 0.0f;
    float q = 0.0f;
    float gain = 1.0f;
};

std::shared_ptr<QelDrive> Make(const Setting& s)
{
    auto drive = std::make_shared<QelDrive>(String());
    const auto& ids = QelDrive::GetIds();
    drive->SetFloatParameter(ids.drive, s.drive);
    drive->SetFloatParameter(ids.cutoff, s.cutoff);
    drive->SetFloatParameter(ids.q, s.q);
    drive->SetFloatParameter(ids.gain, s.gain);
    return drive;
}

// Constant input is enough because the curve has no memory while the filter is out of the path. An
// amount of 1 / 0.95 would make the denominator 1 - 0.95 a zero and 1.2 would make it negative, so
// both must act as 1; -0.5 and NaN must act as 0.
TEST(QelDrive, CurveMatchesTheReference)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float amount : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 1.0f / 0.95f, 1.2f, -0.5f, nan})
        for (const float gain : {1.0f, 0.25f})
        {
            EffectRig rig(Make({amount, 0.0f, 0.0f, gain}), 48000.0f);
            // NaN is handled apart because std::clamp cannot order it.
            const double a = std::isnan(amount) ? 0.0 : std::clamp(double(amount), 0.0, 1.0);
            const double k = 1.9 * a / (1.0 - 0.95 * a);
            for (const float x : {-4.0f, -1.0f, -0.2f, 0.0f, 0.001f, 0.3f, 0.5f, 1.0f, 2.0f})
            {
                const double expected = (1.0 + k) * x / (1.0 + k * std::fabs(x)) * gain;
                const auto out = rig.RenderMono(std::vector<float>(16, x));
                // The tolerance is absolute up to an expected magnitude of 1 and relative above
                // it: at amount 0 and x = -4 it is 8e-6.
                ASSERT_NEAR(out.back(), expected, 2.0e-6 * std::max(1.0, std::fabs(expected)))
                    << "amount " << amount << " gain " << gain << " x " << x;
            }
        }
    // The design's numbers at Drive 1: nothing clips.
    EffectRig rig(Make({1.0f}), 44100.0f);
    // Here k = 1.9 / 0.05 = 38, so x = 0.5 gives 39 * 0.5 / (1 + 19) = 0.975, and x = 2 gives 78 /
    // 77, slightly above 1.
    EXPECT_NEAR(rig.RenderMono(std::vector<float>(4, 0.5f)).back(), 0.975f, 1.0e-6f);
    EXPECT_NEAR(rig.RenderMono(std::vector<float>(4, 2.0f)).back(), 78.0f / 77.0f, 1.0e-5f);
}

// Compares with exact equality, so even a filter or gain that only rounds differently would fail.
// Q is 0.7 to show that resonance has no effect at the centre, and the noise exceeds 1 to show
// that nothing clips.
TEST(QelDrive, DefaultsAndTheDeadCentreLeaveTheInputBitIdentical)
{
    const auto noise = WhiteNoise(4096, 12, 1.5f);
    for (const float cutoff : {0.0f, 0.0005f, -0.0009f})
    {
        EffectRig rig(Make({0.0f, cutoff, 0.7f}), 48000.0f);
        EXPECT_EQ(rig.RenderMono(noise), noise) << cutoff;
    }
}

TEST(QelDrive, KnobFilterResponses)
{
    // The cookbook designs with resonance r = 1 + 24 Q have |H| = r at the cut-off.
    struct Case
    {
        float cutoff, q;
        // A factor on the cut-off, not a frequency: 10 looks above the low-pass at 1102.5 Hz, 0.1
        // below the high-pass at about 41.3 Hz. Second-order slopes fall 40 dB per decade, and
        // this far out the resonance hardly matters.
        double frequency, decade; // the cut-off, and where it is 40 dB down
    };
    const Case cases[] = {{-1.0f, 0.0f, 110.25, 10.0}, {0.5f, 0.0f, 413.4375, 0.1}, {0.5f, 1.0f, 413.4375, 0.1}};
    for (const float rate : kRates)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " cutoff " << c.cutoff << " q " << c.q);
            EffectRig rig(Make({0.0f, c.cutoff, c.q}), rate);
            const auto impulse = ImpulseResponse(rig, 1u << 16);
            // Q 0 gives 0 dB and Q 1 gives 20 log10(25), about 28 dB.
            EXPECT_NEAR(MagnitudeDb(impulse, c.frequency, rate), 20.0 * std::log10(1.0 + 24.0 * c.q), 0.3);
            EXPECT_NEAR(MagnitudeDb(impulse, c.frequency * c.decade, rate), -40.0, 1.0);
        }
}

TEST(QelDrive, ResonanceIsUsedAsZeroToOne)
{
    // Below Q 0 the design's resonance 1 + 24 Q would reach 0 and below.
    const auto noise = WhiteNoise(4096, 6, 0.5f);
    // Q -1 taken literally would give a resonance of 1 - 24 = -23, and Q 3 would give 73 instead
    // of 25. Each must match the nearest end of the range bit for bit, with a rig of its own so
    // that no filter memory carries over.
    for (const auto& [outside, inside] : {std::pair{-1.0f, 0.0f}, std::pair{3.0f, 1.0f}})
    {
        EffectRig a(Make({0.2f, -0.5f, outside}), 48000.0f);
        EffectRig b(Make({0.2f, -0.5f, inside}), 48000.0f);
        const auto out = a.RenderMono(noise);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_EQ(out, b.RenderMono(noise)) << outside;
    }
}

TEST(QelDrive, VoicesKeepTheirOwnFilter)
{
    // The cut-off must stay away from 0: at the centre the filter is out of the path and there
    // would be no state for the voices to mix up.
    const Setting s{0.5f, -0.3f, 0.6f, 0.9f};
    const auto tone = Sine(330.0, 44100.0, 8192, 0.5);
    const auto noise = WhiteNoise(8192, 8, 0.5f);
    ExpectVoicesKeepTheirOwnState([&] { return Make(s); }, 44100.0f, tone, noise, 3000);
}

// The old attribute names count only under the legacy layout; under version 0 the same element
// must leave the defaults. The unreadable "oops" leaves the drive at 0 without making the load
// fail.
TEST(QelDrive, OldAttributesGenericIdsAndTexts)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<QelDrive QelDriveFreq="-0.5" QelDriveQ="0.25" QelDriveDrive="oops" Volume="0.5"/>)"),
              tinyxml2::XML_SUCCESS);
    const auto& ids = QelDrive::GetIds();
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        QelDrive drive;
        EXPECT_TRUE(drive.ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_EQ(drive.GetFloatParameter(ids.cutoff), legacy ? -0.5f : 0.0f);
        EXPECT_EQ(drive.GetFloatParameter(ids.q), legacy ? 0.25f : 0.0f);
        EXPECT_EQ(drive.GetFloatParameter(ids.drive), 0.0f);
        EXPECT_EQ(drive.GetFloatParameter(ids.gain), legacy ? 0.5f : 1.0f);
    }
    QelDrive drive;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.drive, ids.cutoff, ids.q, ids.gain};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(drive.MapParameterId(generic + i), order[i]) << i;
    // One past the four mapped ids, so it comes back unchanged.
    EXPECT_EQ(drive.MapParameterId(generic + 4), generic + 4);
    EXPECT_EQ(drive.GetTailSamples(), 0u);
    // A gain of 0 has no finite value in dB, so the text has its own form for it.
    EXPECT_EQ(ParameterRegistry::GetInstance().FindFloat(ids.gain)->ValueToText(nullptr, 0.0f), "-oo dB");
}

} // namespace qel::qel_drive_tests
