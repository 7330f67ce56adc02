/*
 * Checks the matrices and gains that convert audio between speaker layouts. The expected matrices
 * are not typed in as numbers: ExpectedMatrix builds them from short route texts plus three
 * general rules, and the result is compared entry by entry with what GetMixMatrix returns. The
 * gains are compared with a table of their own. Convert then applies matrix and gain together to
 * single frames, so that some results can be checked by hand. A matrix has one row per source
 * channel and one column per destination channel, stored row after row.
 */
#include "plugin/bus/LayoutConversion.h"
#include "plugin/bus/Speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using qel::ChannelSetType;
using qel::SpeakerId;
using enum qel::ChannelSetType;

// 1/sqrt(2) as the nearest float. Matrix entries are compared with it exactly, so its digits must
// yield the same float as the tables under test.
constexpr float a = 0.70710677f;

// The order matters: it also numbers the rows and columns of the gain table in
// GainsOfTheNormalisationTable.
const ChannelSetType mainLayouts[] { Mono,       Stereo,     LRS,        Quad,       Surround50,
                                     Surround51, Surround61, Surround71, Surround102 };

/** Routes of the pairs whose matrices are not given by the three general rules (identity, all
    into Mono, each speaker to itself), written as the routing table states them:
    "X: Y, Z (a)" feeds Y with 1 and Z with 1/sqrt(2); "X: dropped" feeds nothing. */
const std::map<std::pair<ChannelSetType, ChannelSetType>, const char*> listedRoutes {
    { { Mono, Stereo }, "M: L, R" },
    { { Mono, LRS }, "M: L, R" },
    { { Mono, Quad }, "M: L, R" },
    { { Mono, Surround50 }, "M: C" },
    { { Mono, Surround51 }, "M: C" },
    { { Mono, Surround61 }, "M: C" },
    { { Mono, Surround71 }, "M: C" },
    { { Mono, Surround102 }, "M: C" },
    { { Stereo, Surround50 }, "L: L, C (a); R: R, C (a)" },
    { { Stereo, Surround51 }, "L: L, C (a); R: R, C (a)" },
    { { Stereo, Surround61 }, "L: L, C (a); R: R, C (a)" },
    { { Stereo, Surround71 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a)" },
    { { Stereo, Surround102 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a)" },
    { { LRS, Stereo }, "Cs: L (a), R (a)" },
    { { LRS, Quad }, "Cs: Ls (a), Rs (a)" },
    { { LRS, Surround50 }, "L: L, C (a); R: R, C (a); Cs: Ls (a), Rs (a)" },
    { { LRS, Surround51 }, "L: L, C (a); R: R, C (a); Cs: Ls (a), Rs (a)" },
    { { LRS, Surround61 }, "L: L, C (a); R: R, C (a)" },
    { { LRS, Surround71 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a); Cs: Ls (a), Rs (a)" },
    { { LRS, Surround102 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a)" },
    { { Quad, Stereo }, "Ls: L; Rs: R" },
    { { Quad, LRS }, "Ls: Cs (a); Rs: Cs (a)" },
    { { Quad, Surround50 }, "L: L, C (a); R: R, C (a)" },
    { { Quad, Surround51 }, "L: L, C (a); R: R, C (a)" },
    { { Quad, Surround61 }, "L: L, C (a); R: R, C (a); Ls: Ls, Cs (a); Rs: Rs, Cs (a)" },
    { { Quad, Surround71 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a)" },
    { { Quad, Surround102 }, "L: L, C (a), Lc (a); R: R, C (a), Rc (a); Ls: Ls, Cs (a); Rs: Rs, Cs (a)" },
    { { Surround50, Stereo }, "C: L (a), R (a); Ls: L; Rs: R" },
    { { Surround50, LRS }, "C: L (a), R (a); Ls: Cs (a); Rs: Cs (a)" },
    { { Surround50, Quad }, "C: L (a), R (a)" },
    { { Surround50, Surround61 }, "Ls: Ls (a), Cs (a); Rs: Rs (a), Cs (a)" },
    { { Surround50, Surround71 }, "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a)" },
    { { Surround50, Surround102 },
      "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a); Ls: Ls, Cs (a); Rs: Rs, Cs (a)" },
    { { Surround51, Stereo }, "C: L (a), R (a); LFE: L (a), R (a); Ls: L; Rs: R" },
    { { Surround51, LRS }, "C: L (a), R (a); LFE: L (a), R (a); Ls: Cs (a); Rs: Cs (a)" },
    { { Surround51, Quad }, "C: L (a), R (a); LFE: L (a), R (a)" },
    { { Surround51, Surround50 }, "LFE: dropped" },
    { { Surround51, Surround61 }, "Ls: Ls (a), Cs (a); Rs: Rs (a), Cs (a)" },
    { { Surround51, Surround71 }, "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a)" },
    { { Surround51, Surround102 }, "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a); "
                                   "LFE: Left LFE (a), Right LFE (a); Ls: Ls, Cs (a); Rs: Rs, Cs (a)" },
    { { Surround61, Stereo }, "C: L (a), R (a); LFE: L (a), R (a); Ls: L; Rs: R; Cs: L (a), R (a)" },
    { { Surround61, LRS }, "C: L (a), R (a); LFE: L (a), R (a); Ls: Cs (a); Rs: Cs (a)" },
    { { Surround61, Quad }, "C: L (a), R (a); LFE: L (a), R (a); Cs: Ls (a), Rs (a)" },
    { { Surround61, Surround50 }, "LFE: dropped; Ls: Ls (a); Rs: Rs (a); Cs: Ls (a), Rs (a)" },
    { { Surround61, Surround51 }, "Ls: Ls (a); Rs: Rs (a); Cs: Ls (a), Rs (a)" },
    { { Surround61, Surround71 }, "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a); Ls: Ls (a); Rs: Rs (a); "
                                  "Cs: Ls (a), Rs (a)" },
    { { Surround61, Surround102 },
      "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a); LFE: Left LFE (a), Right LFE (a)" },
    { { Surround71, Stereo }, "C: L (a), R (a); LFE: L (a), R (a); Ls: L; Rs: R; Lc: L; Rc: R" },
    { { Surround71, LRS }, "C: L (a), R (a); LFE: L (a), R (a); Ls: Cs (a); Rs: Cs (a); Lc: L; Rc: R" },
    { { Surround71, Quad }, "C: L (a), R (a); LFE: L (a), R (a); Lc: L; Rc: R" },
    { { Surround71, Surround50 }, "LFE: dropped; Lc: L (a), C (a); Rc: R (a), C (a)" },
    { { Surround71, Surround51 }, "Lc: L (a), C (a); Rc: R (a), C (a)" },
    { { Surround71, Surround61 }, "Ls: Ls, Cs (a); Rs: Rs, Cs (a); Lc: L (a), C (a); Rc: R (a), C (a)" },
    { { Surround71, Surround102 }, "L: L, Lc (a); R: R, Rc (a); C: C, Lc (a), Rc (a); LFE: Left LFE (a), "
                                   "Right LFE (a); Ls: Ls, Cs (a); Rs: Rs, Cs (a); Lc: L (a), C (a), Lc; "
                                   "Rc: R (a), C (a), Rc" },
    { { Surround102, Stereo }, "C: L (a), R (a); Left LFE: L; Right LFE: R; Ls: L; Rs: R; Cs: L (a), R (a); "
                               "Lc: L; Rc: R; LH: L; RH: R" },
    { { Surround102, LRS }, "C: L (a), R (a); Left LFE: L; Right LFE: R; Ls: Cs (a); Rs: Cs (a); Lc: L; Rc: R; "
                            "LH: L; RH: R" },
    { { Surround102, Quad }, "C: L (a), R (a); Left LFE: L; Right LFE: R; Rs: Rs; Cs: Ls (a), Rs (a); Lc: L; "
                             "Rc: R; LH: L; RH: R" },
    { { Surround102, Surround50 }, "Left LFE: dropped; Right LFE: dropped; Cs: Ls (a), Rs (a); Lc: L (a), C (a); "
                                   "Rc: R (a), C (a); LH: L; RH: R" },
    { { Surround102, Surround51 }, "Left LFE: LFE (a); Right LFE: LFE (a); Cs: Ls (a), Rs (a); Lc: L (a), C (a); "
                                   "Rc: R (a), C (a); LH: L; RH: R" },
    { { Surround102, Surround61 },
      "Left LFE: LFE (a); Right LFE: LFE (a); Lc: L (a), C (a); Rc: R (a), C (a); LH: L; RH: R" },
    { { Surround102, Surround71 }, "Left LFE: LFE; Right LFE: LFE; Cs: Ls (a), Rs (a); Lc: L (a), C (a), Lc; "
                                   "Rc: R (a), C (a), Rc; LH: L; RH: R" },
};

// Strips spaces at both ends but keeps those inside, which "Left LFE" needs. Text made only of
// spaces gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

SpeakerId SpeakerNamed(const std::string& name)
{
    // Compares with the short names, case included. The bound must cover all speaker ids used in
    // the routes; an id beyond it would be reported as unknown.
    for (int id = 0; id < 18; ++id)
        if (name == qel::GetSpeakerNameById(static_cast<SpeakerId>(id), true))
            return static_cast<SpeakerId>(id);
    // Marks the test as failed but lets it go on, so a misspelt route shows up with its name
    // instead of ending the run.
    ADD_FAILURE() << "unknown speaker " << name;
    return SpeakerId::None;
}

int ChannelOf(ChannelSetType layout, SpeakerId speaker)
{
    // The position in the layout's speaker list is the channel number, and so the matrix column.
    // For L, R, C, LFE, Ls, Rs the speaker Ls gives 4. An absent speaker gives -1, which callers
    // must test before using it as an index.
    const auto speakers = qel::GetLayoutSpeakers(layout);
    for (std::size_t i = 0; i < speakers.size(); ++i)
        if (speakers[i] == speaker)
            return static_cast<int>(i);
    return -1;
}

/** The matrix the routing rules give for a pair, from the route text above. */
std::vector<float> ExpectedMatrix(ChannelSetType source, ChannelSetType destination)
{
    const std::size_t rows = qel::GetChannelCount(source);
    const std::size_t width = qel::GetChannelCount(destination);
    // Starts as all zeros, so only routes need writing. Row s, column d is entry s * width + d: in
    // 5.1 into Stereo, C is row 2 and its two weights land in entries 4 and 5.
    std::vector<float> matrix(rows * width, 0.0f);

    std::map<SpeakerId, std::vector<std::pair<SpeakerId, float>>> listed;
    if (const auto found = listedRoutes.find({ source, destination }); found != listedRoutes.end())
    {
        std::stringstream all(found->second);
        std::string item;
        // Splits the text in three steps: ';' separates source speakers, ':' ends the source name,
        // ',' separates its targets. Speaker names must therefore contain none of these signs.
        while (std::getline(all, item, ';'))
        {
            const auto colon = item.find(':');
            const SpeakerId from = SpeakerNamed(Trim(item.substr(0, colon)));
            // Creates the entry even when no target follows. For "LFE: dropped" the empty list is
            // what leaves the row at zero; with no entry at all, LFE would fall through to the
            // rule that sends a speaker to itself.
            auto& targets = listed[from];
            std::stringstream list(item.substr(colon + 1));
            std::string target;
            while (std::getline(list, target, ','))
            {
                target = Trim(target);
                if (target == "dropped")
                    continue;
                // For "Rs (a)" the last three characters are cut and the remaining "Rs " is
                // trimmed to "Rs", with weight a. A target without the mark gets 1.
                const bool half = target.ends_with("(a)");
                if (half)
                    target = Trim(target.substr(0, target.size() - 3));
                targets.emplace_back(SpeakerNamed(target), half ? a : 1.0f);
            }
        }
    }

    for (std::size_t s = 0; s < rows; ++s)
    {
        const SpeakerId from = qel::GetSpeakerForChannel(source, static_cast<std::uint32_t>(s));
        // The order of the cases decides. Identity comes first, then Mono as destination, where
        // the single column takes every source with weight 1, then the listed routes, and last the
        // speaker to itself.
        if (source == destination)
            matrix[s * width + s] = 1.0f;
        else if (destination == Mono)
            matrix[s * width] = 1.0f;
        else if (const auto routes = listed.find(from); routes != listed.end())
            for (const auto& [to, weight] : routes->second)
            {
                // Column -1 is reported and then skipped. Cast to size_t it would become a huge
                // index and write outside the matrix.
                const int d = ChannelOf(destination, to);
                EXPECT_GE(d, 0) << "route to a speaker the destination lacks";
                if (d >= 0)
                    matrix[s * width + static_cast<std::size_t>(d)] = weight;
            }
        else
        {
            // Speakers that a route text leaves out go to their namesake. Quad into Stereo lists
            // only Ls and Rs, so L and R arrive here and get weight 1.
            const int d = ChannelOf(destination, from);
            EXPECT_GE(d, 0) << qel::GetSpeakerNameById(from, true) << " is unlisted but missing";
            if (d >= 0)
                matrix[s * width + static_cast<std::size_t>(d)] = 1.0f;
        }
    }
    return matrix;
}

/** Converts one frame through the pair's matrix and gain. */
std::vector<float> Convert(ChannelSetType source, ChannelSetType destination, const std::vector<float>& frame)
{
    // Both layouts must be among mainLayouts, since other layouts have a null matrix, which the
    // loop below would read.
    const float* matrix = qel::GetMixMatrix(source, destination);
    const float gain = qel::GetMixGain(source, destination);
    const std::size_t width = qel::GetChannelCount(destination);
    std::vector<float> out(width, 0.0f);
    // The frame holds one sample per source channel and must not be longer than that, or the
    // matrix is read past its last row. Contributions add up: Stereo { 0.5, 0.25 } into Mono gives
    // (0.5 + 0.25) * 0.7071, about 0.53.
    for (std::size_t s = 0; s < frame.size(); ++s)
        for (std::size_t d = 0; d < width; ++d)
            out[d] += matrix[s * width + d] * gain * frame[s];
    return out;
}

TEST(LayoutConversion, EveryPairMatchesTheRoutingTable)
{
    for (const ChannelSetType source : mainLayouts)
        for (const ChannelSetType destination : mainLayouts)
        {
            // Names the pair in a failure message, as the entry number alone would not tell which
            // of the matrices is wrong.
            SCOPED_TRACE(qel::GetChannelSetName(source).ToStdString() + " into " +
                         qel::GetChannelSetName(destination).ToStdString());
            const float* matrix = qel::GetMixMatrix(source, destination);
            // Stops the test here on null, because the loop below indexes the pointer.
            ASSERT_NE(matrix, nullptr);

            const std::vector<float> expected = ExpectedMatrix(source, destination);
            // The length comes from the expected matrix, rows times columns, as the returned
            // pointer carries no size. Exact comparison works because the entries are stored
            // constants, not sums.
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(matrix[i], expected[i]) << "entry " << i;
        }
}

TEST(LayoutConversion, GainsOfTheNormalisationTable)
{
    // Float values of 1/sqrt(n) for n = 2, 3, 6, 7, 8 and 12, followed in name order by sqrt(2/7),
    // sqrt(2)/3 and sqrt(2/5).
    const float s2 = 0.70710677f, s3 = 0.57735026f, s6 = 0.40824828f, s7 = 0.3779645f, r27 = 0.53452247f,
                s8 = 0.35355338f, s12 = 0.28867513f, r2d3 = 0.47140455f, r25 = 0.63245553f;
    // Rows are sources and columns destinations. In 5.1 into Stereo the left output gets L and Ls
    // with 1, C and LFE with a; the squares add up to 1 + 1 + 0.5 + 0.5 = 3, and the gain is
    // 1/sqrt(3). This does not explain all cells: 7.1 into LRS also reaches 3 for L, yet its gain
    // is 1/sqrt(2). Change single cells with care.
    const float expected[9][9] {
        { 1, s2, s2, s2, 1, 1, 1, 1, 1 },
        { s2, 1, 1, 1, 1, 1, 1, 1, 1 },
        { s3, 1, 1, 1, 1, 1, 1, 1, 1 },
        { 0.5f, s2, 1, 1, 1, 1, 1, 1, 1 },
        { s6, s3, s2, s2, 1, 1, 1, 1, 1 },
        { s6, s3, s2, s2, 1, 1, 1, 1, 1 },
        { s7, r27, s2, s2, 1, 1, 1, 1, 1 },
        { s8, 0.5f, s2, s3, s2, s2, s2, 1, s2 },
        { s12, s6, 0.5f, r2d3, r25, r25, r25, r25, 1 },
    };

    for (std::size_t s = 0; s < 9; ++s)
        for (std::size_t d = 0; d < 9; ++d)
            EXPECT_EQ(qel::GetMixGain(mainLayouts[s], mainLayouts[d]), expected[s][d]) << s << " into " << d;

}

TEST(LayoutConversion, LayoutsWithoutTablesGiveNone)
{
    // Includes 13 and 14, LCRS and B-Format, which have names and speakers but take no part in
    // mixing. Each code is tried as source and as destination, also against layouts that do have
    // tables.
    const int others[] { 0, 9, 10, 11, 13, 14, 15, -1 };
    for (const int other : others)
        for (const ChannelSetType main : mainLayouts)
        {
            const auto layout = static_cast<ChannelSetType>(other);
            EXPECT_EQ(qel::GetMixMatrix(layout, main), nullptr) << other;
            EXPECT_EQ(qel::GetMixMatrix(main, layout), nullptr) << other;
            // A missing conversion shows up as a gain of 0 as well as a null matrix, so a caller
            // can recognise it from either.
            EXPECT_EQ(qel::GetMixGain(layout, main), 0.0f) << other;
            EXPECT_EQ(qel::GetMixGain(main, layout), 0.0f) << other;
        }
}

// Results that involve a or a fractional gain use EXPECT_FLOAT_EQ, which allows for rounding in
// the products. Where the weights and the gain are all 1 or 0, the comparison is exact.
TEST(LayoutConversion, ConvertedSignals)
{
    // Stereo into Mono: M = (L + R) / sqrt(2).
    EXPECT_FLOAT_EQ(Convert(Stereo, Mono, { 0.5f, 0.25f })[0], 0.75f * a);

    // Mono into LRS: L = R = M / sqrt(2); Cs receives nothing.
    const auto lrs = Convert(Mono, LRS, { 1.0f });
    // The matrix weight is 1 here; the factor a comes from the gain of Mono into LRS.
    EXPECT_FLOAT_EQ(lrs[0], a);
    EXPECT_FLOAT_EQ(lrs[1], a);
    EXPECT_EQ(lrs[2], 0.0f);

    // 5.0 into Mono takes the 5.1 row's gain.
    EXPECT_FLOAT_EQ(Convert(Surround50, Mono, { 1, 2, 3, 4, 5 })[0], 15.0f * 0.40824828f);

    // 5.1 into 5.0 drops LFE; 5.0 into 5.1 leaves LFE empty.
    const auto dropped = Convert(Surround51, Surround50, { 1, 2, 3, 100, 5, 6 });
    // The value 100 in the LFE slot would stand out in any output it leaked into. The speakers
    // behind it move up one channel, so Ls goes from index 4 to 3.
    EXPECT_EQ(dropped, (std::vector<float> { 1, 2, 3, 5, 6 }));
    const auto added = Convert(Surround50, Surround51, { 1, 2, 3, 5, 6 });
    EXPECT_EQ(added, (std::vector<float> { 1, 2, 3, 0, 5, 6 }));

    // 5.1 into Stereo.
    const auto stereo = Convert(Surround51, Stereo, { 1, 2, 3, 4, 5, 6 });
    // L, C, LFE and Ls contribute 1 + 2.121 + 2.828 + 5 = 10.95, which the gain brings down to
    // about 6.32. The right side uses R and Rs in place of L and Ls.
    EXPECT_FLOAT_EQ(stereo[0], (1 + 3 * a + 4 * a + 5) * 0.57735026f);
    EXPECT_FLOAT_EQ(stereo[1], (2 + 3 * a + 4 * a + 6) * 0.57735026f);

    // LRS into 7.1 with gain 1.
    const auto wide = Convert(LRS, Surround71, { 1, 2, 3 });
    EXPECT_FLOAT_EQ(wide[0], 1.0f);
    EXPECT_FLOAT_EQ(wide[1], 2.0f);
    // C is the sum of L and R, (1 + 2) * a. The equal value in channels 4 and 5 has another
    // origin: it is the Cs sample 3 spread over Ls and Rs.
    EXPECT_FLOAT_EQ(wide[2], 3.0f * a);
    EXPECT_EQ(wide[3], 0.0f);
    EXPECT_FLOAT_EQ(wide[4], 3.0f * a);
    EXPECT_FLOAT_EQ(wide[5], 3.0f * a);
    // Channels 6 and 7 are Lc and Rc, which take L and R separately at reduced weight.
    EXPECT_FLOAT_EQ(wide[6], 1.0f * a);
    EXPECT_FLOAT_EQ(wide[7], 2.0f * a);
}

TEST(LayoutConversion, MonoThroughStereoKeepsLevelAndEnergy)
{
    for (const float m : { 1.0f, -0.5f, 0.125f })
    {
        const auto stereo = Convert(Mono, Stereo, { m });
        // For m = 1 both sides hold 0.7071, and 0.5 + 0.5 gives the energy of 1 back.
        EXPECT_NEAR(stereo[0] * stereo[0] + stereo[1] * stereo[1], m * m, 1e-6f);
        // On the way back the sides add up to 1.4142, and the Stereo into Mono gain of 0.7071
        // restores 1. Without that gain, a trip through Stereo would make the signal louder.
        EXPECT_NEAR(Convert(Stereo, Mono, stereo)[0], m, 1e-6f);
    }
}

// Keeps the two parts of a conversion apart: the matrix holds plain routing weights, and level
// correction belongs in the gain. A matrix with its gain already multiplied in would be scaled
// twice by Convert.
TEST(LayoutConversion, EntriesAreZeroOneOrHalfPower)
{
    for (const ChannelSetType source : mainLayouts)
        for (const ChannelSetType destination : mainLayouts)
        {
            const float* matrix = qel::GetMixMatrix(source, destination);
            // The number of entries has to be worked out from both layouts, for example 6 * 2 = 12
            // for 5.1 into Stereo.
            const std::size_t size = qel::GetChannelCount(source) * qel::GetChannelCount(destination);
            for (std::size_t i = 0; i < size; ++i)
                EXPECT_TRUE(matrix[i] == 0.0f || matrix[i] == 1.0f || matrix[i] == a) << matrix[i];
        }
}

} // namespace
