/*
 * Builds, at compile time, one speaker conversion matrix for each ordered pair of the nine main
 * layouts, and serves it together with a separate level factor. A list of routes gives the weights
 * where a speaker has to be split, folded or dropped; speakers without a route go to their
 * namesake. Both lookups turn the layouts into table positions through the same search, so a pair
 * has either a matrix and a factor or neither. The caller multiplies the two, as the matrices
 * themselves are not scaled.
 */
#include "plugin/bus/LayoutConversion.h"

#include "plugin/bus/Speaker.h"

#include <array>
#include <cstddef>
#include <optional>

namespace qel
{

namespace
{

using enum ChannelSetType;
using enum SpeakerId;

// Two routes with this weight split a speaker evenly and keep its power, since 0.707 squared is
// 0.5.
constexpr float a = 0.70710677f; // 1/sqrt(2)

// LCRS, B-Format, Empty and the unnamed values are outside this set and have no conversion.
constexpr std::size_t numLayouts = 9;
// The channel count of 10.2, the widest main layout. Each matrix reserves 12 x 12 entries whatever
// its layouts need, so that all of them share one type.
constexpr std::size_t maxChannels = 12;

// The position in this list is the index into both tables. The matrices follow the list by
// themselves, but the rows and columns of gains are written by hand, so a change of order here
// must be repeated there.
constexpr ChannelSetType mainLayouts[numLayouts] { Mono,       Stereo,     LRS,        Quad,       Surround50,
                                                   Surround51, Surround61, Surround71, Surround102 };

// The enum's numbers cannot serve as indices: they start at 1 and jump from 8 to 12, so 10.2 sits
// at position 8. An empty result means that the layout has no conversions.
constexpr std::optional<std::size_t> IndexOf(ChannelSetType layout) noexcept
{
    for (std::size_t i = 0; i < numLayouts; ++i)
        if (mainLayouts[i] == layout)
            return i;
    return std::nullopt;
}

/** One listed route: source speaker `from` feeds destination speaker `to` with `weight`. A
    source speaker listed for a pair has exactly its listed routes; to == None marks a speaker
    that is dropped. Speakers not listed feed the same speaker with 1. */
struct Route
{
    // The first three fields together form the key. Several routes may share it, one for each
    // destination speaker that is fed.
    ChannelSetType source;
    ChannelSetType destination;
    SpeakerId from;
    // A speaker whose only route goes to None with weight 0 ends up with a row of zeros.
    SpeakerId to;
    // An amplitude factor before the pair's level factor from gains is applied.
    float weight;
};

// clang-format off
constexpr Route routes[] {
    { Mono, Stereo, M, L, 1 }, { Mono, Stereo, M, R, 1 },
    { Mono, LRS, M, L, 1 }, { Mono, LRS, M, R, 1 },
    { Mono, Quad, M, L, 1 }, { Mono, Quad, M, R, 1 },
    { Mono, Surround50, M, C, 1 },
    { Mono, Surround51, M, C, 1 },
    { Mono, Surround61, M, C, 1 },
    { Mono, Surround71, M, C, 1 },
    { Mono, Surround102, M, C, 1 },

    { Stereo, Surround50, L, L, 1 }, { Stereo, Surround50, L, C, a }, { Stereo, Surround50, R, R, 1 }, { Stereo, Surround50, R, C, a },
    { Stereo, Surround51, L, L, 1 }, { Stereo, Surround51, L, C, a }, { Stereo, Surround51, R, R, 1 }, { Stereo, Surround51, R, C, a },
    { Stereo, Surround61, L, L, 1 }, { Stereo, Surround61, L, C, a }, { Stereo, Surround61, R, R, 1 }, { Stereo, Surround61, R, C, a },
    { Stereo, Surround71, L, L, 1 }, { Stereo, Surround71, L, C, a }, { Stereo, Surround71, L, Lc, a },
    { Stereo, Surround71, R, R, 1 }, { Stereo, Surround71, R, C, a }, { Stereo, Surround71, R, Rc, a },
    { Stereo, Surround102, L, L, 1 }, { Stereo, Surround102, L, C, a }, { Stereo, Surround102, L, Lc, a },
    { Stereo, Surround102, R, R, 1 }, { Stereo, Surround102, R, C, a }, { Stereo, Surround102, R, Rc, a },

    { LRS, Stereo, Cs, L, a }, { LRS, Stereo, Cs, R, a },
    { LRS, Quad, Cs, Ls, a }, { LRS, Quad, Cs, Rs, a },
    { LRS, Surround50, L, L, 1 }, { LRS, Surround50, L, C, a }, { LRS, Surround50, R, R, 1 }, { LRS, Surround50, R, C, a },
    { LRS, Surround50, Cs, Ls, a }, { LRS, Surround50, Cs, Rs, a },
    { LRS, Surround51, L, L, 1 }, { LRS, Surround51, L, C, a }, { LRS, Surround51, R, R, 1 }, { LRS, Surround51, R, C, a },
    { LRS, Surround51, Cs, Ls, a }, { LRS, Surround51, Cs, Rs, a },
    { LRS, Surround61, L, L, 1 }, { LRS, Surround61, L, C, a }, { LRS, Surround61, R, R, 1 }, { LRS, Surround61, R, C, a },
    { LRS, Surround71, L, L, 1 }, { LRS, Surround71, L, C, a }, { LRS, Surround71, L, Lc, a },
    { LRS, Surround71, R, R, 1 }, { LRS, Surround71, R, C, a }, { LRS, Surround71, R, Rc, a },
    { LRS, Surround71, Cs, Ls, a }, { LRS, Surround71, Cs, Rs, a },
    { LRS, Surround102, L, L, 1 }, { LRS, Surround102, L, C, a }, { LRS, Surround102, L, Lc, a },
    { LRS, Surround102, R, R, 1 }, { LRS, Surround102, R, C, a }, { LRS, Surround102, R, Rc, a },

    { Quad, Stereo, Ls, L, 1 }, { Quad, Stereo, Rs, R, 1 },
    { Quad, LRS, Ls, Cs, a }, { Quad, LRS, Rs, Cs, a },
    { Quad, Surround50, L, L, 1 }, { Quad, Surround50, L, C, a }, { Quad, Surround50, R, R, 1 }, { Quad, Surround50, R, C, a },
    { Quad, Surround51, L, L, 1 }, { Quad, Surround51, L, C, a }, { Quad, Surround51, R, R, 1 }, { Quad, Surround51, R, C, a },
    { Quad, Surround61, L, L, 1 }, { Quad, Surround61, L, C, a }, { Quad, Surround61, R, R, 1 }, { Quad, Surround61, R, C, a },
    { Quad, Surround61, Ls, Ls, 1 }, { Quad, Surround61, Ls, Cs, a }, { Quad, Surround61, Rs, Rs, 1 }, { Quad, Surround61, Rs, Cs, a },
    { Quad, Surround71, L, L, 1 }, { Quad, Surround71, L, C, a }, { Quad, Surround71, L, Lc, a },
    { Quad, Surround71, R, R, 1 }, { Quad, Surround71, R, C, a }, { Quad, Surround71, R, Rc, a },
    { Quad, Surround102, L, L, 1 }, { Quad, Surround102, L, C, a }, { Quad, Surround102, L, Lc, a },
    { Quad, Surround102, R, R, 1 }, { Quad, Surround102, R, C, a }, { Quad, Surround102, R, Rc, a },
    { Quad, Surround102, Ls, Ls, 1 }, { Quad, Surround102, Ls, Cs, a }, { Quad, Surround102, Rs, Rs, 1 }, { Quad, Surround102, Rs, Cs, a },

    { Surround50, Stereo, C, L, a }, { Surround50, Stereo, C, R, a }, { Surround50, Stereo, Ls, L, 1 }, { Surround50, Stereo, Rs, R, 1 },
    { Surround50, LRS, C, L, a }, { Surround50, LRS, C, R, a }, { Surround50, LRS, Ls, Cs, a }, { Surround50, LRS, Rs, Cs, a },
    { Surround50, Quad, C, L, a }, { Surround50, Quad, C, R, a },
    { Surround50, Surround61, Ls, Ls, a }, { Surround50, Surround61, Ls, Cs, a },
    { Surround50, Surround61, Rs, Rs, a }, { Surround50, Surround61, Rs, Cs, a },
    { Surround50, Surround71, L, L, 1 }, { Surround50, Surround71, L, Lc, a }, { Surround50, Surround71, R, R, 1 }, { Surround50, Surround71, R, Rc, a },
    { Surround50, Surround71, C, C, 1 }, { Surround50, Surround71, C, Lc, a }, { Surround50, Surround71, C, Rc, a },
    { Surround50, Surround102, L, L, 1 }, { Surround50, Surround102, L, Lc, a }, { Surround50, Surround102, R, R, 1 }, { Surround50, Surround102, R, Rc, a },
    { Surround50, Surround102, C, C, 1 }, { Surround50, Surround102, C, Lc, a }, { Surround50, Surround102, C, Rc, a },
    { Surround50, Surround102, Ls, Ls, 1 }, { Surround50, Surround102, Ls, Cs, a }, { Surround50, Surround102, Rs, Rs, 1 }, { Surround50, Surround102, Rs, Cs, a },

    { Surround51, Stereo, C, L, a }, { Surround51, Stereo, C, R, a }, { Surround51, Stereo, LFE, L, a }, { Surround51, Stereo, LFE, R, a },
    { Surround51, Stereo, Ls, L, 1 }, { Surround51, Stereo, Rs, R, 1 },
    { Surround51, LRS, C, L, a }, { Surround51, LRS, C, R, a }, { Surround51, LRS, LFE, L, a }, { Surround51, LRS, LFE, R, a },
    { Surround51, LRS, Ls, Cs, a }, { Surround51, LRS, Rs, Cs, a },
    { Surround51, Quad, C, L, a }, { Surround51, Quad, C, R, a }, { Surround51, Quad, LFE, L, a }, { Surround51, Quad, LFE, R, a },
    { Surround51, Surround50, LFE, None, 0 },
    { Surround51, Surround61, Ls, Ls, a }, { Surround51, Surround61, Ls, Cs, a },
    { Surround51, Surround61, Rs, Rs, a }, { Surround51, Surround61, Rs, Cs, a },
    { Surround51, Surround71, L, L, 1 }, { Surround51, Surround71, L, Lc, a }, { Surround51, Surround71, R, R, 1 }, { Surround51, Surround71, R, Rc, a },
    { Surround51, Surround71, C, C, 1 }, { Surround51, Surround71, C, Lc, a }, { Surround51, Surround71, C, Rc, a },
    { Surround51, Surround102, L, L, 1 }, { Surround51, Surround102, L, Lc, a }, { Surround51, Surround102, R, R, 1 }, { Surround51, Surround102, R, Rc, a },
    { Surround51, Surround102, C, C, 1 }, { Surround51, Surround102, C, Lc, a }, { Surround51, Surround102, C, Rc, a },
    { Surround51, Surround102, LFE, LeftLFE, a }, { Surround51, Surround102, LFE, RightLFE, a },
    { Surround51, Surround102, Ls, Ls, 1 }, { Surround51, Surround102, Ls, Cs, a }, { Surround51, Surround102, Rs, Rs, 1 }, { Surround51, Surround102, Rs, Cs, a },

    { Surround61, Stereo, C, L, a }, { Surround61, Stereo, C, R, a }, { Surround61, Stereo, LFE, L, a }, { Surround61, Stereo, LFE, R, a },
    { Surround61, Stereo, Ls, L, 1 }, { Surround61, Stereo, Rs, R, 1 }, { Surround61, Stereo, Cs, L, a }, { Surround61, Stereo, Cs, R, a },
    { Surround61, LRS, C, L, a }, { Surround61, LRS, C, R, a }, { Surround61, LRS, LFE, L, a }, { Surround61, LRS, LFE, R, a },
    { Surround61, LRS, Ls, Cs, a }, { Surround61, LRS, Rs, Cs, a },
    { Surround61, Quad, C, L, a }, { Surround61, Quad, C, R, a }, { Surround61, Quad, LFE, L, a }, { Surround61, Quad, LFE, R, a },
    { Surround61, Quad, Cs, Ls, a }, { Surround61, Quad, Cs, Rs, a },
    { Surround61, Surround50, LFE, None, 0 }, { Surround61, Surround50, Ls, Ls, a }, { Surround61, Surround50, Rs, Rs, a },
    { Surround61, Surround50, Cs, Ls, a }, { Surround61, Surround50, Cs, Rs, a },
    { Surround61, Surround51, Ls, Ls, a }, { Surround61, Surround51, Rs, Rs, a },
    { Surround61, Surround51, Cs, Ls, a }, { Surround61, Surround51, Cs, Rs, a },
    { Surround61, Surround71, L, L, 1 }, { Surround61, Surround71, L, Lc, a }, { Surround61, Surround71, R, R, 1 }, { Surround61, Surround71, R, Rc, a },
    { Surround61, Surround71, C, C, 1 }, { Surround61, Surround71, C, Lc, a }, { Surround61, Surround71, C, Rc, a },
    { Surround61, Surround71, Ls, Ls, a }, { Surround61, Surround71, Rs, Rs, a },
    { Surround61, Surround71, Cs, Ls, a }, { Surround61, Surround71, Cs, Rs, a },
    { Surround61, Surround102, L, L, 1 }, { Surround61, Surround102, L, Lc, a }, { Surround61, Surround102, R, R, 1 }, { Surround61, Surround102, R, Rc, a },
    { Surround61, Surround102, C, C, 1 }, { Surround61, Surround102, C, Lc, a }, { Surround61, Surround102, C, Rc, a },
    { Surround61, Surround102, LFE, LeftLFE, a }, { Surround61, Surround102, LFE, RightLFE, a },

    { Surround71, Stereo, C, L, a }, { Surround71, Stereo, C, R, a }, { Surround71, Stereo, LFE, L, a }, { Surround71, Stereo, LFE, R, a },
    { Surround71, Stereo, Ls, L, 1 }, { Surround71, Stereo, Rs, R, 1 }, { Surround71, Stereo, Lc, L, 1 }, { Surround71, Stereo, Rc, R, 1 },
    { Surround71, LRS, C, L, a }, { Surround71, LRS, C, R, a }, { Surround71, LRS, LFE, L, a }, { Surround71, LRS, LFE, R, a },
    { Surround71, LRS, Ls, Cs, a }, { Surround71, LRS, Rs, Cs, a }, { Surround71, LRS, Lc, L, 1 }, { Surround71, LRS, Rc, R, 1 },
    { Surround71, Quad, C, L, a }, { Surround71, Quad, C, R, a }, { Surround71, Quad, LFE, L, a }, { Surround71, Quad, LFE, R, a },
    { Surround71, Quad, Lc, L, 1 }, { Surround71, Quad, Rc, R, 1 },
    { Surround71, Surround50, LFE, None, 0 }, { Surround71, Surround50, Lc, L, a }, { Surround71, Surround50, Lc, C, a },
    { Surround71, Surround50, Rc, R, a }, { Surround71, Surround50, Rc, C, a },
    { Surround71, Surround51, Lc, L, a }, { Surround71, Surround51, Lc, C, a }, { Surround71, Surround51, Rc, R, a }, { Surround71, Surround51, Rc, C, a },
    { Surround71, Surround61, Ls, Ls, 1 }, { Surround71, Surround61, Ls, Cs, a }, { Surround71, Surround61, Rs, Rs, 1 }, { Surround71, Surround61, Rs, Cs, a },
    { Surround71, Surround61, Lc, L, a }, { Surround71, Surround61, Lc, C, a }, { Surround71, Surround61, Rc, R, a }, { Surround71, Surround61, Rc, C, a },
    { Surround71, Surround102, L, L, 1 }, { Surround71, Surround102, L, Lc, a }, { Surround71, Surround102, R, R, 1 }, { Surround71, Surround102, R, Rc, a },
    { Surround71, Surround102, C, C, 1 }, { Surround71, Surround102, C, Lc, a }, { Surround71, Surround102, C, Rc, a },
    { Surround71, Surround102, LFE, LeftLFE, a }, { Surround71, Surround102, LFE, RightLFE, a },
    { Surround71, Surround102, Ls, Ls, 1 }, { Surround71, Surround102, Ls, Cs, a }, { Surround71, Surround102, Rs, Rs, 1 }, { Surround71, Surround102, Rs, Cs, a },
    { Surround71, Surround102, Lc, L, a }, { Surround71, Surround102, Lc, C, a }, { Surround71, Surround102, Lc, Lc, 1 },
    { Surround71, Surround102, Rc, R, a }, { Surround71, Surround102, Rc, C, a }, { Surround71, Surround102, Rc, Rc, 1 },

    // Every other conversion to Stereo folds Ls, Rs, Lc and Rc into their side, a centre speaker
    // into both sides at 1/sqrt(2), and the 10.2 matrices into LRS and Quad take each LFE whole
    // into its side; 10.2 into Stereo follows the same treatment.
    { Surround102, Stereo, C, L, a }, { Surround102, Stereo, C, R, a },
    { Surround102, Stereo, LeftLFE, L, 1 }, { Surround102, Stereo, RightLFE, R, 1 },
    { Surround102, Stereo, Ls, L, 1 }, { Surround102, Stereo, Rs, R, 1 },
    { Surround102, Stereo, Cs, L, a }, { Surround102, Stereo, Cs, R, a },
    { Surround102, Stereo, Lc, L, 1 }, { Surround102, Stereo, Rc, R, 1 },
    { Surround102, Stereo, LH, L, 1 }, { Surround102, Stereo, RH, R, 1 },
    // Rs feeds only its own side: Cs here, Rs in Quad, mirroring Ls.
    { Surround102, LRS, C, L, a }, { Surround102, LRS, C, R, a },
    { Surround102, LRS, LeftLFE, L, 1 }, { Surround102, LRS, RightLFE, R, 1 },
    { Surround102, LRS, Ls, Cs, a }, { Surround102, LRS, Rs, Cs, a },
    { Surround102, LRS, Lc, L, 1 }, { Surround102, LRS, Rc, R, 1 },
    { Surround102, LRS, LH, L, 1 }, { Surround102, LRS, RH, R, 1 },
    { Surround102, Quad, C, L, a }, { Surround102, Quad, C, R, a },
    { Surround102, Quad, LeftLFE, L, 1 }, { Surround102, Quad, RightLFE, R, 1 },
    { Surround102, Quad, Rs, Rs, 1 }, { Surround102, Quad, Cs, Ls, a }, { Surround102, Quad, Cs, Rs, a },
    { Surround102, Quad, Lc, L, 1 }, { Surround102, Quad, Rc, R, 1 },
    { Surround102, Quad, LH, L, 1 }, { Surround102, Quad, RH, R, 1 },
    { Surround102, Surround50, LeftLFE, None, 0 }, { Surround102, Surround50, RightLFE, None, 0 },
    { Surround102, Surround50, Cs, Ls, a }, { Surround102, Surround50, Cs, Rs, a },
    { Surround102, Surround50, Lc, L, a }, { Surround102, Surround50, Lc, C, a },
    { Surround102, Surround50, Rc, R, a }, { Surround102, Surround50, Rc, C, a },
    { Surround102, Surround50, LH, L, 1 }, { Surround102, Surround50, RH, R, 1 },
    { Surround102, Surround51, LeftLFE, LFE, a }, { Surround102, Surround51, RightLFE, LFE, a },
    { Surround102, Surround51, Cs, Ls, a }, { Surround102, Surround51, Cs, Rs, a },
    { Surround102, Surround51, Lc, L, a }, { Surround102, Surround51, Lc, C, a },
    { Surround102, Surround51, Rc, R, a }, { Surround102, Surround51, Rc, C, a },
    { Surround102, Surround51, LH, L, 1 }, { Surround102, Surround51, RH, R, 1 },
    { Surround102, Surround61, LeftLFE, LFE, a }, { Surround102, Surround61, RightLFE, LFE, a },
    { Surround102, Surround61, Lc, L, a }, { Surround102, Surround61, Lc, C, a },
    { Surround102, Surround61, Rc, R, a }, { Surround102, Surround61, Rc, C, a },
    { Surround102, Surround61, LH, L, 1 }, { Surround102, Surround61, RH, R, 1 },
    // Cs feeds Ls and Rs only: into 7.1 (from 6.1 as from 10.2) no centre-surround signal goes to
    // the front centre pair.
    { Surround102, Surround71, LeftLFE, LFE, 1 }, { Surround102, Surround71, RightLFE, LFE, 1 },
    { Surround102, Surround71, Cs, Ls, a }, { Surround102, Surround71, Cs, Rs, a },
    { Surround102, Surround71, Lc, L, a }, { Surround102, Surround71, Lc, C, a }, { Surround102, Surround71, Lc, Lc, 1 },
    { Surround102, Surround71, Rc, R, a }, { Surround102, Surround71, Rc, C, a }, { Surround102, Surround71, Rc, Rc, 1 },
    { Surround102, Surround71, LH, L, 1 }, { Surround102, Surround71, RH, R, 1 },
};
// clang-format on

constexpr float s2 = 0.70710677f;  // 1/sqrt(2)
// Makes up for three full contributions of power: LRS to Mono adds three speakers at weight 1, and
// 3 x 1/3 = 1. In 7.1 to Quad the left speaker collects L and Lc at 1 and C and LFE at 0.707,
// which is 1 + 1 + 0.5 + 0.5 = 3 as well.
constexpr float s3 = 0.57735026f;  // 1/sqrt(3)
// In 10.2 to Stereo the left side takes L, LeftLFE, Ls, Lc and LH at 1 and C and Cs at 0.707. The
// squares add up to 5 + 2 x 0.5 = 6.
constexpr float s6 = 0.40824828f;  // 1/sqrt(6)
// 6.1 to Mono sums seven speakers at weight 1.
constexpr float s7 = 0.3779645f;   // 1/sqrt(7)
// In 6.1 to Stereo the left side takes L and Ls at 1 and C, LFE and Cs at 0.707. The squares add
// up to 3.5, and 1/sqrt(3.5) is sqrt(2/7).
constexpr float r27 = 0.53452247f; // sqrt(2/7)
// 7.1 to Mono sums eight speakers at weight 1.
constexpr float s8 = 0.35355338f;  // 1/sqrt(8)
// 10.2 to Mono sums twelve speakers at weight 1.
constexpr float s12 = 0.28867513f; // 1/sqrt(12)
// In 10.2 to Quad the left speaker takes L, LeftLFE, Lc and LH at 1 and C at 0.707. The squares
// add up to 4.5, and 1/sqrt(4.5) is sqrt(2)/3.
constexpr float r2d3 = 0.47140455f; // sqrt(2)/3
// In 10.2 to 5.0 the left speaker takes L and LH at 1 and Lc at 0.707. The squares add up to 2.5,
// and 1/sqrt(2.5) is sqrt(2/5).
constexpr float r25 = 0.63245553f; // sqrt(2/5)

// Rows: source; columns: destination, both in the order of mainLayouts.
// clang-format off
constexpr float gains[numLayouts][numLayouts] {
    /* Mono   */ { 1,   s2,  s2,   s2,   1,   1,   1,   1,   1 },
    /* Stereo */ { s2,  1,   1,    1,    1,   1,   1,   1,   1 },
    /* LRS    */ { s3,  1,   1,    1,    1,   1,   1,   1,   1 },
    /* Quad   */ { 0.5f, s2, 1,    1,    1,   1,   1,   1,   1 },
    /* 5.0    */ { s6,  s3,  s2,   s2,   1,   1,   1,   1,   1 },
    /* 5.1    */ { s6,  s3,  s2,   s2,   1,   1,   1,   1,   1 },
    /* 6.1    */ { s7,  r27, s2,   s2,   1,   1,   1,   1,   1 },
    /* 7.1    */ { s8,  0.5f, s2,  s3,   s2,  s2,  s2,  1,   s2 },
    /* 10.2   */ { s12, s6,  0.5f, r2d3, r25, r25, r25, r25, 1 },
};
// clang-format on

using Matrix = std::array<float, maxChannels * maxChannels>;
using MatrixTable = std::array<std::array<Matrix, numLayouts>, numLayouts>;

// Finds a speaker's channel index by its place in the layout's speaker list. An empty result means
// that the layout lacks the speaker, and BuildMatrix then writes no entry.
constexpr std::optional<std::size_t> ChannelOf(ChannelSetType layout, SpeakerId speaker) noexcept
{
    const auto speakers = GetLayoutSpeakers(layout);
    for (std::size_t i = 0; i < speakers.size(); ++i)
        if (speakers[i] == speaker)
            return i;
    return std::nullopt;
}

// Tells whether a speaker has routes of its own for this pair. One route is enough to switch off
// the default for that speaker, so a speaker that should keep its namesake and also feed others
// needs a route for both, as L to L and L to C do in Stereo to 5.0.
constexpr bool IsListed(ChannelSetType source, ChannelSetType destination, SpeakerId speaker) noexcept
{
    for (const Route& route : routes)
        if (route.source == source && route.destination == destination && route.from == speaker)
            return true;
    return false;
}

// Fills one row per source speaker, trying the cases from the most general rule to the default:
// same layout, fold to Mono, listed routes, then the speaker of the same name. A speaker that fits
// none of them keeps a row of zeros and is not heard in the destination.
constexpr Matrix BuildMatrix(ChannelSetType source, ChannelSetType destination) noexcept
{
    // Starts as all zeros, so only the connections that exist have to be written.
    Matrix matrix {};
    const auto sourceSpeakers = GetLayoutSpeakers(source);
    // Rows are packed to the destination's channel count and not to maxChannels, and a reader must
    // use the same width. For a Stereo destination, row 3 starts at entry 6 and not at 36.
    const std::size_t width = GetChannelCount(destination);

    for (std::size_t s = 0; s < sourceSpeakers.size(); ++s)
    {
        const SpeakerId from = sourceSpeakers[s];
        if (source == destination)
        {
            // A layout mixed into itself keeps each channel in place; the matching entries on the
            // diagonal of gains are 1.
            matrix[s * width + s] = 1.0f;
        }
        else if (destination == Mono)
        {
            // Mono has one channel, so a row is a single entry. Each speaker, LFE included, goes
            // in at 1, and the level is left to the first column of gains.
            matrix[s * width] = 1.0f;
        }
        else if (IsListed(source, destination, from))
        {
            // Weights are assigned and not summed, so if a pair listed the same two speakers
            // twice, the later route would replace the earlier one.
            for (const Route& route : routes)
                if (route.source == source && route.destination == destination && route.from == from)
                    if (const auto d = ChannelOf(destination, route.to))
                        matrix[s * width + *d] = route.weight;
        }
        else if (const auto d = ChannelOf(destination, from))
        {
            // This is how Cs passes from 6.1 to LRS: no route names it for that pair, and both
            // layouts have the speaker, so it goes across at 1.
            matrix[s * width + *d] = 1.0f;
        }
    }
    return matrix;
}

// Visits all 81 ordered pairs. The first index is the source and the second the destination, the
// same order the lookups and gains use.
constexpr MatrixTable BuildTable() noexcept
{
    MatrixTable table {};
    for (std::size_t s = 0; s < numLayouts; ++s)
        for (std::size_t d = 0; d < numLayouts; ++d)
            table[s][d] = BuildMatrix(mainLayouts[s], mainLayouts[d]);
    return table;
}

// Being constexpr, the table is finished before the program runs, so a lookup from the audio
// thread never waits for it to be built. An index outside a matrix while building would stop
// compilation.
constexpr MatrixTable matrices = BuildTable();

} // namespace

// Gives the unscaled weights of a pair, row by row for each source channel, or nullptr if either
// layout is not a main layout. The caller must check for nullptr before indexing.
const float* GetMixMatrix(ChannelSetType source, ChannelSetType destination) noexcept
{
    const auto s = IndexOf(source);
    const auto d = IndexOf(destination);
    if (! s || ! d)
        return nullptr;

    // Points into constant static storage, so it stays valid for the whole run and the caller must
    // not free it. Only the first source channels x destination channels entries carry weights;
    // the rest of the array is zero.
    return matrices[*s][*d].data();
}

// Gives the factor to multiply into each entry of the pair's matrix. For Quad to Mono it is 0.5:
// four speakers at weight 1 have squares adding up to 4, and 1/sqrt(4) is 0.5.
float GetMixGain(ChannelSetType source, ChannelSetType destination) noexcept
{
    const auto s = IndexOf(source);
    const auto d = IndexOf(destination);
    // Since no entry of gains is 0, this value clearly marks a pair without a conversion, and it
    // is returned in the same cases in which GetMixMatrix gives nullptr.
    if (! s || ! d)
        return 0.0f;

    return gains[*s][*d];
}

} // namespace qel
