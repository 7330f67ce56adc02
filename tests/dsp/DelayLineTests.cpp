// Whole-sample delay lines, the effects' delay storage and the capture ring between the audio
// thread and a reader thread.

#include "dsp/AudioFifo.h"
#include "dsp/DelayLine.h"
#include "dsp/DelayLineStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

TEST(DelayLine, SizeClampAndDelayInSamples)
{
    qel::DelayLine line(44100.0f, 20.0f);
    EXPECT_EQ(line.GetRingLength(), 884u); // 44100 x 0.02 lands just above 882 in single precision
    line.SetDelay(30.0f);
    EXPECT_EQ(line.GetDelayMs(), 20.0f);
    EXPECT_EQ(line.GetDelaySamples(), 882u);
    line.SetDelay(20.0f); // unchanged: indices stay
    EXPECT_EQ(line.GetDelaySamples(), 882u);
}

TEST(DelayLine, DelaysBlocksByWholeSamplesAndClearsWhatIsPending)
{
    qel::DelayLine line(48000.0f, 10.0f);
    EXPECT_EQ(line.GetRingLength(), 482u); // 48000 x 0.001 is just above 48 in single precision
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i + 1);

    auto zero = x;
    line.Process(std::uint32_t(zero.size()), zero.data()); // delay 0 passes the input
    EXPECT_EQ(zero, x);

    line.SetDelay(1.0f); // 48 samples
    auto y = x;
    for (std::size_t at = 0; at < y.size(); at += 7)
        line.Process(std::uint32_t(std::min<std::size_t>(7, y.size() - at)), y.data() + at);
    for (std::size_t i = 48; i < y.size(); ++i)
        ASSERT_EQ(y[i], x[i - 48]);

    line.Clear();
    std::vector<float> after(48, 0.5f);
    line.Process(48, after.data());
    for (float v : after)
        EXPECT_EQ(v, 0.0f);
}

TEST(DelayLineStorage, ConstructorsSizeTheRingsAndFilters)
{
    qel::SimpleDelayLine simple(1000, 1000);
    EXPECT_EQ(simple.buffer[999], 0.0f);
    qel::PingPongDelayLine pingPong(441002, 441002, 2);
    EXPECT_EQ(pingPong.buffers.size(), 2u);
    EXPECT_EQ(pingPong.buffers[1].size(), 441002u);
    EXPECT_EQ(pingPong.filter.GetLowpass().channels, 2);
    qel::DrivenFilteredDelayLine driven(64, 32);
    EXPECT_EQ(driven.activeLength, 32u);
    EXPECT_EQ(driven.driveState[0], 0.0f);
}

TEST(AudioFifo, OverrunKeepsTheNewestSamplesForTheReader)
{
    qel::AudioFifo fifo;
    fifo.Resize(16);
    std::vector<float> x(40);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i);

    fifo.Write(x.data(), 5);
    std::vector<float> out(40);
    ASSERT_EQ(fifo.Read(out.data(), 3), 3u);
    EXPECT_EQ(out[2], 2.0f);

    fifo.Write(x.data() + 5, 35); // more than the ring holds
    EXPECT_EQ(fifo.GetReadable(), 15u);
    ASSERT_EQ(fifo.Read(out.data(), 40), 15u);
    for (std::uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(out[i], float(25 + i));
    EXPECT_EQ(fifo.GetLost(), 22u); // 3..24 were never read
    EXPECT_EQ(fifo.Read(out.data(), 40), 0u);

    qel::AudioFifo empty;
    empty.Write(x.data(), 4);
    EXPECT_EQ(empty.Read(out.data(), 4), 0u);
}

TEST(AudioFifo, ReaderThreadSeesAnInOrderStreamDespiteOverruns)
{
    // The writer publishes a counting signal in blocks without ever waiting; the reader is slow
    // now and then. Everything it gets must be consecutive values, and gaps are exactly the
    // samples reported lost.
    qel::AudioFifo fifo;
    fifo.Resize(512);
    constexpr std::uint32_t kTotal = 96 * 4000;
    std::atomic<bool> done { false };

    std::thread writer([&] {
        std::vector<float> block(96);
        for (std::uint32_t at = 0; at < kTotal; at += 96)
        {
            for (std::uint32_t i = 0; i < 96; ++i)
                block[i] = float((at + i) % 1000000);
            fifo.Write(block.data(), 96);
            if (at % 9600 == 0)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<float> out(200);
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    bool ordered = true;
    for (int pass = 0;; ++pass)
    {
        const bool finished = done.load(std::memory_order_acquire);
        const std::uint64_t lostBefore = fifo.GetLost();
        const std::uint32_t n = fifo.Read(out.data(), 200);
        expected += fifo.GetLost() - lostBefore;
        for (std::uint32_t i = 0; i < n; ++i, ++expected)
            ordered = ordered && out[i] == float(expected);
        received += n;
        if (finished && n == 0)
            break;
        if (pass % 50 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(expected, kTotal);
    EXPECT_EQ(received + fifo.GetLost(), kTotal);
    EXPECT_GT(fifo.GetLost(), 0u) << "the slow reader should have been overrun";
}

} // namespace
