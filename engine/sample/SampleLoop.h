#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qel
{

/** A sample's loop in frames, with its cross-fade.

    Types: 0 forward loop, 1 alternating forward-backward loop, 2 no looping (a one-shot: the voice
    plays once to Stop and ignores note-off). End is exclusive: the frame at which the loop wraps.

    The cross-fade runs over the last frames before End. Its curve passes through the point (X, Y);
    the two gain tables hold, for L frames and i = 0 .. L - 1,
        fadeIn[i]  = (i / L)^(ln Y / ln X)
        fadeOut[i] = (1 - i / L)^(ln Y / ln (1 - X)).
    L is the effective cross-fade length: the smallest of Length, Start and End - Start, the same
    length the players use for the cross-fade zone, so the tables always span exactly that zone and
    an absurd Length never allocates more than the loop holds.

    Thread safety: a value. The tables are rebuilt on the message or loading thread; the audio
    thread only reads them.
*/
class SampleLoop
{
public:
    static constexpr std::int32_t forwardType = 0;
    static constexpr std::int32_t alternatingType = 1;
    static constexpr std::int32_t oneShotType = 2;

    static constexpr float defaultCrossFadeX = 0.5f;
    static constexpr float defaultCrossFadeY = 0.6666f;

    /** A forward loop over nothing (start and end 0), no cross-fade. */
    SampleLoop() noexcept = default;

    /** A loop without cross-fade and with the default curve point. May allocate nothing. */
    SampleLoop(std::int32_t type, std::uint32_t start, std::uint32_t end) noexcept;

    [[nodiscard]] std::int32_t GetType() const noexcept { return type; }
    [[nodiscard]] std::uint32_t GetStart() const noexcept { return start; }
    [[nodiscard]] std::uint32_t GetEnd() const noexcept { return end; }
    void SetType(std::int32_t newType) noexcept { type = newType; }
    /** Moving the loop points leaves the tables as they are; call UpdateCrossFadeTables after. */
    void SetStart(std::uint32_t newStart) noexcept { start = newStart; }
    void SetEnd(std::uint32_t newEnd) noexcept { end = newEnd; }

    [[nodiscard]] bool HasCrossFade() const noexcept { return crossFade; }
    void SetCrossFade(bool enabled) noexcept { crossFade = enabled; }

    [[nodiscard]] float GetCrossFadeX() const noexcept { return crossFadeX; }
    [[nodiscard]] float GetCrossFadeY() const noexcept { return crossFadeY; }
    [[nodiscard]] std::uint32_t GetCrossFadeLength() const noexcept { return crossFadeLength; }

    /** Setters of the curve point and length; with recompute the tables are rebuilt (may allocate). */
    void SetCrossFadeX(float x, bool recompute);
    void SetCrossFadeY(float y, bool recompute);
    void SetCrossFadeLength(std::uint32_t length, bool recompute);

    /** The smallest of the cross-fade length, the loop start and the loop length (0 when End is
        not after Start). */
    [[nodiscard]] std::uint32_t GetEffectiveCrossFadeLength() const noexcept;

    /** Rebuilds both tables for the effective length. Message or loading thread; allocates. */
    void UpdateCrossFadeTables();

    /** The tables as last built (empty before the first build). Any thread, no allocation. */
    [[nodiscard]] std::span<const float> GetFadeInTable() const noexcept { return fadeIn; }
    [[nodiscard]] std::span<const float> GetFadeOutTable() const noexcept { return fadeOut; }
    void GetCrossFadeTables(std::span<const float>& fadeInTable, std::span<const float>& fadeOutTable) const noexcept
    {
        fadeInTable = fadeIn;
        fadeOutTable = fadeOut;
    }

    /** Same type, points, cross-fade switch, curve and length; the tables follow from those. */
    [[nodiscard]] bool operator==(const SampleLoop& other) const noexcept;

private:
    std::int32_t type = forwardType;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool crossFade = false;
    float crossFadeX = defaultCrossFadeX;
    float crossFadeY = defaultCrossFadeY;
    std::uint32_t crossFadeLength = 0;
    std::vector<float> fadeIn;
    std::vector<float> fadeOut;
};

} // namespace qel
