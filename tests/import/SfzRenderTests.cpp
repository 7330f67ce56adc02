// Imported regions played through a layer: what the loop and filter opcodes do to the sound.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/SfzImport.h"
#include "tests/import/TestWav.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"

namespace
{

constexpr int rate = 44100;
constexpr std::uint32_t block = 512;
constexpr double pi = 3.14159265358979323846;

class SfzRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool once = []
        {
            qel::RegisterBuiltInElementTypes({&qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                              &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                              &qel::RegisterModulationElementTypes, &qel::RegisterFilterElementTypes});
            qel::InstallSampleReaderHooks();
            qel::InstallModulationSources();
            qel::VFSHolder::GetInstance().MountNativeRoot();
            return true;
        }();
        (void)once;
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The left channel of one held note 60 of the region, frames long.
    std::vector<float> Play(const juce::File& sample, const std::string& opcodes, std::uint32_t frames)
    {
        const std::string text = "<region> sample=" + sample.getFullPathName().toStdString() + " " + opcodes;
        auto keygroup = qel::ImportSfzRegion(qel::ParseSfz(text).groups.at(0).regions.at(0));
        auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
        layer->AddKeygroup(keygroup);
        qel::test::NodeHarness harness(layer, static_cast<float>(rate), block);
        std::vector<float> out;
        for (std::uint32_t done = 0; done < frames; done += block)
        {
            std::vector<qel::RenderEvent> events;
            if (done == 0)
                events.push_back(qel::test::NoteOn(60, 127));
            const auto rendered = harness.Render(events, block);
            out.insert(out.end(), rendered.begin(), rendered.end());
        }
        out.resize(frames);
        return out;
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_sfz_render_" + juce::Uuid().toString());
};

double Energy(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(signal[i]) * signal[i];
    return sum;
}

// Power of the signal's window in the band of whole frequencies low..high, Hann-windowed.
double BandPower(const std::vector<float>& signal, std::size_t from, std::size_t length, double low, double high)
{
    double total = 0.0;
    const double binHz = static_cast<double>(rate) / static_cast<double>(length);
    for (auto bin = static_cast<std::size_t>(std::ceil(low / binHz)); bin * binHz <= high; ++bin)
    {
        std::complex<double> sum;
        for (std::size_t n = 0; n < length; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(length));
            sum += window * signal[from + n] *
                   std::polar(1.0, -2.0 * pi * static_cast<double>(bin) * static_cast<double>(n) /
                                       static_cast<double>(length));
        }
        total += std::norm(sum);
    }
    return total;
}

} // namespace

TEST_F(SfzRenderTest, NoLoopPlaysALoopedSampleOnce)
{
    const juce::File sample = folder.getChildFile("looped.wav");
    qel::test::WriteTestWav(sample, 8000, 60, 2000, 6000);
    const auto looping = Play(sample, "loop_mode=loop_continuous", 20000);
    const auto once = Play(sample, "loop_mode=no_loop", 20000);
    // Both sound at first; only the looping one goes on past the sample's end while held.
    EXPECT_GT(Energy(once, 0, 4000), 1.0);
    EXPECT_GT(Energy(looping, 12000, 20000), 1.0);
    EXPECT_LT(Energy(once, 12000, 20000), 1e-9);
}

TEST_F(SfzRenderTest, ATwoPoleLowPassShapesWhiteNoiseAndATypeAloneFiltersNothing)
{
    const juce::File sample = folder.getChildFile("noise.wav");
    qel::test::WriteTestWav(sample, rate, 60, 1000, rate - 1000);
    constexpr std::size_t from = 8192;
    constexpr std::size_t length = 4096;
    const auto dry = Play(sample, "", from + length);
    const auto filtered = Play(sample, "fil_type=lpf_2p cutoff=1000", from + length);
    const auto typeOnly = Play(sample, "fil_type=lpf_2p", from + length);

    const auto gainDb = [&](const std::vector<float>& wet, double low, double high)
    { return 10.0 * std::log10(BandPower(wet, from, length, low, high) / BandPower(dry, from, length, low, high)); };
    // Flat below about a quarter of the cutoff, strongly down two octaves above it.
    EXPECT_NEAR(gainDb(filtered, 40.0, 250.0), 0.0, 1.5);
    EXPECT_LT(gainDb(filtered, 3800.0, 4200.0), -18.0);
    // A filter type without a cutoff leaves the sound as it is.
    EXPECT_NEAR(gainDb(typeOnly, 40.0, 250.0), 0.0, 0.01);
    EXPECT_NEAR(gainDb(typeOnly, 3800.0, 4200.0), 0.0, 0.01);
}
