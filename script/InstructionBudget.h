#pragma once

#include <algorithm>
#include <cstdint>

namespace qel
{

/** The instructions one call from the engine into a script may still run. Two limits count down
    together: the call's total (every thread the call resumes included) and the current run (the
    call itself, or one resume of a script thread, which starts a run of its own). Once either
    reaches zero the budget stays exhausted until the next call starts it again, so a script that
    catches the error meets it again at once. The thread that is inside the script; no lock. */
class InstructionBudget
{
public:
    /** Starts a call: run and call are the two limits in instructions. */
    void Start(std::uint64_t run, std::uint64_t call) noexcept
    {
        runLeft = static_cast<std::int64_t>(run);
        callLeft = static_cast<std::int64_t>(std::max(run, call));
        callStart = callLeft;
        exhausted = false;
    }

    /** Instructions the call has counted so far (all its threads). */
    [[nodiscard]] std::uint64_t Used() const noexcept
    {
        return callStart > callLeft ? static_cast<std::uint64_t>(callStart - callLeft) : 0;
    }

    /** Counts instructions against both limits; false once the budget is exhausted. */
    bool Charge(std::uint64_t instructions) noexcept
    {
        const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(instructions, INT64_MAX / 4));
        // A charge larger than what is left is refused whole (C functions charge before their
        // work), so a limit never goes below zero.
        if (n >= runLeft || n >= callLeft)
            exhausted = true;
        runLeft = std::max<std::int64_t>(runLeft - n, 0);
        callLeft = std::max<std::int64_t>(callLeft - n, 0);
        return ! exhausted;
    }

    [[nodiscard]] bool IsExhausted() const noexcept { return exhausted; }

    /** A resume of a script thread starts a run of its own; returns what EndRun restores. */
    std::int64_t BeginRun(std::uint64_t run) noexcept
    {
        const std::int64_t outer = runLeft;
        runLeft = static_cast<std::int64_t>(run);
        return outer;
    }

    void EndRun(std::int64_t outer) noexcept { runLeft = outer; }

private:
    std::int64_t runLeft = 0;
    std::int64_t callLeft = 0;
    std::int64_t callStart = 0;
    bool exhausted = false;
};

} // namespace qel
