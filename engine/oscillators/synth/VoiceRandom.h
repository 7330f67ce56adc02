#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace qel
{

/** A voice's own random generator (xorshift64*): plain data, copied with the voice state, so no
    two voices or threads share a sequence and nothing takes a lock. Audio thread; any thread for
    a generator nobody else touches. */
class VoiceRandom
{
public:
    VoiceRandom() noexcept = default;
    explicit VoiceRandom(std::uint64_t seed) noexcept { Seed(seed); }

    /** Restarts the sequence; every seed, 0 included, gives a usable non-zero state. */
    void Seed(std::uint64_t seed) noexcept
    {
        state = Mix(seed);
        if (state == 0)
            state = 0x9E3779B97F4A7C15ull;
    }

    [[nodiscard]] std::uint64_t NextU64() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    [[nodiscard]] std::uint32_t NextU32() noexcept { return static_cast<std::uint32_t>(NextU64() >> 32); }

    /** Uniform in [0, 1). */
    [[nodiscard]] float NextUnit() noexcept { return static_cast<float>(NextU64() >> 40) * 0x1.0p-24f; }

    /** Uniform in [-1, 1). */
    [[nodiscard]] float NextBipolar() noexcept { return 2.0f * NextUnit() - 1.0f; }

    /** SplitMix64's finaliser: spreads neighbouring seeds (voice counters) over the whole range. */
    [[nodiscard]] static constexpr std::uint64_t Mix(std::uint64_t x) noexcept
    {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

private:
    std::uint64_t state = 0x853C49E6748FEA9Bull;
};

/** A voice's white noise, eight values a step: eight interleaved xorshift32 generators, value n
    from generator n mod 8, each seeded from the voice seed. The generators never wait on each
    other, so a step works all eight at once; the sequence depends only on the seed, not on how
    the calls split it. Plain data, copied with the voice state. Audio thread. */
class VoiceNoiseLanes
{
public:
    static constexpr std::uint32_t laneCount = 8;

    /** As seeded with 0. */
    VoiceNoiseLanes() noexcept { Seed(0); }

    void Seed(std::uint64_t seed) noexcept
    {
        for (std::uint32_t k = 0; k < laneCount; ++k)
        {
            // A xorshift32 state must not be 0.
            const auto s = static_cast<std::uint32_t>(VoiceRandom::Mix(seed ^ VoiceRandom::Mix(k + 1)) >> 32);
            lanes[k] = s != 0 ? s : 0x9E3779B9u + k;
        }
        next = 0;
    }

    /** count values uniform in [-1, 1), in steps of 2^-23. */
    void FillBipolar(float* out, std::uint32_t count) noexcept;

    /** The eight generators as one vector, for a loop of whole steps of its own: while AtStep,
        Load, any number of Step, Store give the values FillBipolar gives. */
    using Lanes = std::uint32_t __attribute__((vector_size(32)));
    using Values = float __attribute__((vector_size(32)));
    [[nodiscard]] bool AtStep() const noexcept { return next == 0; }
    void Load(Lanes& s) const noexcept { std::memcpy(&s, lanes, sizeof s); }
    void Store(const Lanes& s) noexcept { std::memcpy(lanes, &s, sizeof s); }
    /** One step of all eight, its values in order. (Vectors by reference: the plain build has no
        registers of their width to pass them in. Inlined always, into callers of any width.) */
    [[gnu::always_inline]] static void Step(Lanes& s, Values& out) noexcept
    {
        using Signed = std::int32_t __attribute__((vector_size(32)));
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        out = __builtin_convertvector(reinterpret_cast<Signed>(s >> 8), Values) * 0x1.0p-23f - 1.0f;
    }

private:
    static float Bipolar(std::uint32_t& s) noexcept
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float>(static_cast<std::int32_t>(s >> 8)) * 0x1.0p-23f - 1.0f;
    }

    std::uint32_t lanes[laneCount] {};
    std::uint32_t next = 0;
};

/** An oscillator's source of voice seeds: an element seed mixed with a running voice counter, so
    every note of the oscillator gets its own sequence and a fixed seed replays a render exactly.
    NextVoiceSeed runs on the audio thread at note-on; SetSeed (tests, documents) on any thread.
    Both fields are atomics: the setter may race a render without tearing. */
class VoiceSeedSource
{
public:
    static constexpr std::uint64_t defaultSeed = 0x51ED2701A3C5E9B7ull;

    /** Restarts the seed sequence: the voices after this call replay the same sequences. */
    void SetSeed(std::uint64_t seed) noexcept
    {
        elementSeed.store(seed, std::memory_order_relaxed);
        voiceCounter.store(0, std::memory_order_relaxed);
    }

    [[nodiscard]] std::uint64_t GetSeed() const noexcept { return elementSeed.load(std::memory_order_relaxed); }

    /** The seed of the next voice. */
    [[nodiscard]] std::uint64_t NextVoiceSeed() noexcept
    {
        const std::uint64_t count = voiceCounter.fetch_add(1, std::memory_order_relaxed);
        return VoiceRandom::Mix(elementSeed.load(std::memory_order_relaxed) ^ VoiceRandom::Mix(count));
    }

private:
    std::atomic<std::uint64_t> elementSeed { defaultSeed };
    std::atomic<std::uint64_t> voiceCounter { 0 };
};

} // namespace qel
