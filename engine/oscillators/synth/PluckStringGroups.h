#pragma once

#include <cstdint>

namespace qel
{

/** One filter of both strings' loops worked out a group of four frames at a time, string 1 in
    the first four lanes of an eight-lane vector and string 2 in the last four: every output of a
    group is a weighted sum of the group's inputs and of at most two values carried from the group
    before. The weights are the filter's first four impulse and carried-value responses, worked out
    in double precision, so the outputs match the frame-by-frame filter within rounding while only
    the carried values wait on the previous group, and the two strings' waits overlap. Plain data;
    designed on the audio thread when coefficients change. */
struct PluckGroupStage
{
    static constexpr std::uint32_t groupSize = 4;
    static constexpr std::uint32_t lanes = 2 * groupSize;

    /** y = b0 x + z; z = b1 x - a1 y, carrying z (loop filter; first-order allpass as (a, 1, a)),
        for string s (0 or 1). */
    void DesignSection(int s, float b0, float b1, float a1) noexcept;
    /** y = (x + x1) / 2, carrying x1. */
    void DesignTwoTap(int s) noexcept;
    /** y = middle x1 + outer (x + x2), carrying x1 and x2. */
    void DesignThreeTap(int s, float middle, float outer) noexcept;
    /** lp = lp + k (x - lp), carrying lp; the output is lp (the DC blocker's low-pass). */
    void DesignSmoother(int s, float k) noexcept;

    /** input[k][lane]: the weight of the group's input k in the output of that lane (0 for
        outputs before k). */
    float input[groupSize][lanes] {};
    /** The weights of the two carried values in the outputs. */
    float carried1[lanes] {};
    float carried2[lanes] {};
};

/** The group weights of every filter of the loops with the coefficients they came from: designed
    again only when a coefficient changes. */
struct PluckGroupWeights
{
    struct Key
    {
        int kind = -1;
        float values[3] {};
        bool operator==(const Key&) const noexcept = default;
    };
    Key loopKey[2];
    PluckGroupStage loop;
    float tuningKey[2] {2.0f, 2.0f};
    PluckGroupStage tuning;
    float dispersionKey[2] {2.0f, 2.0f};
    PluckGroupStage dispersion;
    float smootherKey[2] {-1.0f, -1.0f};
    PluckGroupStage smoother;

    /** For string s: loop filter kind 0 a section (b0, b1, a1), 1 the two-tap, 2 the three-tap with
        h; tuning and dispersion allpass coefficients; the DC blocker's coefficient. */
    void Update(int s, int kind, float b0, float b1, float a1, float h, float tuningA, float dispersionA,
                float dcCoefficient) noexcept;
};

/** Both strings' decay-stretch choices: eight xorshift32 generators, string s's frame n from
    generator 4 s + (n mod 4), so that a group of four frames steps all eight at once in the lanes
    of the group's vector, and the sequence does not depend on how calls or groups split the
    frames. A frame is stretched when the top 24 bits of its value lie under the limit
    (StretchProb x 2^24). Plain data, copied with the voice. Audio thread. */
struct PluckStretchLanes
{
    static constexpr std::uint32_t count = PluckGroupStage::lanes;

    std::uint32_t lanes[count] {};
    /** The next frame's place in its group of four. */
    std::uint32_t phase = 0;

    /** String 1's generators from first, string 2's from second. */
    void Seed(std::uint64_t first, std::uint64_t second) noexcept;
    /** The limit for a share probability (0 to 1) of stretched frames. */
    [[nodiscard]] static std::int32_t Limit(float probability) noexcept;

    static std::uint32_t Step(std::uint32_t& s) noexcept
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    /** The next frame's choices of both strings. */
    void NextFrame(std::int32_t limit, bool& first, bool& second) noexcept
    {
        first = static_cast<std::int32_t>(Step(lanes[phase]) >> 8) < limit;
        second = static_cast<std::int32_t>(Step(lanes[PluckGroupStage::groupSize + phase]) >> 8) < limit;
        phase = (phase + 1) % PluckGroupStage::groupSize;
    }
};

/** What a string brings to the groups: its line and taps and the states it carries (updated).
    Every field is set by the caller (no initialisers: the job is made anew for every chunk). */
struct PluckGroupString
{
    float* line;
    std::int32_t k;
    float t;
    std::int32_t tap;
    float tuningA;
    float loopState;
    float twoTap;
    float threeTap1;
    float threeTap2;
    float tuningS;
    float dispersionS;
    float dcState;
};

/** The frames [first, first + 4 x groups) of a chunk in whole groups of four, for strings whose
    taps rest at least a group back (every read of a group was written before it). The same model
    as the frame loop: loop filter and gain (the tap value with the gain on stretched frames),
    tuning and dispersion allpasses, coupling, lines written before the DC blocker, outputs
    written over the excitation. With one string (count 1) strings[1] repeats strings[0] and is
    neither written nor heard. Every field is set by the caller. */
struct PluckGroupJob
{
    int count;
    int filter;
    int mode;
    bool stretching;
    /** The stretch generators (stepped once a group while stretching) and their limit. */
    PluckStretchLanes* stretch;
    std::int32_t stretchLimit;
    bool harmonicTap;
    float damp;
    float g;
    float ks;
    float c;
    float cosTheta;
    float sinTheta;
    float loopB1;
    float loopA1;
    float dispersionA;
    std::uint32_t mask;
    std::int32_t w;
    float bridge1;
    float bridge2;
    float* out0;
    float* out1;
    /** The excitation of strings 1 and 2 (out0 or silence, and out0, out1 or silence). */
    const float* in1;
    const float* in2;
    /** in1 and in2 are silence. */
    bool silentInput;
    std::uint32_t first;
    std::uint32_t groups;
    PluckGroupString strings[2];
};

/** Renders the job's groups and leaves the carried states, the write index and the bridge history
    in it. Audio thread, no allocation. */
void RenderPluckGroups(const PluckGroupWeights& weights, PluckGroupJob& job) noexcept;

} // namespace qel
