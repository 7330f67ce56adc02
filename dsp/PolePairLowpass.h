#pragma once

#include <cstdint>

namespace qel
{

/** The two-pole recursion v += g (x - y); y += v; v *= r2 (output y) in its block state-space
    (look-ahead) form: eight outputs a step, each lane from the state at the group's start and
    the group's inputs, the state then moved on eight frames at once. The serial chain of the plain
    form (about four dependent operations a frame) becomes one of about three a group; the lanes
    go side by side. The inputs go in as two halves of four frames, each half's response from rest,
    the first's carried into the second. The rounding differs from the plain form's (within about
    1e-5 of the peak).

    Groups lie on the channel's own frame count (from the phase Channel::StartAt gives it),
    whatever the calls: a call that ends inside a group leaves its inputs in the channel, and the
    next call finishes that group with the same arithmetic, so every call split gives the same
    output. A lane depends on the group's inputs up
    to its own frame only (a later non-finite input cannot reach an earlier frame).

    Two kernels: one with fused multiply-adds where the processor has AVX2 and FMA, and the plain
    one (AVX2 or default code, the same rounding) elsewhere. They differ by rounding only; each
    gives the same output for every call split.

    Plain value types; Design on any thread, the rest audio-thread code without allocation. */
class PolePairLowpass
{
public:
    static constexpr std::uint32_t groupFrames = 8;

    /** The step's coefficients for one (g, r2). */
    struct Coefficients
    {
        float fromY[groupFrames] {};        // lane k: output k less y, from y at the group's start
        float fromV[groupFrames] {};        // ... from v
        // Within a half, taps[m][k]: output k from the input m frames before (zero for k < m).
        float taps[groupFrames / 2][groupFrames / 2] {};
        float fromStep[groupFrames / 2] {}; // output 4 + k from the last step of y before it: r2 x fromV
        float nextFromY = 0.0f;            // v after the group less v, from y and v at its start
        float nextFromV = 0.0f;
        float r2 = 0.0f;        // the inputs' share of v after the group: r2 x their last step
    };

    /** One channel: y and v at the start of the current group, and the inputs of the group so
        far (phase of them; the rest unused). */
    struct Channel
    {
        float y = 0.0f;
        float v = 0.0f;
        float pending[groupFrames] {};
        std::uint32_t phase = 0;
        bool started = false;

        /** Back to rest, not started: y, v, the group's inputs and its phase at 0. */
        void Clear() noexcept { *this = {}; }
        /** A channel whose memories went non-finite starts again from rest (its phase kept). */
        void ClearIfNotFinite() noexcept;
        /** Before the first frames after Clear: groups lie on position, the frame's place in time
            (modulo groupFrames), with silence before it, rather than on the first call's start.
            Calls that start and end on multiples of groupFrames in time (blocks, sub-blocks) then
            split no group. Later calls leave the grid as it is. */
        void StartAt(std::uint64_t position) noexcept
        {
            if (started)
                return;
            *this = {};
            phase = static_cast<std::uint32_t>(position % groupFrames);
            started = true;
        }
    };

    /** How a channel's memories carry on into a new design: y and v read as the two states of the
        state-variable form of the old response (SvfFromBiquad at its pole angle) and written back
        from the same states under the new one, so the recursion goes on as that form would
        (a call that ends inside a group carries the group's start). Those states keep their
        meaning under any design and never grow with zero input; y and v kept as they are (a
        direct form's two memories) meet a far design, or another one every frame, as a swing it
        multiplies. Row by row: y' = yy y + yv v, v' = vy y + vv v. */
    struct Carry
    {
        double yy = 1.0, yv = 0.0, vy = 0.0, vv = 1.0;

        void Apply(Channel& channel) const noexcept;
    };

    /** The carry from the recursion with (g, r2), its poles at angle w (radians per sample, below
        pi), to the one with (newG, newR2) at newW; every entry 0 (the channel starts at rest)
        where either form is degenerate. Any thread. */
    [[nodiscard]] static Carry DesignCarry(double g, double r2, double w, double newG, double newR2, double newW) noexcept;

    /** Which kernel runs: the fused one where the processor has it, or the plain one everywhere
        (tests compare the two). */
    enum class Kernel : std::uint8_t
    {
        automatic,
        plain,
    };
    [[nodiscard]] static bool HasFusedKernel() noexcept;

    /** The coefficients of the recursion with g and r2, worked out in double. */
    [[nodiscard]] static Coefficients Design(float g, float r2) noexcept;

    /** In place on one channel. */
    static void Process(const Coefficients& k, Channel& channel, float* buffer, std::uint32_t count,
                        Kernel kernel = Kernel::automatic) noexcept;

    /** In place on two channels of the same call, side by side. */
    static void ProcessPair(const Coefficients& k, Channel& first, Channel& second, float* firstBuffer,
                            float* secondBuffer, std::uint32_t count, Kernel kernel = Kernel::automatic) noexcept;
};

} // namespace qel
