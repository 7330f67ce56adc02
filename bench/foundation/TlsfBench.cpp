#include "foundation/TlsfAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr std::size_t kRegionSize = 1'048'576;

struct TlsfHeap
{
    qel::TlsfAllocator pool { kRegionSize };
    void* Allocate(std::size_t bytes) noexcept { return pool.Reallocate(nullptr, 0, bytes); }
    void Free(void* p, std::size_t bytes) noexcept { pool.Reallocate(p, bytes, 0); }
};

struct SystemHeap
{
    void* Allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
    void Free(void* p, std::size_t) noexcept { std::free(p); }
};

// One allocation and its release, the pattern of a command posted and dropped.
template <typename Heap>
void AllocateFree(benchmark::State& state)
{
    Heap heap;
    const auto bytes = static_cast<std::size_t>(state.range(0));
    void* keep = heap.Allocate(64); // so the pool keeps its region between iterations
    for (auto _ : state)
    {
        void* p = heap.Allocate(bytes);
        benchmark::DoNotOptimize(p);
        heap.Free(p, bytes);
    }
    heap.Free(keep, 64);
}

// A script-like mix: 1,024 slots, each step frees the slot's block or allocates a new one with a
// size drawn mostly from small strings and tables. The sequence is fixed per run.
template <typename Heap>
void RandomWorkload(benchmark::State& state)
{
    constexpr std::size_t kSlots = 1024;
    constexpr std::size_t kSteps = 1 << 16;
    std::mt19937 rng(42);
    std::vector<std::size_t> slots(kSteps);
    std::vector<std::size_t> sizes(kSteps);
    for (std::size_t i = 0; i < kSteps; ++i)
    {
        slots[i] = std::uniform_int_distribution<std::size_t>(0, kSlots - 1)(rng);
        sizes[i] = std::uniform_int_distribution<int>(0, 9)(rng) < 8
                       ? std::uniform_int_distribution<std::size_t>(8, 256)(rng)
                       : std::uniform_int_distribution<std::size_t>(256, 16384)(rng);
    }

    Heap heap;
    std::vector<void*> live(kSlots, nullptr);
    std::vector<std::size_t> liveSizes(kSlots, 0);
    std::size_t step = 0;
    for (auto _ : state)
    {
        const std::size_t slot = slots[step];
        if (live[slot] != nullptr)
        {
            heap.Free(live[slot], liveSizes[slot]);
            live[slot] = nullptr;
        }
        else
        {
            live[slot] = heap.Allocate(sizes[step]);
            liveSizes[slot] = sizes[step];
            benchmark::DoNotOptimize(live[slot]);
        }
        step = (step + 1) % kSteps;
    }
    for (std::size_t i = 0; i < kSlots; ++i)
        if (live[i] != nullptr)
            heap.Free(live[i], liveSizes[i]);
}
} // namespace

BENCHMARK_TEMPLATE(AllocateFree, TlsfHeap)->Arg(32)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(AllocateFree, SystemHeap)->Arg(32)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(RandomWorkload, TlsfHeap);
BENCHMARK_TEMPLATE(RandomWorkload, SystemHeap);
