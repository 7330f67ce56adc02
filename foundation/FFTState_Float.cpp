#include "foundation/FFTState_Float.h"

#include "foundation/ScalarFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>

namespace qel
{
namespace
{
// The FFTW planner is not thread-safe: plans are made and destroyed under this lock. Executing a
// plan is thread-safe and takes no lock.
std::mutex& FftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwFloats
{
    explicit FftwFloats(std::size_t count) : data(static_cast<float*>(fftwf_malloc(count * sizeof(float))))
    {
        if (data == nullptr)
            throw std::bad_alloc();
        std::fill_n(data, count, 0.0f);
    }
    ~FftwFloats() { fftwf_free(data); }
    FftwFloats(const FftwFloats&) = delete;
    FftwFloats& operator=(const FftwFloats&) = delete;

    float* const data;
};

// A buffer may go straight to a plan when its alignment matches the plan's own buffers
// (from fftwf_malloc, alignment 0).
bool HasPlanAlignment(const float* p) noexcept
{
    return fftwf_alignment_of(const_cast<float*>(p)) == 0;
}

bool Overlap(const float* a, std::size_t aCount, const float* b, std::size_t bCount) noexcept
{
    const std::less<const float*> before;
    return before(a, b + bCount) && before(b, a + aCount);
}
} // namespace

struct FFTState_Float::Platform
{
    Platform(std::uint32_t n, unsigned rigour) : samples(n), spectrum(n + 2)
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        const int points = static_cast<int>(n);
        auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data);
        forward = fftwf_plan_dft_r2c_1d(points, samples.data, bins, rigour);
        // c2r destroys its input: Inverse always hands it a copy in spectrum.
        inverse = fftwf_plan_dft_c2r_1d(points, bins, samples.data, rigour | FFTW_DESTROY_INPUT);
        if (forward == nullptr || inverse == nullptr)
        {
            DestroyPlans();
            throw std::bad_alloc();
        }
    }

    ~Platform()
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        DestroyPlans();
    }

    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    void DestroyPlans() noexcept
    {
        if (forward != nullptr)
            fftwf_destroy_plan(forward);
        if (inverse != nullptr)
            fftwf_destroy_plan(inverse);
        forward = inverse = nullptr;
    }

    FftwFloats samples;  // n floats
    FftwFloats spectrum; // n + 2 floats: n/2 + 1 complex bins, the same layout as ours
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

FFTState_Float::FFTState_Float() = default;
FFTState_Float::~FFTState_Float() = default;

void FFTState_Float::Create(FFTState_Float** out, std::uint32_t log2n)
{
    // Sizes of 2^32 and beyond do not fit the 32-bit size.
    if (out == nullptr || log2n == 0 || log2n >= 32)
        return;

    std::unique_ptr<FFTState_Float, Deleter> state(new FFTState_Float);
    state->log2Size = log2n;
    state->size = std::uint32_t { 1 } << log2n;
    if (log2n >= minPlatformLog2 && log2n <= maxPlatformLog2)
        state->platform =
            std::make_unique<Platform>(state->size, log2n <= maxMeasuredLog2 ? FFTW_MEASURE : FFTW_ESTIMATE);
    else
        state->fallback = std::make_unique<ScalarFFT>(state->size, ScalarFFT::Mode::Real);
    *out = state.release();
}

void FFTState_Float::Forward(const float* in, float* out, FFTState_Float* state) noexcept
{
    assert(state != nullptr);
    const std::size_t n = state->size;

    if (state->fallback != nullptr)
    {
        state->fallback->ForwardReal(in, out);
        return;
    }

    Platform& p = *state->platform;
    // An out-of-place r2c plan keeps its input, so aligned, separate buffers go straight through.
    if (HasPlanAlignment(in) && HasPlanAlignment(out) && ! Overlap(in, n, out, n + 2))
    {
        fftwf_execute_dft_r2c(p.forward, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
    }
    else
    {
        std::copy_n(in, n, p.samples.data);
        fftwf_execute_dft_r2c(p.forward, p.samples.data, reinterpret_cast<fftwf_complex*>(p.spectrum.data));
        std::copy_n(p.spectrum.data, n + 2, out);
    }
    out[1] = 0.0f;
    out[n + 1] = 0.0f;
}

void FFTState_Float::Inverse(const float* in, float* out, FFTState_Float* state) noexcept
{
    assert(state != nullptr);
    const std::size_t n = state->size;

    if (state->fallback != nullptr)
    {
        state->fallback->InverseReal(in, out);
        return;
    }

    Platform& p = *state->platform;
    std::copy_n(in, n + 2, p.spectrum.data);
    p.spectrum.data[1] = 0.0f;
    p.spectrum.data[n + 1] = 0.0f;
    auto* bins = reinterpret_cast<fftwf_complex*>(p.spectrum.data);

    float* target = HasPlanAlignment(out) ? out : p.samples.data;
    fftwf_execute_dft_c2r(p.inverse, bins, target);

    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = target[i] * scale;
}

void FFTState_Float::InverseUnscaledDestroying(float* in, float* out, FFTState_Float* state) noexcept
{
    assert(state != nullptr);
    const std::size_t n = state->size;

    if (state->fallback != nullptr)
    {
        state->fallback->InverseReal(in, out);
        const float unscale = static_cast<float>(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] *= unscale;
        return;
    }

    Platform& p = *state->platform;
    // The plan is out of place and may destroy its input: a separate, aligned spectrum goes
    // straight through.
    if (HasPlanAlignment(in) && HasPlanAlignment(out) && ! Overlap(in, n + 2, out, n))
    {
        in[1] = 0.0f;
        in[n + 1] = 0.0f;
        fftwf_execute_dft_c2r(p.inverse, reinterpret_cast<fftwf_complex*>(in), out);
        return;
    }
    std::copy_n(in, n + 2, p.spectrum.data);
    p.spectrum.data[1] = 0.0f;
    p.spectrum.data[n + 1] = 0.0f;
    fftwf_execute_dft_c2r(p.inverse, reinterpret_cast<fftwf_complex*>(p.spectrum.data), p.samples.data);
    std::copy_n(p.samples.data, n, out);
}

void FFTState_Float::Destroy(FFTState_Float* state) noexcept
{
    delete state;
}

} // namespace qel
