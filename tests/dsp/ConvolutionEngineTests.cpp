#include "FilterTestSupport.h"

#include "dsp/ConvolutionEngine.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

namespace convolution_engine_tests
{

using qel::ConvolutionEngine;
using qel::ConvolutionSegment;

// Feeds every channel's signal through the engine in blocks of the given sizes, in place or not.
std::vector<std::vector<float>> RunEngine(ConvolutionEngine& engine, std::vector<std::vector<float>> x,
                                          const std::vector<std::uint32_t>& sizes, bool inPlace)
{
    const std::size_t c = x.size();
    std::vector<std::vector<float>> y(c, std::vector<float>(x[0].size(), 0.0f));
    std::vector<float*> outs(c);
    std::vector<const float*> ins(c);
    std::size_t at = 0;
    for (std::size_t b = 0; at < x[0].size(); ++b)
    {
        const auto n = std::uint32_t(std::min<std::size_t>(sizes[b % sizes.size()], x[0].size() - at));
        for (std::size_t ch = 0; ch < c; ++ch)
        {
            outs[ch] = (inPlace ? x[ch].data() : y[ch].data()) + at;
            ins[ch] = x[ch].data() + at;
        }
        engine.Process(outs.data(), ins.data(), n);
        at += n;
    }
    return inPlace ? x : y;
}

void ExpectClose(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-4f * (1.0f + std::abs(expected[i]))) << what << ", sample " << i;
}

TEST(ConvolutionEngine, DoublingPlanFollowsTheExample)
{
    // Without threads: head, blocks of 256 at 256, 512 at 512, 1024 at 1024, then 2048-sample
    // blocks from 2048 to the end, all on the calling thread.
    const auto plain = ConvolutionEngine::PlanDoubling(100000, 256, 2048, 32768, 0, false);
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[0].kind, ConvolutionSegment::head);
    EXPECT_EQ(plain[0].length, 256u);
    const std::uint32_t offsets[] = { 256, 512, 1024, 2048 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(plain[std::size_t(i + 1)].offset, offsets[i]);
        EXPECT_EQ(plain[std::size_t(i + 1)].blockSize, offsets[i]);
        EXPECT_FALSE(plain[std::size_t(i + 1)].threaded);
    }
    EXPECT_EQ(plain[4].length, 100000u - 2048u);

    // With threads the calling thread keeps one segment of the first block size up to twice the
    // cap; workers take the rest, blocks growing fourfold (doubling where the top is reached),
    // each segment beginning at twice its block size.
    const auto threaded = ConvolutionEngine::PlanDoubling(100000, 256, 2048, 32768, 0, true);
    const struct
    {
        std::uint32_t offset, length, block;
        bool threaded;
    } expected[] = {
        { 256, 3840, 256, false },
        { 4096, 12288, 2048, true },
        { 16384, 49152, 8192, true },
        { 65536, 34464, 32768, true },
    };
    ASSERT_EQ(threaded.size(), std::size(expected) + 1);
    EXPECT_EQ(threaded[0].kind, ConvolutionSegment::head);
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        const ConvolutionSegment& s = threaded[i + 1];
        EXPECT_EQ(s.offset, expected[i].offset) << i;
        EXPECT_EQ(s.length, expected[i].length) << i;
        EXPECT_EQ(s.blockSize, expected[i].block) << i;
        EXPECT_EQ(s.threaded, expected[i].threaded) << i;
        if (s.threaded)
            EXPECT_EQ(s.offset, 2 * s.blockSize) << i;
        else
            EXPECT_EQ(s.offset, s.blockSize) << i;
    }

    // Leading silence covering the first block: no head; segments wholly inside it are skipped.
    EXPECT_EQ(ConvolutionEngine::PlanDoubling(1000, 256, 2048, 32768, 300, true).front().kind, ConvolutionSegment::partitioned);
    EXPECT_EQ(ConvolutionEngine::PlanDoubling(100000, 256, 2048, 32768, 10000, true).front().offset, 4096u);
}

// Mono, stereo and true-stereo engines of every plan kind (head only, doubling, worker thread,
// three segments), impulses from 1 sample to several thousand, in any block size, in place or
// not, give the direct convolution from the first sample on.
TEST(ConvolutionEngine, EqualsDirectConvolution)
{
    struct Case
    {
        std::string name;
        std::uint32_t channels;
        bool matrix;
        std::uint32_t length;
        std::function<std::unique_ptr<ConvolutionEngine>(const float* const*)> make;
    };
    std::vector<Case> cases;
    for (const std::uint32_t length : { 1u, 16u, 100u, 700u, 3000u })
    {
        cases.push_back({ "doubling mono", 1, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(1, length, h, 4, 8, 6, 0, false, false); } });
        cases.push_back({ "threaded stereo", 2, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 4, 8, 6, 0, true, false); } });
        // Worker blocks from 32 to 1024: those from 512 on go to the far worker.
        cases.push_back({ "threaded mono, near and far workers", 1, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(1, length, h, 4, 10, 5, 0, true, false); } });
        cases.push_back({ "threaded true stereo", 2, true, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 3, 7, 5, 0, true, true); } });
        cases.push_back({ "segmented stereo", 2, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::CreateSegmented(2, length, h, 5, 9, true, false); } });
        // First blocks of 128 and 256: the head by transform on whole blocks, filtered otherwise.
        cases.push_back({ "threaded stereo, transform head", 2, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 7, 10, 7, 0, true, false); } });
        // The transform head taking the calling thread's partitions of 64 up to 512.
        cases.push_back({ "threaded stereo, transform head of several partitions", 2, false, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 6, 10, 8, 0, true, false); } });
        cases.push_back({ "threaded true stereo, transform head of several partitions", 2, true, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 6, 9, 7, 0, true, true); } });
        cases.push_back({ "threaded true stereo, transform head", 2, true, length,
                          [length](const float* const* h) { return ConvolutionEngine::Create(2, length, h, 8, 10, 8, 0, true, true); } });
    }

    const auto pattern = qel::test::BlockPattern();
    for (const Case& c : cases)
    {
        const std::string what = c.name + ", length " + std::to_string(c.length);
        const std::uint32_t impulseCount = c.matrix ? c.channels * c.channels : c.channels;
        std::vector<std::vector<float>> h;
        std::vector<const float*> pointers;
        for (std::uint32_t s = 0; s < impulseCount; ++s)
            h.push_back(qel::test::Noise(c.length, 100 + s));
        for (const auto& v : h)
            pointers.push_back(v.data());
        std::vector<std::vector<float>> x;
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
            x.push_back(qel::test::Noise(c.length + 2500, 200 + ch));

        std::vector<std::vector<float>> expected;
        for (std::uint32_t k = 0; k < c.channels; ++k)
        {
            if (! c.matrix)
            {
                expected.push_back(qel::test::DirectConvolution(x[k], h[k].data(), h[k].size()));
                continue;
            }
            auto sum = qel::test::DirectConvolution(x[0], h[k].data(), h[k].size());
            for (std::uint32_t m = 1; m < c.channels; ++m)
            {
                const auto part = qel::test::DirectConvolution(x[m], h[k + c.channels * m].data(), h[k + c.channels * m].size());
                for (std::size_t i = 0; i < sum.size(); ++i)
                    sum[i] += part[i];
            }
            expected.push_back(sum);
        }

        for (const bool inPlace : { false, true })
            for (const auto& sizes : { std::vector<std::uint32_t> { 1 }, std::vector<std::uint32_t> { 4096 }, pattern,
                                       std::vector<std::uint32_t> { 128, 200, 56, 256 } })
            {
                auto engine = c.make(pointers.data());
                const auto y = RunEngine(*engine, x, sizes, inPlace);
                for (std::uint32_t k = 0; k < c.channels; ++k)
                    ExpectClose(y[k], expected[k], what + (inPlace ? ", in place" : "") + ", blocks from " +
                                                       std::to_string(sizes[0]) + ", channel " + std::to_string(k));
            }
    }
}

TEST(ConvolutionEngine, ThreadedAndUnthreadedGiveTheSameOutput)
{
    const auto h = qel::test::Noise(5000, 1);
    const float* pointers[] = { h.data() };
    auto threaded = ConvolutionEngine::Create(1, 5000, pointers, 5, 9, 7, 0, true, false);
    auto plain = ConvolutionEngine::Create(1, 5000, pointers, 5, 9, 7, 0, false, false);
    EXPECT_EQ(threaded->GetWorkerCount(), 2u); // blocks of 128 from 256, 512 from 1024
    EXPECT_EQ(plain->GetWorkerCount(), 0u);
    const std::vector<std::vector<float>> x { qel::test::Noise(20000, 2) };
    const auto a = RunEngine(*threaded, x, qel::test::BlockPattern(3), false);
    const auto b = RunEngine(*plain, x, qel::test::BlockPattern(4), false);
    for (std::size_t i = 0; i < a[0].size(); ++i)
        ASSERT_NEAR(a[0][i], b[0][i], 1e-4f) << i;

    // No worker when the impulse ends within the calling thread's partitions.
    EXPECT_EQ(ConvolutionEngine::Create(1, 256, pointers, 5, 9, 7, 0, true, false)->GetWorkerCount(), 0u);
    EXPECT_EQ(ConvolutionEngine::Create(1, 257, pointers, 5, 9, 7, 0, true, false)->GetWorkerCount(), 1u);
}

// Engines share the process's worker threads: while one thread runs an engine, another builds,
// runs and destroys engines of other plans. Every engine's output stays the direct convolution,
// no worker touches a destroyed engine's segments (clean under the sanitizers) and the pool is
// the same for all of them while one is alive.
TEST(ConvolutionEngine, EnginesComingAndGoingShareTheWorkers)
{
    const auto h = qel::test::Noise(6000, 14);
    const float* pointers[] = { h.data() };
    const std::vector<std::vector<float>> x { qel::test::Noise(12000, 15) };
    const auto expected = qel::test::DirectConvolution(x[0], h.data(), h.size());

    auto steady = ConvolutionEngine::Create(1, 6000, pointers, 4, 12, 6, 0, true, false);
    const auto pool = qel::ConvolutionWorkerPool::GetShared();
    std::vector<std::vector<float>> other;
    std::thread churn([&] {
        for (std::uint32_t round = 0; round < 12; ++round)
        {
            auto engine = ConvolutionEngine::Create(1, 6000, pointers, 4 + round % 3, 12, 5 + round % 4, 0, true, false);
            other = RunEngine(*engine, x, { 64 + 32 * round }, false);
            if (round % 2 == 0)
                ExpectClose(other[0], expected, "coming and going, round " + std::to_string(round));
        }
    });
    for (std::uint32_t round = 0; round < 4; ++round)
    {
        ExpectClose(RunEngine(*steady, x, qel::test::BlockPattern(round), false)[0], expected, "steady");
        steady->Reset();
    }
    churn.join();
    ExpectClose(other[0], expected, "coming and going, last round");
    EXPECT_EQ(qel::ConvolutionWorkerPool::GetShared(), pool);
}

// Whether this system lets a new thread start under the round-robin real-time scheduler at its
// lowest priority.
bool SystemGrantsRealtimeThreads()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    sched_param parameters {};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    pthread_attr_setschedparam(&attributes, &parameters);
    pthread_t thread {};
    const bool started = pthread_create(&thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

// Workers run at real-time priority exactly when the system grants it (run this program once
// without the right to raise priorities to see the fallback); an engine without workers has none.
TEST(ConvolutionEngine, WorkersRunAtRealtimePriorityWhereGranted)
{
    const auto h = qel::test::Noise(5000, 13);
    const float* pointers[] = { h.data() };
    auto threaded = ConvolutionEngine::Create(1, 5000, pointers, 5, 9, 7, 0, true, false);
    EXPECT_EQ(threaded->HasRealtimeWorkers(), SystemGrantsRealtimeThreads());
    EXPECT_FALSE(ConvolutionEngine::Create(1, 5000, pointers, 5, 9, 7, 0, false, false)->HasRealtimeWorkers());
}

// A worker never runs above the engine threads that hand it work: handed over from an ordinary
// thread (a host whose audio threads run without real-time priority, as Ardour's dummy backend's
// do) it runs as an ordinary thread, and at real-time priority again once a real-time thread
// hands over.
TEST(ConvolutionEngine, WorkersRunAtRealtimePriorityOnlyWhileTheEngineThreadsDo)
{
    qel::ConvolutionWorker worker;
    if (! worker.IsRealtime())
        GTEST_SKIP() << "this system grants no real-time priority";
    // Woken again at every look: a wake that comes while the worker is still looking for work
    // finds it not yet asleep.
    const auto handOverUntil = [&](bool realtime) {
        for (int look = 0; look < 20000; ++look)
        {
            worker.NoteHandOver(qel::ConvolutionWorker::Now());
            worker.Wake();
            if (worker.RunsRealtimeNow() == realtime)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_TRUE(handOverUntil(false)) << "handed over from an ordinary thread";
    bool back = false;
    std::thread realtimeEngine([&] {
        sched_param parameters {};
        parameters.sched_priority = sched_get_priority_min(SCHED_RR) + 2;
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_RR, &parameters), 0);
        back = handOverUntil(true);
    });
    realtimeEngine.join();
    EXPECT_TRUE(back) << "handed over from a real-time thread";
}

// A reset while the worker may still be busy waits for it; afterwards the engine behaves as a
// new one started at the same position. With a transform head the reset may also come in the
// middle of its block (the block then goes on through the filters, from silence).
TEST(ConvolutionEngine, ResetWithBusyWorkersStartsAfresh)
{
    const auto h = qel::test::Noise(4000, 5);
    const float* pointers[] = { h.data() };
    const std::vector<std::vector<float>> x { qel::test::Noise(4096, 6) };
    const struct
    {
        std::uint32_t firstLog2, before;
        const char* what;
    } cases[] = {
        { 4, 4096, "filtered head, ending on a hand-over" },
        { 6, 4096, "transform head, ending on a hand-over" },
        { 6, 4000, "transform head, ending within its block" },
    };
    for (const auto& c : cases)
    {
        auto fresh = ConvolutionEngine::Create(1, 4000, pointers, c.firstLog2, 8, 6, 0, true, false);
        const auto reference = RunEngine(*fresh, x, { 256 }, false);
        for (int round = 0; round < 20; ++round)
        {
            auto engine = ConvolutionEngine::Create(1, 4000, pointers, c.firstLog2, 8, 6, 0, true, false);
            RunEngine(*engine, { qel::test::Noise(c.before, 7 + std::uint32_t(round)) }, { 256 }, false);
            engine->Reset();
            const auto y = RunEngine(*engine, x, { 256 }, false);
            ExpectClose(y[0], reference[0], std::string(c.what) + ", after reset, round " + std::to_string(round));
        }
    }
}

TEST(ConvolutionEngine, EdgeCases)
{
    const auto h = qel::test::Noise(100, 8);
    const float* pointers[] = { h.data() };
    // No longer than the first block: a head only.
    auto headOnly = ConvolutionEngine::Create(1, 100, pointers, 8, 10, 9, 0, true, false);
    EXPECT_TRUE(headOnly->HasHead());
    EXPECT_EQ(headOnly->GetStageCount(), 0u);
    // Leading silence of a whole first block and nothing after it: silence.
    auto silent = ConvolutionEngine::Create(1, 100, pointers, 8, 10, 9, 256, true, false);
    EXPECT_FALSE(silent->HasHead());
    const auto y = RunEngine(*silent, { qel::test::Noise(1000, 9) }, { 64 }, false);
    for (const float v : y[0])
        ASSERT_EQ(v, 0.0f);

    // First blocks from 128 on take the head by transform; smaller ones keep the FIR filters.
    EXPECT_TRUE(ConvolutionEngine::Create(1, 100, pointers, 7, 10, 9, 0, true, false)->HasTransformHead());
    EXPECT_FALSE(ConvolutionEngine::Create(1, 100, pointers, 6, 10, 9, 0, true, false)->HasTransformHead());
    // With workers, from 64 on, and the calling thread's segment of the first block size joins
    // the transform head: only the workers' segments remain stages.
    const auto longer = qel::test::Noise(5000, 16);
    const float* longerPointers[] = { longer.data() };
    auto joined = ConvolutionEngine::Create(1, 5000, longerPointers, 6, 10, 8, 0, true, false);
    EXPECT_TRUE(joined->HasTransformHead());
    EXPECT_EQ(joined->GetStageCount(), joined->GetWorkerCount());
    EXPECT_FALSE(ConvolutionEngine::Create(1, 5000, longerPointers, 6, 10, 8, 0, false, false)->HasTransformHead());
    EXPECT_FALSE(ConvolutionEngine::Create(1, 5000, longerPointers, 5, 10, 8, 0, true, false)->HasTransformHead());

    // A frame count of 0 does nothing.
    float sample = 1.0f;
    float* out[] = { &sample };
    const float* in[] = { &sample };
    headOnly->Process(out, in, 0);
    EXPECT_EQ(sample, 1.0f);

    // A plan whose smallest block exceeds 65,536 steps by 65,536.
    const std::vector<float> longImpulse(140000, 0.0f);
    const float* longPointers[] = { longImpulse.data() };
    const ConvolutionEngine big({ { ConvolutionSegment::partitioned, 131072, 8928, 131072, false } }, 1, 140000, longPointers, false);
    EXPECT_EQ(big.GetFirstBlock(), 65536u);
}

// Leading silence really zero over its length: the engine skips those segments and still
// convolves exactly.
TEST(ConvolutionEngine, LeadingSilenceIsSkippedExactly)
{
    auto h = qel::test::Noise(3000, 10);
    std::fill(h.begin(), h.begin() + 600, 0.0f);
    const float* pointers[] = { h.data() };
    auto engine = ConvolutionEngine::Create(1, 3000, pointers, 4, 9, 7, 600, false, false);
    EXPECT_FALSE(engine->HasHead());
    const std::vector<std::vector<float>> x { qel::test::Noise(5000, 11) };
    ExpectClose(RunEngine(*engine, x, qel::test::BlockPattern(), true)[0], qel::test::DirectConvolution(x[0], h.data(), h.size()), "leading silence");
}

TEST(ConvolutionEngine, ProcessesWithoutAllocating)
{
    const auto h = qel::test::Noise(3000, 12);
    const float* pointers[] = { h.data(), h.data() };
    auto engine = ConvolutionEngine::Create(2, 3000, pointers, 5, 8, 6, 0, true, false);
    std::vector<float> a(4096, 0.1f), b(4096, -0.1f);
    float* outs[] = { a.data(), b.data() };
    const float* ins[] = { a.data(), b.data() };
    const qel::test::ScopedAllocationCounter counter;
    engine->Process(outs, ins, 4096);
    engine->Reset();
    engine->Process(outs, ins, 1000);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace convolution_engine_tests
