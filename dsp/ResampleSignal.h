#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** Converts a whole buffer from one integer sample rate to another with a Kaiser-windowed sinc
    (beta 12, max(1,600, 8 max(L, M)) taps, cut-off at half the lower rate) run as a rational polyphase
    resampler. The whole-sample part of the kernel's delay is removed from the front (5 samples
    from 44.1 to 48 kHz), and the output holds floor((length + padding) L / M) minus that many
    samples, padding being floor(taps / 2L) zeros appended to the input. Used when impulses or tables are loaded or the rate changes, never per
    block: allocates, and throws std::bad_alloc when memory runs out. Rates of 0 give an empty
    output. Message thread or loader thread. */
void ResampleSignal(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t length,
                    const float* input, std::vector<float>& output);

} // namespace qel
