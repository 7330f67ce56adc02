// Imported regions played through a layer: what the loop and filter opcodes do to the sound.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/import/ImportTestSetup.h"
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
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/SfzImport.h"
#include "tests/import/TestWav.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"

namespace
{

constexpr int rate = 44100;
// Frames in one render call. Lengths that are not a multiple of it are rendered in whole blocks
// and cut afterwards.
constexpr std::uint32_t block = 512;
constexpr double pi = 3.14159265358979323846;

// gtest builds a new fixture for each test, so each one gets its own folder name and starts
// without files left by another.
class SfzRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::InstallImportTestTypes();
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The left channel of one held note 60 of the region, frames long.
    std::vector<float> Play(const juce::File& sample, const std::string& opcodes, std::uint32_t frames)
    {
        // The sample is written with its full path, and the opcodes follow on the same line, so an
        // empty string leaves the region with its sample alone.
        const std::string text = "<region> sample=" + sample.getFullPathName().toStdString() + " " + opcodes;
        const qel::SfzDocument document = qel::ParseSfz(text);
        // The opcode table and the origins are parallel lists: both must be taken at the same
        // group and region index.
        auto keygroup = qel::ImportSfzRegion(document.groups.at(0).regions.at(0),
                                             document.groups.at(0).regionOrigins.at(0), document);
        auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
        layer->AddKeygroup(keygroup);
        qel::test::NodeHarness harness(layer, static_cast<float>(rate), block);
        std::vector<float> out;
        // For 20,000 frames this makes 40 blocks, or 20,480 frames, and the resize below drops the
        // last 480.
        for (std::uint32_t done = 0; done < frames; done += block)
        {
            std::vector<qel::RenderEvent> events;
            // The note starts in the first block and is never released, so any silence later on
            // comes from the sample or its envelope.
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

// Sum of squares from "from" up to but not including "to"; the signal must hold at least "to"
// frames.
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
    // With 4,096 frames a bin is about 10.77 Hz wide, so a band of 40 to 250 Hz takes bins 4 to
    // 23, at about 43 to 248 Hz.
    const double binHz = static_cast<double>(rate) / static_cast<double>(length);
    for (auto bin = static_cast<std::size_t>(std::ceil(low / binHz)); bin * binHz <= high; ++bin)
    {
        std::complex<double> sum;
        for (std::size_t n = 0; n < length; ++n)
        {
            // The window fades both ends to zero. Without it, the cut edges would spread strong
            // low frequencies into the high band, where a filtered signal is weak.
            const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(length));
            sum += window * signal[from + n] *
                   std::polar(1.0, -2.0 * pi * static_cast<double>(bin) * static_cast<double>(n) /
                                       static_cast<double>(length));
        }
        // The result is not scaled by length or window, so it has meaning only as a ratio between
        // calls with the same length and band.
        total += std::norm(sum);
    }
    return total;
}

} // namespace

TEST_F(SfzRenderTest, WithoutALoopModeTheSamplesOwnLoopPlaysAndNoLoopPlaysOnce)
{
    const juce::File looped = folder.getChildFile("looped.wav");
    // The sample has 8,000 frames and its own loop between 2,000 and 6,000; the plain one gets
    // zeros there and has no loop.
    qel::test::WriteTestWav(looped, 8000, 60, 2000, 6000);
    const juce::File plain = folder.getChildFile("plain.wav");
    qel::test::WriteTestWav(plain, 8000, 60, 0, 0);
    // The parser puts no_loop in the opcode table even when the file is silent about it, so this
    // call and the next differ in how that value came about, not in the value.
    const auto own = Play(looped, "", 20000);
    const auto written = Play(looped, "loop_mode=no_loop", 20000);
    const auto once = Play(plain, "loop_mode=no_loop", 20000);
    // All sound at first; only the looped sample without a loop_mode goes on past its end while held.
    EXPECT_GT(Energy(once, 0, 4000), 1.0);
    EXPECT_GT(Energy(written, 0, 4000), 1.0);
    // The window begins 4,000 frames after the end of the sample, so sound here can come only from
    // a loop.
    EXPECT_GT(Energy(own, 12000, 20000), 1.0);
    EXPECT_LT(Energy(written, 12000, 20000), 1e-9);
    EXPECT_LT(Energy(once, 12000, 20000), 1e-9);
}

TEST_F(SfzRenderTest, ATwoPoleLowPassShapesWhiteNoiseAndATypeAloneFiltersNothing)
{
    const juce::File sample = folder.getChildFile("noise.wav");
    // One second long, so the 12,288 frames played below stay well before its end.
    qel::test::WriteTestWav(sample, rate, 60, 1000, rate - 1000);
    // Measuring starts late to leave out the onset of the note and of the filter.
    constexpr std::size_t from = 8192;
    constexpr std::size_t length = 4096;
    const auto dry = Play(sample, "", from + length);
    const auto filtered = Play(sample, "fil_type=lpf_2p cutoff=1000", from + length);
    const auto typeOnly = Play(sample, "fil_type=lpf_2p", from + length);

    // Dividing by the dry sound over the same frames cancels the uneven spectrum of the noise
    // itself, leaving the filter's gain.
    const auto gainDb = [&](const std::vector<float>& wet, double low, double high)
    { return 10.0 * std::log10(BandPower(wet, from, length, low, high) / BandPower(dry, from, length, low, high)); };
    // Flat below about a quarter of the cutoff, strongly down two octaves above it.
    EXPECT_NEAR(gainDb(filtered, 40.0, 250.0), 0.0, 1.5);
    // Two poles fall by about 12 dB an octave, so two octaves above 1,000 Hz the loss is near 24
    // dB; the limit leaves 6 dB to spare.
    EXPECT_LT(gainDb(filtered, 3800.0, 4200.0), -18.0);
    // A filter type without a cutoff leaves the sound as it is.
    EXPECT_NEAR(gainDb(typeOnly, 40.0, 250.0), 0.0, 0.01);
    EXPECT_NEAR(gainDb(typeOnly, 3800.0, 4200.0), 0.0, 0.01);
}

namespace
{

// An SFZ file (and the files it includes) written beside a few samples, imported as the loader
// does and played: note 60 held from the first frame, released at releaseAt when given.
struct PlayedFile
{
    // The rows below fill these fields by position, so a field that is moved or added in between
    // changes what they mean.
    const char* title;
    std::string sfz;
    std::vector<std::pair<std::string, std::string>> included;
    std::string reference; // played the same way for the check; empty for none
    // When the row names no reference, the second argument is an empty vector and the check must
    // not index it.
    std::function<void(const std::vector<float>& out, const std::vector<float>& reference)> check;
    std::uint32_t frames = 12288;
    std::optional<std::uint32_t> releaseAt;
};

bool AllFinite(const std::vector<float>& signal)
{
    return std::all_of(signal.begin(), signal.end(), [](float v) { return std::isfinite(v); });
}

double PeakOf(const std::vector<float>& signal)
{
    double peak = 0.0;
    // std::max keeps the old peak when the new value is not a number, so such samples go unnoticed
    // here. AllFinite has to be checked first.
    for (const float v : signal)
        peak = std::max(peak, std::abs(static_cast<double>(v)));
    return peak;
}

// Upward zero crossings in each window of the signal: the lowest and highest count.
std::pair<int, int> CrossingRange(const std::vector<float>& signal, std::size_t window)
{
    int lowest = 1 << 30;
    int highest = 0;
    // Starts at the second window to pass over the onset, and leaves out an incomplete window at
    // the end. A signal shorter than two windows gives the starting values 1 << 30 and 0.
    for (std::size_t from = window; from + window <= signal.size(); from += window)
    {
        int count = 0;
        // Pairs lie inside one window, so a crossing exactly on the border between two is counted
        // in neither.
        for (std::size_t i = from + 1; i < from + window; ++i)
            count += signal[i - 1] < 0.0f && signal[i] >= 0.0f ? 1 : 0;
        lowest = std::min(lowest, count);
        highest = std::max(highest, count);
    }
    return {lowest, highest};
}

} // namespace

class SfzFileRenderTest : public SfzRenderTest
{
protected:
    std::vector<float> PlayFile(const std::string& text, const std::vector<std::pair<std::string, std::string>>& included,
                                std::uint32_t frames, std::optional<std::uint32_t> releaseAt)
    {
        // Included files must be on disk before the import, which reads them. They stay in the
        // folder for later calls in the same test.
        for (const auto& [name, content] : included)
        {
            const juce::File file = folder.getChildFile(name);
            // A name such as parts/regions.sfz needs its folder made first. These checks are
            // EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
            EXPECT_TRUE(file.getParentDirectory().createDirectory());
            EXPECT_TRUE(file.replaceWithText(content.c_str()));
        }
        // Each call writes over the same file, so a reference played after a row replaces that
        // row's text.
        const juce::File file = folder.getChildFile("instrument.sfz");
        EXPECT_TRUE(file.replaceWithText(text.c_str()));
        std::shared_ptr<qel::Program> program(
            qel::ImportSfz(qel::Path(file.getFullPathName().toStdString().c_str()), false, nullptr));
        if (program == nullptr)
        {
            ADD_FAILURE() << "no program";
            // Silence of the full length, so the checks that index the output stay within it after
            // the failure is noted.
            return std::vector<float>(frames, 0.0f);
        }
        qel::test::NodeHarness harness(program, static_cast<float>(rate), block);
        std::vector<float> out;
        for (std::uint32_t done = 0; done < frames; done += block)
        {
            std::vector<qel::RenderEvent> events;
            if (done == 0)
                events.push_back(qel::test::NoteOn(60, 127));
            // The release falls in one block, at its offset within it: releaseAt 1000 is sent with
            // the block that begins at 512, at offset 488.
            if (releaseAt && *releaseAt >= done && *releaseAt < done + block)
                events.push_back(qel::test::NoteOff(60, *releaseAt - done));
            const auto rendered = harness.Render(events, block);
            out.insert(out.end(), rendered.begin(), rendered.end());
        }
        out.resize(frames);
        return out;
    }
};

// Each row is a fault that was audible: the file is imported and played, and the sound measured.
TEST_F(SfzFileRenderTest, WhatTheFileSaysIsWhatSounds)
{
    qel::test::WriteTestWav(folder.getChildFile("noise.wav"), 8000, 60, 0, 0);
    // At 441 Hz one period is exactly 100 frames, which keeps the crossing counts below easy to
    // predict.
    qel::test::WriteTestWav(folder.getChildFile("sine.wav"), rate, 60, 0, 0, 441.0);
    ASSERT_TRUE(folder.getChildFile("a").createDirectory());
    ASSERT_TRUE(folder.getChildFile("b").createDirectory());
    qel::test::WriteTestWav(folder.getChildFile("a/x.wav"), 8000, 60, 0, 0);
    qel::test::WriteTestWav(folder.getChildFile("b/y.wav"), 8000, 60, 0, 0);

    const auto sounds = [](const std::vector<float>& out, const std::vector<float>&)
    { EXPECT_GT(Energy(out, 0, 4000), 1.0); };
    // The finite check comes first, since a ratio of energies says little once a sample is not a
    // number.
    const auto asLoudAs = [](const std::vector<float>& out, const std::vector<float>& reference)
    {
        ASSERT_TRUE(AllFinite(out));
        EXPECT_NEAR(Energy(out, 0, 4000) / Energy(reference, 0, 4000), 1.0, 1e-3);
    };
    // In the $NAME row, volume -20 dB means a hundredth of the energy, hence 0.01. In the
    // default_path row, note 60 belongs to a/x.wav, which exists under the first path alone: had
    // the last path been used for both regions, nothing would sound.
    const std::vector<PlayedFile> rows = {
        {"loop_end is the loop's last frame",
         "<region> sample=noise.wav loop_mode=loop_continuous loop_start=2000 loop_end=5999",
         {},
         "",
         [](const std::vector<float>& out, const std::vector<float>&)
         {
             // Frames 2000 to 5999 inclusive make a loop of 4,000, so the output repeats after
             // exactly that many. Taking loop_end as one past the last frame would make it 3,999.
             // From frame 7000 on playback is already inside the loop, and noise does not match
             // itself one frame off.
             double sameAt4000 = 0.0;
             double sameAt3999 = 0.0;
             for (std::size_t n = 7000; n < 8000; ++n)
             {
                 sameAt4000 = std::max(sameAt4000, std::abs(static_cast<double>(out[n]) - out[n + 4000]));
                 sameAt3999 = std::max(sameAt3999, std::abs(static_cast<double>(out[n]) - out[n + 3999]));
             }
             EXPECT_LT(sameAt4000, 1e-6);
             EXPECT_GT(sameAt3999, 0.01);
         }},
        {"a $NAME is expanded", "#define $KEY 60\n#define $SOFT -20\n<region> sample=noise.wav key=$KEY volume=$SOFT",
         {},
         "<region> sample=noise.wav key=60",
         [](const std::vector<float>& out, const std::vector<float>& reference)
         { EXPECT_NEAR(Energy(out, 0, 4000) / Energy(reference, 0, 4000), 0.01, 1e-3); }},
        {"a file of includes gives their regions", "#include \"parts/regions.sfz\"\n",
         {{"parts/regions.sfz", "<region> sample=noise.wav key=60\n"}},
         "",
         sounds},
        {"a $NAME no define gave leaves key absent", "<region> sample=noise.wav key=$UNSET", {}, "", sounds},
        {"each region takes the default_path written above it",
         "<control> default_path=a/\n<region> sample=x.wav key=60\n<control> default_path=b/\n<region> sample=y.wav "
         "key=61",
         {},
         "",
         sounds},
        {"volume=nan plays at 0 dB", "<region> sample=noise.wav volume=nan", {}, "<region> sample=noise.wav", asLoudAs},
        {"volume=inf plays at 0 dB", "<region> sample=noise.wav volume=inf", {}, "<region> sample=noise.wav", asLoudAs},
        {"pan=inf plays centred", "<region> sample=noise.wav pan=inf", {}, "<region> sample=noise.wav", asLoudAs},
        {"ampeg_sustain=nan plays at full level", "<region> sample=noise.wav ampeg_sustain=nan", {},
         "<region> sample=noise.wav", asLoudAs},
        {"ampeg_sustain=-1e30 is held at silence, never beyond full level",
         "<region> sample=noise.wav ampeg_sustain=-1e30 ampeg_decay=0.01", {}, "<region> sample=noise.wav",
         [](const std::vector<float>& out, const std::vector<float>& reference)
         {
             ASSERT_TRUE(AllFinite(out));
             EXPECT_LE(PeakOf(out), PeakOf(reference) * 1.0001);
             // The decay of 0.01 seconds is 441 frames, so by frame 4,000 the level has long
             // reached the sustain, which must be silence.
             EXPECT_LT(Energy(out, 4000, 8000), 1e-6);
         }},
        {"the filter envelope moves the cutoff", "<region> sample=noise.wav fil_type=lpf_2p cutoff=300 fileg_depth=4800",
         {},
         "<region> sample=noise.wav fil_type=lpf_2p cutoff=300",
         [](const std::vector<float>& out, const std::vector<float>& reference)
         {
             // A depth of 4,800 cents is four octaves, so a full envelope lifts the cutoff from
             // 300 to 4,800 Hz. The band from 2,000 to 4,000 Hz lies between the two, where the
             // difference is large.
             const double gain = BandPower(out, 2048, 4096, 2000.0, 4000.0) /
                                 BandPower(reference, 2048, 4096, 2000.0, 4000.0);
             EXPECT_GT(10.0 * std::log10(gain), 10.0);
         }},
        {"the pitch LFO modulates the pitch", "<region> sample=sine.wav pitchlfo_freq=2 pitchlfo_depth=1200", {},
         "<region> sample=sine.wav",
         [](const std::vector<float>& out, const std::vector<float>& reference)
         {
             // A window of 2,205 frames is 50 ms, a tenth of the LFO's period at 2 Hz, so the
             // pitch can be told apart from one window to the next.
             const auto [low, high] = CrossingRange(out, 2205);
             const auto [plainLow, plainHigh] = CrossingRange(reference, 2205);
             EXPECT_GT(high, low * 3 / 2);
             // The unmodulated sine has 22.05 periods in a window, so its counts may differ by one
             // through phase alone.
             EXPECT_LE(plainHigh - plainLow, 1);
         },
         static_cast<std::uint32_t>(rate)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.title);
        const auto out = PlayFile(row.sfz, row.included, row.frames, row.releaseAt);
        // The reference is given no files to write, and it is played after the row because both
        // use the same instrument file.
        const auto reference =
            row.reference.empty() ? std::vector<float>() : PlayFile(row.reference, {}, row.frames, row.releaseAt);
        row.check(out, reference);
    }
}
