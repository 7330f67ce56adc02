#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/PolyphaseResampler.h"

namespace qel
{

/** The converter ResampleSignal runs, for one pair of integer rates: a Kaiser-windowed sinc (beta
    12, max(1,600, 8 max(L, M)) taps, cut-off at half the lower rate) run as a rational polyphase
    resampler. The kernel is the costly part at rates without a common factor (384,000 taps, a
    Bessel function each, from 47,921 to 48,000 Hz): the constructor builds it, unless one of the
    last two pairs built was the same (their kernels are kept, process-wide); Process then
    converts any number of buffers with it, each from silence, as one ResampleSignal call would.
    Set-up code: allocates, throws std::bad_alloc when memory runs out. Any thread; one converter
    on one thread at a time. */
class SignalResampler
{
public:
    /** Rates of 0 make a converter whose output is always empty. */
    SignalResampler(std::uint32_t sourceRate, std::uint32_t destinationRate);

    /** As ResampleSignal(sourceRate, destinationRate, length, input, output). */
    void Process(std::uint32_t length, const float* input, std::vector<float>& output);

    /** Kernels built in this process so far: for tests of the paths that convert many buffers.
        Any thread. */
    [[nodiscard]] static std::uint64_t GetKernelBuildCount() noexcept;

private:
    std::uint32_t up = 0;
    std::uint32_t down = 0;
    std::uint32_t taps = 0;
    std::unique_ptr<PolyphaseResampler, PolyphaseResampler::Deleter> resampler;
    // The state a new resampler starts from, restored before each buffer.
    std::int32_t startPhase = 0;
    std::int32_t startInputOffset = 0;
};

/** Converts a whole buffer from one integer sample rate to another (see SignalResampler). The
    whole-sample part of the kernel's delay is removed from the front (5 samples from 44.1 to
    48 kHz), and the output holds floor((length + padding) L / M) minus that many samples, padding
    being floor(taps / 2L) zeros appended to the input. Used when impulses or tables are loaded
    or the rate changes, never per block: allocates, and throws std::bad_alloc when memory runs
    out. Rates of 0 give an empty output. Several buffers at one pair of rates share one
    SignalResampler instead. Message thread or loader thread. */
void ResampleSignal(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t length,
                    const float* input, std::vector<float>& output);

} // namespace qel
