// The loop slicer's audio parts measured on what they render: the slice reader's back-and-forth
// extension, the envelope ramps and gate, and the loop renderer's slice placement at other tempos.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopRenderer.h"
#include "engine/oscillators/sample/SliceReader.h"
#include "engine/sample/MemorySample.h"

namespace qel::test::slicer_render
{

using namespace LooperScooper;

std::unique_ptr<MemorySample> SlicerSample(const std::vector<float>& frames, float rate,
                                           const std::function<void(SampleProperties&)>& edit = {})
{
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(static_cast<std::uint32_t>(frames.size()));
    properties.SetBitsPerSample(32);
    properties.SetFloatingPoint(true);
    properties.SetSampleRate(rate);
    // Runs after the basic format is set and before the sample is created, so markers reach the
    // sample. The edit must keep the frame count and the mono float format, which the copy below
    // depends on.
    if (edit)
        edit(properties);
    auto sample = MemorySample::Create(properties);
    std::copy(frames.begin(), frames.end(), static_cast<float*>(sample->GetFirstFrame()));
    return sample;
}

// The tones are defined in radians per frame, so this rate does not shape their values.
constexpr float loopRateForTones = 48000.0f;

std::vector<float> ReadSlice(SliceReader& reader, std::uint32_t frames)
{
    // Filled with -1, a value the test signals do not contain, so a frame the reader left
    // unwritten would stand out from silence. The reader must have its source and a started slice
    // before this is called, and it carries on from where the last call stopped.
    std::vector<float> out(frames, -1.0f);
    float* channel = out.data();
    reader.Render(frames, &channel, 0, nullptr);
    return out;
}

TEST(SliceReaderTest, PlaysTheTailBackAndForthAfterTheEnd)
{
    const auto sample = SlicerSample({ 1.0f, 2.0f, 3.0f, 4.0f }, 44100.0f);
    const LoopSource source(sample.get());
    SliceReader reader;
    reader.SetSource(&source);

    reader.Start(0, 4, 0, 0, 1.0);
    // The values fit a position that walks 0 1 2 3 4 3 2 1 0 and so on, where position 4, the
    // slice's end, gives the last frame once more. The 4 is therefore heard three times at each
    // upper turn and the 1 once at the lower one.
    EXPECT_EQ(ReadSlice(reader, 16), (std::vector<float>{ 1, 2, 3, 4, 4, 4, 3, 2, 1, 2, 3, 4, 4, 4, 3, 2 }));

    // An extension at the slice's length: the slice ends and the rest of the block is silent.
    reader.Start(0, 4, 4, 0, 1.0);
    // The silent rest is written as zeros; the -1 of the prepared buffer does not survive.
    EXPECT_EQ(ReadSlice(reader, 8), (std::vector<float>{ 1, 2, 3, 4, 0, 0, 0, 0 }));
}

// On a constant signal the two sides of a crossfade are equal, so the output stays at 1 only if
// their weights add up to 1. Equal-power weights would rise to about 1.41 in the middle.
TEST(SliceReaderTest, SteadyInputStaysSteadyThroughEveryCrossfadedTurn)
{
    const auto sample = SlicerSample(std::vector<float>(1000, 1.0f), 44100.0f);
    const LoopSource source(sample.get());
    for (const double increment : { 1.0, 0.73, 1.37, 2.5 })
    {
        SliceReader reader;
        reader.SetSource(&source);
        // The tail is the slice's second half, frames 500 to 1000, with crossfades of 100 frames.
        // Reading 6000 output frames passes through several turns at each of the four speeds.
        reader.Start(0, 1000, 500, 100, increment);
        const std::vector<float> out = ReadSlice(reader, 6000);
        for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_NEAR(out[k], 1.0f, 1e-6f) << "increment " << increment << " frame " << k;
    }
}

TEST(SliceReaderTest, FractionalSpeedsReadTheRampWithoutJumps)
{
    std::vector<float> ramp(1000);
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k) / 1000.0f;
    const auto sample = SlicerSample(ramp, 44100.0f);
    const LoopSource source(sample.get());
    for (const double increment : { 0.73, 1.37 })
    {
        SliceReader reader;
        reader.SetSource(&source);
        reader.Start(0, 1000, 500, 100, increment);
        std::vector<float> out(4000, -1.0f);
        // Blocks of 32 divide 4000 exactly, so the last one ends with the buffer. Small calls also
        // make the reader carry its fractional position and its crossfades from one call to the
        // next.
        for (std::uint32_t done = 0; done < out.size(); done += 32)
        {
            float* channel = out.data() + done;
            reader.Render(32, &channel, 0, nullptr);
        }
        // Forward from the start: output frame i reads position i x increment.
        const auto forward = static_cast<std::size_t>(890 / increment);
        for (std::size_t i = 0; i < forward; ++i)
            ASSERT_NEAR(out[i], i * increment / 1000.0, 1e-5) << increment << " frame " << i;
        // Back and forth over the tail: never a step larger than the crossfades allow.
        for (std::size_t i = 1; i < out.size(); ++i)
        {
            if (i >= forward)
            {
                // The tail starts at position 500, where the ramp is 0.5; 0.49 leaves a little
                // room.
                ASSERT_GE(out[i], 0.49f) << "the tail only, frame " << i;
            }
            // Plain reading moves increment / 1000 per frame and a crossfade somewhat more, hence
            // the factor 2.5. A bare jump from the end of the tail to its start would be a step of
            // 0.5.
            ASSERT_LE(std::abs(out[i] - out[i - 1]), 2.5 * increment / 1000.0) << increment << " frame " << i;
        }
    }
}

TEST(SliceEnvelopeTest, RampsReachTheirShapeAtHalfLength)
{
    struct Case
    {
        double curve, from, to, atHalf, tolerance;
    };
    // At half its length a ramp has covered 0.5 - 0.5 x curve of the way. Curve 0.5 gives 0.25;
    // curve -0.97 gives 0.985, which on the way from 1 down to 0 leaves 0.015; curve 0 is a
    // straight line.
    for (const Case c : { Case{ 0.5, 0.0, 1.0, 0.25, 1e-6 }, Case{ -0.97, 1.0, 0.0, 0.015, 1e-3 },
                          Case{ 0.0, 0.0, 1.0, 0.5, 1e-6 } })
    {
        CurveRamp ramp;
        ramp.Set(100, c.from, c.to, c.curve);
        // Ten frames more than the ramp is long, so the value it holds afterwards is rendered too.
        std::vector<float> values(110);
        ramp.Render(110, values.data());
        EXPECT_NEAR(values[50], c.atHalf, c.tolerance) << c.curve;
        EXPECT_NEAR(values[100], c.to, 1e-5) << "at the target from the segment's end on, curve " << c.curve;
        EXPECT_FLOAT_EQ(values[0], static_cast<float>(c.from));
    }
}

TEST(SliceEnvelopeTest, InterleavedCurveStaysWithinAMillionthOfTheSerialRecurrence)
{
    // The serial recurrence v(i + 1) = q v(i) + s, q and s from the segment's definition (a fraction
    // f of the way at half its length, the target at its end), one value after the other in double.
    struct Case
    {
        std::uint32_t frames;
        double from, to, curve;
    };
    for (const Case c : { Case{ 100, 0.0, 1.0, 0.5 }, Case{ 24000, 1.0, 0.6, -0.97 }, Case{ 7, 0.2, 1.0, 0.5 },
                          Case{ 4803, 0.9, 0.0, 0.8 } })
    {
        // The clamp keeps f away from 0 and 1, where the quotient in the next line would divide by
        // zero or become zero.
        const double f = std::clamp(0.5 - 0.5 * c.curve, 0.0001, 0.9999);
        // The second half of the segment grows by (1 - f) / f times the first, and q is the root
        // of that factor over half the length. For curve 0.5, f is 0.25 and the factor 3, so q to
        // the 100th is 9 over 100 frames.
        const double q = std::pow((1.0 - f) / f, 2.0 / c.frames);
        const double qn = std::pow(q, static_cast<double>(c.frames));
        // Solved from the closed form after all frames, to = qn x from + s (qn - 1) / (q - 1).
        // With the numbers above, halfway is (3 - 1) / (9 - 1) = 0.25, as wanted. Curve 0 would
        // make q equal to 1 and this 0 / 0, so the cases here have other curves.
        const double s = (c.to - qn * c.from) * (q - 1.0) / (qn - 1.0);
        std::vector<float> serial(c.frames + 5);
        double v = c.from;
        for (std::uint32_t i = 0; i < c.frames; ++i)
        {
            serial[i] = static_cast<float>(v);
            v = q * v + s;
        }
        // The five extra frames hold the target exactly, not the next values of the recurrence.
        std::fill(serial.begin() + c.frames, serial.end(), static_cast<float>(c.to));

        CurveRamp whole;
        whole.Set(c.frames, c.from, c.to, c.curve);
        std::vector<float> once(serial.size());
        whole.Render(static_cast<std::uint32_t>(once.size()), once.data());
        // The same ramp in calls of 1, 3, 5, ... frames: the values do not depend on the split.
        CurveRamp split;
        split.Set(c.frames, c.from, c.to, c.curve);
        std::vector<float> pieces(serial.size());
        for (std::uint32_t done = 0, n = 1; done < pieces.size(); n += 2)
        {
            // The sizes run 1, 3, 5 up to 59, then 0, 2, 4 and so on, so the longer ramps also get
            // a call for no frames, which must leave the ramp where it is. The last call takes
            // what remains.
            const std::uint32_t k = std::min(n % 61, static_cast<std::uint32_t>(pieces.size()) - done);
            split.Render(k, pieces.data() + done);
            done += k;
        }
        for (std::size_t i = 0; i < serial.size(); ++i)
        {
            // Against the serial recurrence a difference of a millionth is allowed; between the
            // two ways of splitting the calls none is, so a block size cannot change the sound.
            ASSERT_NEAR(once[i], serial[i], 1e-6) << c.frames << " frames, curve " << c.curve << ", frame " << i;
            ASSERT_EQ(pieces[i], once[i]) << c.frames << " frames, curve " << c.curve << ", frame " << i;
        }
    }
}

TEST(SliceEnvelopeTest, GateClosesAfterItsSegmentsAndSustainLevelZeroSilences)
{
    std::vector<float> ones(64, 1.0f);
    float* channel = ones.data();
    SliceEnvelope gate;
    // Ten frames up, twenty open, ten down. Over a signal of ones the output is the gate itself:
    // one half at frames 5 and 35, zero from frame 40 on.
    gate.SetSegments(10, 20, 10, false, true, true, 0.0f);
    gate.Trigger();
    gate.Process(&channel, 1, 64, 0);
    EXPECT_FLOAT_EQ(ones[5], 0.5f);
    for (int k = 10; k < 30; ++k)
        EXPECT_EQ(ones[k], 1.0f) << k;
    EXPECT_FLOAT_EQ(ones[35], 0.5f);
    for (int k = 40; k < 64; ++k)
        EXPECT_EQ(ones[k], 0.0f) << k;
    // Once its last segment is over the gate reports inactive, the state that lets a renderer
    // consider the slice finished.
    EXPECT_FALSE(gate.IsActive());

    for (const bool enabled : { true, false })
    {
        std::vector<float> signal(32, 0.5f);
        float* lane = signal.data();
        SliceEnvelope user;
        // With segments of no length the envelope is at its sustain level from the start. Level 0
        // then silences the signal if the envelope is enabled; if it is disabled, the 0.5 must
        // pass unchanged.
        user.SetSegments(0, 0, 0, true, enabled, false, 0.0f);
        user.Trigger();
        user.Process(&lane, 1, 32, 0);
        EXPECT_EQ(signal[17], enabled ? 0.0f : 0.5f) << enabled;
    }
}

//==================================================================================================
// One slice

/** A 16-bit or float tone of two partials per channel, for reads whose values all differ. */
std::unique_ptr<MemorySample> ToneSample(std::uint32_t channels, bool int16, std::uint32_t frames)
{
    SampleProperties properties;
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(int16 ? 16 : 32);
    properties.SetFloatingPoint(! int16);
    properties.SetSampleRate(loopRateForTones);
    auto sample = MemorySample::Create(properties);
    for (std::uint32_t k = 0; k < frames; ++k)
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            // The partials add up to 0.9 at most, so the 16-bit value stays in range. The channel
            // number enters the phase and the slow partial's frequency, so mixed-up channels would
            // differ.
            const double v = 0.6 * std::sin(0.031 * k + c) + 0.3 * std::sin(0.0071 * k * (c + 1));
            // Frames are interleaved: all channels of frame k lie next to each other. The pointer
            // casts below must agree with the sample format chosen above.
            const std::size_t at = static_cast<std::size_t>(k) * channels + c;
            if (int16)
                static_cast<std::int16_t*>(sample->GetFirstFrame())[at] = static_cast<std::int16_t>(std::lround(v * 32767.0));
            else
                static_cast<float*>(sample->GetFirstFrame())[at] = static_cast<float>(v);
        }
    return sample;
}

TEST(SliceRendererTest, OnePassMatchesReadingThenEachEnvelopeThenTheGain)
{
    // The fused render against the reader, the gate, the user envelope and the gain each in its own
    // pass over the whole slice, added onto what the output held: the same values, bit for bit.
    struct Case
    {
        std::uint32_t channels;
        bool int16;
        double increment;
        std::uint32_t block;
        bool envelopeOn;
        float sustain;
    };
    // The cases mix mono, stereo and three channels, both sample formats, slow and fast reading,
    // the envelope on and off, and blocks from a single frame to 256, including sizes that do not
    // divide the output length.
    const Case cases[] = {
        { 2, true, 1.0, 256, true, 0.6f },   { 2, true, 0.73, 37, true, 0.6f }, { 1, false, 1.37, 64, true, 1.0f },
        { 2, false, 2.5, 1, true, 0.0f },    { 1, true, 0.5, 100, false, 0.6f }, { 3, false, 1.1, 129, true, 0.25f },
    };
    // The gate lasts 40 + 5000 + 2500 = 7540 frames, so 9000 output frames reach past its end and
    // cover the silence after it.
    constexpr std::uint32_t sliceStart = 300, sliceLength = 3000, outputFrames = 9000;
    for (const Case& c : cases)
    {
        const auto sample = ToneSample(c.channels, c.int16, 4000);
        const LoopSource source(sample.get());
        Slice slice;
        slice.start = sliceStart;
        slice.length = sliceLength;
        SlicePlan plan;
        plan.readIncrement = c.increment;
        plan.extensionStart = 1200;
        plan.fadeFrames = 150;
        plan.fadeInFrames = 40;
        plan.bodyFrames = 5000;
        plan.fadeOutFrames = 2500;
        plan.attackFrames = 90;
        plan.holdFrames = 33;
        plan.decayFrames = 1700;
        plan.sustainLevel = c.sustain;
        plan.envelopeOn = c.envelopeOn;
        plan.gain = 0.7f;

        // Pass by pass.
        const std::uint32_t lanesWanted = c.channels;
        std::vector<std::vector<float>> lanes(lanesWanted, std::vector<float>(outputFrames));
        std::vector<float*> lanePointers;
        for (auto& lane : lanes)
            lanePointers.push_back(lane.data());
        SliceReader reader;
        reader.SetSource(&source);
        reader.Start(slice.start, slice.length, plan.extensionStart, plan.fadeFrames, plan.readIncrement);
        // The reference is read in one call while the renderer works in blocks, so equality also
        // means that the block size has no influence.
        reader.Render(outputFrames, lanePointers.data(), 0, nullptr);
        SliceEnvelope gate;
        gate.SetSegments(plan.fadeInFrames, plan.bodyFrames, plan.fadeOutFrames, false, true, true, 0.0f);
        gate.Trigger();
        // Gate first, then the user envelope, and the gain last in the comparison. Float products
        // round after each step, so another order could change the last bit.
        gate.Process(lanePointers.data(), lanesWanted, outputFrames, 0);
        SliceEnvelope user;
        user.SetSegments(plan.attackFrames, plan.holdFrames, plan.decayFrames, true, plan.envelopeOn, false,
                         plan.sustainLevel);
        user.Trigger();
        user.Process(lanePointers.data(), lanesWanted, outputFrames, 0);

        // In one pass, into two output channels (a mono slice into both) that already hold a signal.
        constexpr std::uint32_t outputs = 2;
        std::vector<std::vector<float>> out(outputs, std::vector<float>(outputFrames));
        // A signal that is not zero and differs between the outputs shows that the renderer adds
        // to the buffer and does not overwrite it.
        for (std::uint32_t o = 0; o < outputs; ++o)
            for (std::uint32_t k = 0; k < outputFrames; ++k)
                out[o][k] = 0.001f * static_cast<float>(k % 17) - 0.2f * static_cast<float>(o);
        const std::vector<std::vector<float>> before = out;
        SliceRenderer renderer;
        renderer.SetSource(&source);
        renderer.Start(slice, plan, 1.0);
        // One scratch buffer serves all calls for this slice; the renderer is handed it anew each
        // time.
        SliceRenderer::Scratch scratch{};
        std::uint32_t done = 0;
        while (done < outputFrames)
        {
            const std::uint32_t n = std::min(c.block, outputFrames - done);
            // The pointers move on by the frames already done, because the renderer writes from
            // the start of what it is given.
            float* channels[outputs] = { out[0].data() + done, out[1].data() + done };
            renderer.Render(n, channels, outputs, 0, nullptr, scratch);
            done += n;
        }
        EXPECT_FALSE(renderer.IsPlaying()) << "the gate has closed";

        for (std::uint32_t o = 0; o < outputs; ++o)
        {
            // A mono slice goes into both outputs from its single lane. With three channels the
            // third is read for the reference but has no output to be compared with.
            const std::vector<float>& lane = lanes[c.channels == 1 ? 0 : o];
            for (std::uint32_t k = 0; k < outputFrames; ++k)
                ASSERT_EQ(out[o][k], before[o][k] + lane[k] * plan.gain)
                    << c.channels << " channels, increment " << c.increment << ", blocks of " << c.block
                    << ", output " << o << ", frame " << k;
        }
    }
}

//==================================================================================================
// The loop renderer

constexpr float loopRate = 44100.0f;
constexpr std::uint32_t loopFrames = 44100;
// 44100 divides by four without remainder, so each slice has exactly 11025 frames.
constexpr std::uint32_t sliceFrames = loopFrames / 4;
constexpr std::uint32_t clickAt = 20; // frames into each slice

/** One bar of four slices: each silent for 20 frames, a click of 1 at frame 20, silent up to frame
    100, then 0.25 to its end. Cut by four forced file markers, extension from the slice's middle. */
struct FourSliceLoop
{
    FourSliceLoop()
    {
        std::vector<float> frames(loopFrames, 0.0f);
        for (std::uint32_t s = 0; s < 4; ++s)
        {
            frames[s * sliceFrames + clickAt] = 1.0f;
            for (std::uint32_t k = 100; k < sliceFrames; ++k)
                frames[s * sliceFrames + k] = 0.25f;
        }
        sample = SlicerSample(frames, loopRate, [](SampleProperties& p) {
            // Slice 0 begins with the loop itself, so three cuts are enough for four slices.
            p.SetSliceMarkers({ sliceFrames, 2 * sliceFrames, 3 * sliceFrames });
        });
        loop = std::make_unique<Loop>(*sample, false);
        loop->renderSettings.automaticExtension = false;
        // The field above is written directly, so this call has to follow before a renderer uses
        // the settings.
        loop->UpdateRenderSettings();
        // One second as one bar of 4/4 is 240 beats per minute. Tests scale this value, so a
        // factor of 2 means double speed.
        recorded = loop->tempoInfo.tempo;
    }

    // Declared before the loop that was built from it, and so destroyed after it.
    std::unique_ptr<MemorySample> sample;
    std::unique_ptr<Loop> loop;
    float recorded = 0.0f;
};

// Renders mono in blocks, the last one shortened to fit. The renderer keeps its position, so a
// second call would go on where this one ended; starting it with PlayLoop or PlaySliceAt is up to
// the caller.
std::vector<float> RenderLoop(LoopRenderer& renderer, std::uint32_t frames, std::uint32_t block = 32)
{
    std::vector<float> out(frames, 0.0f);
    for (std::uint32_t done = 0; done < frames; done += block)
    {
        float* channel = out.data() + done;
        renderer.Render(std::min(block, frames - done), &channel, 1);
    }
    return out;
}

/** Frames at which a click (a value above 0.9) sounds. */
std::vector<std::uint32_t> Clicks(const std::vector<float>& out)
{
    std::vector<std::uint32_t> at;
    for (std::uint32_t k = 0; k < out.size(); ++k)
        if (out[k] > 0.9f)
            at.push_back(k);
    return at;
}

TEST(SlicePlanTest, GateSegmentsOfHandComputedSlices)
{
    // A 100 ms slice at 44.1 kHz in and out; tail min(4 %, 20 ms) = 4 ms, fade-in 0.2 ms = 9 frames.
    struct Case
    {
        const char* name;
        float stretch;
        float transpose;
        std::uint32_t fadeIn, body, fadeOut;
        double increment;
    };
    // Fade-in, body and fade-out add up to the time the slice sounds. In its own tempo that is 9 +
    // 4225 + 176 = 4410 frames, the tail lying inside the slice. At half tempo the fade-out grows
    // to 100 + 4 ms and the sum to 8820. An octave up it is 50 + 4 ms and the sum is 4410 again.
    const Case cases[] = {
        { "in its own tempo: 4 ms tail", 1.0f, 0.0f, 9, 4225, 176, 1.0 },
        { "half tempo: a 100 ms extension", 2.0f, 0.0f, 9, 4225, 4586, 1.0 },
        { "double tempo: cut 1.5 ms after the 50 ms slot", 0.5f, 0.0f, 9, 2196, 66, 1.0 },
        { "an octave up: 50 ms played, 50 ms extension", 1.0f, 12.0f, 9, 2020, 2381, 2.0 },
    };
    // The loop is only the context for the planning; the slice of 4410 frames is made by hand and
    // is not one of the loop's four.
    FourSliceLoop fixture;
    Slice slice;
    slice.length = 4410;
    for (const Case& c : cases)
    {
        LoopTiming timing;
        timing.outputRate = loopRate;
        timing.stretchRatio = c.stretch;
        RenderSettings render;
        render.transpose = c.transpose;
        const SlicePlan plan = PlanSlice(*fixture.loop, timing, render, slice);
        EXPECT_EQ(plan.fadeInFrames, c.fadeIn) << c.name;
        EXPECT_EQ(plan.bodyFrames, c.body) << c.name;
        EXPECT_EQ(plan.fadeOutFrames, c.fadeOut) << c.name;
        EXPECT_DOUBLE_EQ(plan.readIncrement, c.increment) << c.name;
    }
}

TEST(LoopRendererTest, SlicesStartInTheirOutputSlotsAtEachTempo)
{
    FourSliceLoop fixture;
    ASSERT_EQ(fixture.loop->slices.size(), 4u);
    for (const float ratio : { 0.5f, 1.0f, 2.0f })
    {
        LoopRenderer renderer(fixture.loop.get());
        renderer.SetTiming(fixture.recorded * ratio, loopRate);
        const std::uint32_t length = renderer.GetLength();
        // The length goes inversely with the tempo: 88200 frames at half, 44100 at the recorded
        // and 22050 at double tempo.
        ASSERT_EQ(length, static_cast<std::uint32_t>(std::lround(loopFrames / ratio))) << ratio;
        renderer.PlayLoop(0);
        const std::vector<std::uint32_t> clicks = Clicks(RenderLoop(renderer, 2 * length + 100));
        // Two passes give eight clicks. The 100 frames beyond them include the ninth, at frame 20
        // of the third pass.
        ASSERT_EQ(clicks.size(), 9u) << "four slices a pass, the loop restarting after " << length << " frames";
        for (std::uint32_t i = 0; i < clicks.size(); ++i)
        {
            const double slot = static_cast<double>(i) * length / 4.0;
            // Only the slice starts move with the tempo. The click stays 20 frames after its
            // start, because the audio within a slice is not stretched.
            EXPECT_NEAR(static_cast<double>(clicks[i]) - clickAt, slot, 1.0) << "ratio " << ratio << " slice " << i;
        }
    }
}

TEST(LoopRendererTest, SlowerTempoExtendsEachSliceIntoItsGap)
{
    FourSliceLoop fixture;
    for (const float amount : { 1.0f, 0.0f })
    {
        // The settings are copied, changed and set as a whole, before the renderer for this round
        // is created.
        RenderSettings settings = fixture.loop->GetRenderSettings();
        settings.extensionAmount = amount;
        fixture.loop->SetRenderSettings(settings);
        LoopRenderer renderer(fixture.loop.get());
        renderer.SetTiming(fixture.recorded * 0.5f, loopRate);
        renderer.PlayLoop(0);
        const std::vector<float> out = RenderLoop(renderer, renderer.GetLength());
        // The gap of slice 1: after its natural length, before slice 2 starts.
        const std::uint32_t gapStart = 2 * sliceFrames + sliceFrames + 200;
        const std::uint32_t gapEnd = 4 * sliceFrames - 200;
        float peak = 0.0f;
        for (std::uint32_t k = gapStart; k < gapEnd; ++k)
            peak = std::max(peak, std::abs(out[k]));
        if (amount > 0.0f)
        {
            EXPECT_GT(peak, 0.2f) << "the extension sounds in the gap";
            // Halfway through the gap the fading extension must still be audible, so a brief
            // remainder right after the slice would not be enough.
            EXPECT_GT(std::abs(out[(gapStart + gapEnd) / 2]), 0.05f);
        }
        else
            EXPECT_EQ(peak, 0.0f) << "without extension the gap is silent";
    }
}

TEST(LoopRendererTest, FasterTempoCutsEachSliceShortlyAfterItsSlot)
{
    FourSliceLoop fixture;
    LoopRenderer renderer(fixture.loop.get());
    renderer.SetTiming(fixture.recorded * 2.0f, loopRate);
    renderer.PlayLoop(0);
    const std::vector<float> out = RenderLoop(renderer, renderer.GetLength());
    // 1.5 ms are 66 frames at this rate, inside the silent stretch from frame 21 to 99 of the next
    // slice where the loop below looks.
    const std::uint32_t cutFrames = static_cast<std::uint32_t>(std::lround(0.0015 * loopRate));
    for (std::uint32_t next = 1; next < 4; ++next)
    {
        // The next slice is silent between its click and frame 100: only the previous tail sounds.
        const std::uint32_t nextStart = renderer.GetOutputPosition(next);
        // Stays 0 if nothing sounds in the stretch, which then fails the comparison as well, since
        // each start lies thousands of frames later.
        std::uint32_t lastSounding = 0;
        for (std::uint32_t k = nextStart + clickAt + 1; k < nextStart + 100; ++k)
            if (out[k] != 0.0f)
                lastSounding = k;
        EXPECT_NEAR(static_cast<double>(lastSounding), static_cast<double>(nextStart + cutFrames), 2.0) << next;
    }
}

TEST(LoopRendererTest, RenderersOnOneLoopKeepTheirOwnTiming)
{
    FourSliceLoop fixture;
    LoopRenderer normal(fixture.loop.get());
    LoopRenderer doubled(fixture.loop.get());
    normal.SetTiming(fixture.recorded, loopRate);
    doubled.SetTiming(fixture.recorded * 2.0f, loopRate);
    normal.PlayLoop(0);
    doubled.PlayLoop(0);
    std::vector<float> a(loopFrames), b(loopFrames);
    for (std::uint32_t done = 0; done < loopFrames; done += 32)
    {
        // 44100 is not a multiple of 32, so the last block has 4 frames.
        const std::uint32_t n = std::min(32u, loopFrames - done);
        float* pa = a.data() + done;
        float* pb = b.data() + done;
        normal.Render(n, &pa, 1);
        doubled.Render(n, &pb, 1);
    }
    EXPECT_EQ(Clicks(a).size(), 4u);
    // At double tempo the loop lasts 22050 frames and plays twice in the same time. The calls
    // alternate between the two renderers, so timing kept in the shared loop would upset one of
    // them.
    EXPECT_EQ(Clicks(b).size(), 8u);
    EXPECT_EQ(fixture.loop->outputLength, loopFrames) << "the shared loop is not retimed by a player";
}

TEST(LoopRendererTest, SingleSliceEndsAndPositionsAreClamped)
{
    FourSliceLoop fixture;
    LoopRenderer renderer(fixture.loop.get());
    // The argument is a position in frames that must be the start of a slice, not a slice number.
    renderer.PlaySliceAt(2 * sliceFrames);
    ASSERT_EQ(renderer.GetMode(), LoopRenderer::singleSlice);
    // Twice the slice's length is rendered, enough to pass its end. A single click shows that
    // neither the next slice nor a repeat follows, and the renderer stops by itself.
    const std::vector<float> out = RenderLoop(renderer, 2 * sliceFrames);
    EXPECT_EQ(Clicks(out), (std::vector<std::uint32_t>{ clickAt }));
    EXPECT_EQ(renderer.GetMode(), LoopRenderer::stopped);
    EXPECT_FALSE(renderer.GetPlayPosition().has_value());

    renderer.PlaySliceAt(17);
    EXPECT_EQ(renderer.GetMode(), LoopRenderer::stopped) << "no slice starts there";

    // A start slice past the table plays from the last slice.
    renderer.PlayLoop(99);
    EXPECT_EQ(renderer.GetMode(), LoopRenderer::loopMode);
    EXPECT_EQ(renderer.GetPosition(), renderer.GetOutputPosition(3));
    // Both arguments are out of range, a negative position and a slice past the table; the
    // position must still end up inside the loop.
    renderer.SetPosition(-10, 99);
    EXPECT_LT(renderer.GetPosition(), renderer.GetLength());
}

TEST(LoopRendererTest, NewLengthKeepsTheRelativePosition)
{
    FourSliceLoop fixture;
    LoopRenderer renderer(fixture.loop.get());
    renderer.SetTiming(fixture.recorded, loopRate);
    renderer.PlayLoop(0);
    RenderLoop(renderer, 26460); // 60 % of the loop
    ASSERT_EQ(renderer.GetPosition(), 26460u);
    renderer.SetTiming(fixture.recorded * 2.0f, loopRate);
    EXPECT_EQ(renderer.GetLength(), 22050u);
    // 60 % is taken of the last frame, not of the length: 22049 x 0.6 = 13229.4, rounded to 13229.
    EXPECT_EQ(renderer.GetPosition(), static_cast<std::uint32_t>(std::lround(22049.0 * 0.6)));
    // Frame 13229 lies between the starts of slice 2 at 11025 and slice 3 at 16537, so the number
    // names the slice that is due next.
    EXPECT_EQ(renderer.GetCurrentSlice(), 3u);
}

TEST(SharedRenderSettingsTest, ReadersNeverSeeHalfAWrite)
{
    // Three fields share one value in each of the two settings, 1 or 2. A read that caught a write
    // halfway would mix them and equal neither.
    RenderSettings a;
    a.attack = 1.0f;
    a.decay = 1.0f;
    a.gain = 1.0f;
    RenderSettings b;
    b.attack = 2.0f;
    b.decay = 2.0f;
    b.gain = 2.0f;
    SharedRenderSettings shared;
    // Stored before the thread starts, so that the first load already finds one of the two and not
    // the default settings.
    shared.Store(a);
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            shared.Store(i % 2 == 0 ? b : a);
    });
    // Counted by the reading thread alone, so a plain int will do.
    int torn = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const RenderSettings seen = shared.Load();
        if (! (seen == a || seen == b))
            ++torn;
    }
    // The writer uses locals of this test by reference and must finish before they go; destroying
    // a thread that was not joined would also end the program.
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace qel::test::slicer_render
