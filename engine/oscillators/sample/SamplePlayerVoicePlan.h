#pragma once

#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/SampleLoop.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** The playback options of one installed sample as its voices follow them: checked against the
    sample's length, with every value a voice computes positions from made safe.

    Options come from sample files and element XML and can hold anything. Build turns them into
    a plan in which
    - 0 <= Start <= Stop <= frame count and Stop >= 1 (a Stop of 0 or below counts back from the
      end; a sum below 1 means the whole sample);
    - a loop exists only when its type is 0, 1 or 2 and, for the two that wrap, Start < End <=
      frame count once both are clamped to the frame count; any other loop is dropped (the voice
      plays as if there was none). A one-shot (type 2) is kept whatever its points: it never
      wraps, and it makes the voice ignore note-off;
    - the cross-fade length is the effective one (the smallest of the length, the loop start and
      the loop length) and the gain tables are built for exactly that length; 0 means no
      cross-fade.
    PlayDirection and PlayRelease are kept as given: values other than 0 and 1 are legal in the
    options and the voice finishes instead of following them.

    A generation number changes with every Build, so that voices notice a new plan.

    Thread safety: built on the message or loading thread (allocates the gain tables) under the
    owner's sample lock; read by the audio thread only while it holds that lock (tried).
*/
class SamplePlayerVoicePlan
{
public:
    static constexpr std::int32_t forward = 0;
    static constexpr std::int32_t reverse = 1;

    SamplePlayerVoicePlan() noexcept = default;

    /** Makes the plan for options over a sample of frameCount frames. Message thread; allocates. */
    void Build(const PlaybackOptions& options, std::uint32_t frameCount);

    /** A plan over no sample (every voice finishes at once). No allocation. */
    void Clear() noexcept;

    [[nodiscard]] std::uint32_t GetFrameCount() const noexcept { return frameCount; }
    [[nodiscard]] std::uint32_t GetStart() const noexcept { return start; }
    [[nodiscard]] std::uint32_t GetStop() const noexcept { return stop; }
    [[nodiscard]] std::int32_t GetPlayDirection() const noexcept { return playDirection; }
    [[nodiscard]] std::int32_t GetPlayRelease() const noexcept { return playRelease; }

    /** True when a usable loop is set (of any of the three types). */
    [[nodiscard]] bool HasLoop() const noexcept { return loopEnabled; }
    [[nodiscard]] std::int32_t GetLoopType() const noexcept { return loopType; }
    [[nodiscard]] std::uint32_t GetLoopStart() const noexcept { return loopStart; }
    [[nodiscard]] std::uint32_t GetLoopEnd() const noexcept { return loopEnd; }
    /** Effective cross-fade length in frames; 0 when the loop has no cross-fade. */
    [[nodiscard]] std::uint32_t GetCrossFadeLength() const noexcept { return crossFadeLength; }
    [[nodiscard]] bool HasCrossFade() const noexcept { return crossFadeLength > 0; }
    /** Rising and falling gain tables, GetCrossFadeLength entries each. Index -1 and index L are
        readable too (copies of the end values), so that a position a rounding step outside the
        zone reads a sensible gain instead of foreign memory. */
    [[nodiscard]] const float* GetFadeIn() const noexcept { return fadeIn.data() + 1; }
    [[nodiscard]] const float* GetFadeOut() const noexcept { return fadeOut.data() + 1; }

    /** Changes with every Build and Clear. */
    [[nodiscard]] std::uint32_t GetGeneration() const noexcept { return generation; }

private:
    std::uint32_t frameCount = 0;
    std::uint32_t generation = 0; // beside the frame count: every voice call reads both
    std::uint32_t start = 0;
    std::uint32_t stop = 0;
    std::int32_t playDirection = forward;
    std::int32_t playRelease = 1;
    bool loopEnabled = false;
    std::int32_t loopType = SampleLoop::forwardType;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    std::uint32_t crossFadeLength = 0;
    std::vector<float> fadeIn; // crossFadeLength + 2 entries: one copy of each end value
    std::vector<float> fadeOut;
};

} // namespace qel
