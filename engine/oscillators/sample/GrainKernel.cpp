#include "engine/oscillators/sample/GrainKernel.h"

#include "foundation/TargetClones.h"

namespace qel::grain
{

QEL_CLONES_AVX2
KernelPhase AddKernelFramesStereoVector(const float* buffer, KernelPhase phase, KernelPhase step,
                                        const PairedWeights* table, int fractionShift, float gain,
                                        float* __restrict row0, float* __restrict row1, int count) noexcept
{
    using Lanes = float __attribute__((vector_size(16)));
    using Frame = float __attribute__((vector_size(32)));
    // L0 R0 L1 R1 partial sums of the frame at phase p: its values times their weights, the low
    // half (frames M - 1 and M) plus the high half (M + 1 and M + 2). Its two channels are lanes
    // 0 + 2 and 1 + 3.
    const auto frameSum = [=](KernelPhase p)
    {
        Frame x, w;
        std::memcpy(&x, buffer + (static_cast<std::int64_t>(p >> 32) - 1) * 2, sizeof(x));
        std::memcpy(&w, table[static_cast<std::uint32_t>(p) >> fractionShift].data(), sizeof(w));
        const Frame product = x * w;
        return __builtin_shufflevector(product, product, 0, 1, 2, 3) +
               __builtin_shufflevector(product, product, 4, 5, 6, 7);
    };
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const Lanes s0 = frameSum(phase);
        const Lanes s1 = frameSum(phase + step);
        const Lanes s2 = frameSum(phase + 2 * step);
        const Lanes s3 = frameSum(phase + 3 * step);
        phase += 4 * step;
        // Each frame's two halves added: L R of frames 0 and 1, then of frames 2 and 3.
        const Lanes first = __builtin_shufflevector(s0, s1, 0, 1, 4, 5) + __builtin_shufflevector(s0, s1, 2, 3, 6, 7);
        const Lanes second = __builtin_shufflevector(s2, s3, 0, 1, 4, 5) + __builtin_shufflevector(s2, s3, 2, 3, 6, 7);
        const Lanes left = __builtin_shufflevector(first, second, 0, 2, 4, 6) * gain;
        const Lanes right = __builtin_shufflevector(first, second, 1, 3, 5, 7) * gain;
        Lanes out0, out1;
        std::memcpy(&out0, row0 + k, sizeof(out0));
        std::memcpy(&out1, row1 + k, sizeof(out1));
        out0 += left;
        out1 += right;
        std::memcpy(row0 + k, &out0, sizeof(out0));
        std::memcpy(row1 + k, &out1, sizeof(out1));
    }
    for (; k < count; ++k)
    {
        const Lanes sum = frameSum(phase);
        row0[k] += (sum[0] + sum[2]) * gain;
        row1[k] += (sum[1] + sum[3]) * gain;
        phase += step;
    }
    return phase;
}

} // namespace qel::grain
