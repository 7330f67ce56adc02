#include "foundation/FlushToZero.h"
#include "foundation/VectorOps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The ten buffer functions the audio code calls most, each beside the plain loop it replaces.
// The three buffers sit one float off 16-byte alignment, and a third of a 4 KiB page apart from
// one another: buffers a whole number of pages apart make loads and stores falsely alias, which
// would measure the heap's layout rather than the loops.

namespace
{

class Buffers
{
public:
    explicit Buffers(std::int64_t n)
        : count(static_cast<std::uint32_t>(n)),
          stride((static_cast<std::size_t>(n) / 1024 + 1) * 1024 + 340),
          storage(3 * stride + 1, 0.0f)
    {
        std::fill_n(A(), count, 0.5f);
        std::fill_n(Mutable(1), count, 0.25f);
        std::fill_n(Out(), count, 1.0f);
    }

    float* A() { return Mutable(0); }
    float* B() { return Mutable(1); }
    float* Out() { return Mutable(2); }

    const std::uint32_t count;

private:
    float* Mutable(std::size_t index) { return storage.data() + 1 + index * stride; }

    const std::size_t stride; // floats
    std::vector<float> storage;
};

using Kernel = void (*)(std::uint32_t n, const float* a, const float* b, float* out);

// Both sides run through this one loop, called through a pointer, with flush-to-zero on as in
// the audio callback (repeated scaling would otherwise end in slow denormals).
void Run(benchmark::State& state, Kernel function)
{
    const qel::ScopedFlushToZero flushToZero;
    Buffers buffers(state.range(0));
    for (auto _ : state)
    {
        function(buffers.count, buffers.A(), buffers.B(), buffers.Out());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(buffers.Out());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The plain loops are kept out of line so they are compiled once, like the library functions.
#define QEL_NAIVE __attribute__((noinline))

QEL_NAIVE void NaiveClear(std::uint32_t n, const float*, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] = 0.0f; }
QEL_NAIVE void NaiveCopy(std::uint32_t n, const float* a, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] = a[i]; }
QEL_NAIVE void NaiveScale(std::uint32_t n, const float*, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] *= 0.999f; }
QEL_NAIVE void NaiveScaleAdd(std::uint32_t n, const float* a, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] += a[i] * 0.5f; }
QEL_NAIVE void NaiveAdd(std::uint32_t n, const float* a, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] += a[i]; }
QEL_NAIVE void NaiveAddCopy(std::uint32_t n, const float* a, const float* b, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] = a[i] + b[i]; }
QEL_NAIVE void NaiveMul(std::uint32_t n, const float* a, const float*, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] *= a[i]; }
QEL_NAIVE void NaiveMulCopy(std::uint32_t n, const float* a, const float* b, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] = a[i] * b[i]; }
QEL_NAIVE void NaiveMulAdd(std::uint32_t n, const float* a, const float* b, float* o) { for (std::uint32_t i = 0; i < n; ++i) o[i] += a[i] * b[i]; }
QEL_NAIVE void NaiveMix(std::uint32_t n, const float* a, const float*, float* o)
{
    for (std::uint32_t i = 0; i < n; ++i)
        o[i] = o[i] * (1.0f - 0.3f) + a[i] * 0.3f;
}

void BM_VecClear(benchmark::State& s) { Run(s, [](std::uint32_t n, const float*, const float*, float* o) { qel::VecClear(n, o); }); }
void BM_NaiveClear(benchmark::State& s) { Run(s, NaiveClear); }
void BM_VecCopy(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float*, float* o) { qel::VecCopy(n, a, o); }); }
void BM_NaiveCopy(benchmark::State& s) { Run(s, NaiveCopy); }
void BM_VecScale(benchmark::State& s) { Run(s, [](std::uint32_t n, const float*, const float*, float* o) { qel::VecScale(n, o, 0.999f); }); }
void BM_NaiveScale(benchmark::State& s) { Run(s, NaiveScale); }
void BM_VecScaleAdd(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float*, float* o) { qel::VecScaleAdd(o, a, n, 0.5f); }); }
void BM_NaiveScaleAdd(benchmark::State& s) { Run(s, NaiveScaleAdd); }
void BM_VecAdd(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float*, float* o) { qel::VecAdd(n, a, o); }); }
void BM_NaiveAdd(benchmark::State& s) { Run(s, NaiveAdd); }
void BM_VecAddCopy(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float* b, float* o) { qel::VecAddCopy(n, a, b, o); }); }
void BM_NaiveAddCopy(benchmark::State& s) { Run(s, NaiveAddCopy); }
void BM_VecMul(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float*, float* o) { qel::VecMul(n, a, o); }); }
void BM_NaiveMul(benchmark::State& s) { Run(s, NaiveMul); }
void BM_VecMulCopy(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float* b, float* o) { qel::VecMulCopy(n, a, b, o); }); }
void BM_NaiveMulCopy(benchmark::State& s) { Run(s, NaiveMulCopy); }
void BM_VecMulAdd(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float* b, float* o) { qel::VecMulAdd(n, a, b, o); }); }
void BM_NaiveMulAdd(benchmark::State& s) { Run(s, NaiveMulAdd); }
void BM_VecMix(benchmark::State& s) { Run(s, [](std::uint32_t n, const float* a, const float*, float* o) { qel::VecMix(n, a, o, 0.3f); }); }
void BM_NaiveMix(benchmark::State& s) { Run(s, NaiveMix); }

} // namespace

// 32 frames: one control sub-block; 512: a typical host block; 4096: a large one.
#define QEL_VECTOR_BENCH(name) BENCHMARK(name)->Arg(32)->Arg(512)->Arg(4096)

QEL_VECTOR_BENCH(BM_VecClear);
QEL_VECTOR_BENCH(BM_NaiveClear);
QEL_VECTOR_BENCH(BM_VecCopy);
QEL_VECTOR_BENCH(BM_NaiveCopy);
QEL_VECTOR_BENCH(BM_VecScale);
QEL_VECTOR_BENCH(BM_NaiveScale);
QEL_VECTOR_BENCH(BM_VecScaleAdd);
QEL_VECTOR_BENCH(BM_NaiveScaleAdd);
QEL_VECTOR_BENCH(BM_VecAdd);
QEL_VECTOR_BENCH(BM_NaiveAdd);
QEL_VECTOR_BENCH(BM_VecAddCopy);
QEL_VECTOR_BENCH(BM_NaiveAddCopy);
QEL_VECTOR_BENCH(BM_VecMul);
QEL_VECTOR_BENCH(BM_NaiveMul);
QEL_VECTOR_BENCH(BM_VecMulCopy);
QEL_VECTOR_BENCH(BM_NaiveMulCopy);
QEL_VECTOR_BENCH(BM_VecMulAdd);
QEL_VECTOR_BENCH(BM_NaiveMulAdd);
QEL_VECTOR_BENCH(BM_VecMix);
QEL_VECTOR_BENCH(BM_NaiveMix);
