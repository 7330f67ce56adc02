#pragma once

#include <cstdint>

namespace qel::LooperScooper
{

class LoopSource;

/** Reads one slice of a loop at a fractional speed with linear interpolation and, once the slice's
    end is reached, keeps it sounding by playing its tail (from the extension start on) back and
    forth, with linear crossfades of up to the fade frames at both turns.

    Thread safety: audio thread; no lock, no allocation. The source's sample must outlive it. */
class SliceReader
{
public:
    /** Most channels a reader renders; further channels of the source are not read. */
    static constexpr std::uint32_t maxChannels = 8;

    enum State : std::uint8_t
    {
        stopped = 0,
        forward = 1,
        endCrossfade = 2,
        backward = 3,
        turnCrossfade = 4,
    };

    void SetSource(const LoopSource* source) noexcept;

    /** Starts at the slice's first frame. The caller has checked that the slice lies inside the
        sample. */
    void Start(std::uint32_t sliceStart, std::uint32_t sliceLength, std::uint32_t extensionStart,
               std::uint32_t fadeFrames, double increment) noexcept;
    void SetIncrement(double increment) noexcept { step = increment; }

    /** Writes frames [offset, offset + n) of the source's channels (at most maxChannels of them)
        over what the buffers hold; frames after the reader stopped are 0. When endReport is given
        it receives the source frame under the reader (slice end once it has turned). */
    void Render(std::uint32_t n, float* const* channels, std::uint32_t offset, std::uint32_t* endReport) noexcept;

    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }
    [[nodiscard]] State GetState() const noexcept { return state; }

private:
    void AddFrame(float* const* channels, std::uint32_t index, double x, double gain) const noexcept;
    /** run frames at x, x + dx, ... with gain 1 and no turn among them; x moves on. */
    template <typename T>
    void ReadRun(const T* data, float scale, float* const* channels, std::uint32_t at, std::uint32_t run, double& x,
                 double dx) const noexcept;
    void ReadRunAs(float* const* channels, std::uint32_t at, std::uint32_t run, double& x, double dx) const noexcept;
    /** The turn once forward play reached the end crossfade. */
    void LeaveForward() noexcept;
    [[nodiscard]] float Value(std::uint32_t frame, std::uint32_t channel) const noexcept;

    const void* frames = nullptr;
    bool int16 = false;
    std::uint32_t channelCount = 0;
    std::uint32_t sourceChannels = 0;

    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t extension = 0;
    std::uint32_t crossfade = 0;
    std::uint32_t endCrossfadeStart = 0;
    std::uint32_t extensionCrossfadeEnd = 0;
    double position = 0.0;
    double mirror = 0.0;
    double step = 1.0;
    State state = forward;
    bool wrapped = false;
};

/** One envelope segment of n frames from start to target: constant, a straight line, or an
    exponential curve that is a fraction f = 0.5 - 0.5 x curve of the way at half its length and
    reaches the target exactly at its end.

    The curve's values follow v(i + 1) = factor x v(i) + step in double, run as eight interleaved
    recurrences that each step eight frames (v(i + 8) = factor^8 x v(i) + step8) from the first
    eight values, so frame i's value depends only on i, never on how the segment is split into
    calls. */
class CurveRamp
{
public:
    /** Frames a curve steps at once. */
    static constexpr std::uint32_t curveLanes = 8;

    void Set(std::uint32_t n, double start, double target, double curve) noexcept;
    /** n values; past the segment's end, the target. */
    void Render(std::uint32_t n, float* output) noexcept;

    [[nodiscard]] double GetCurrent() const noexcept { return current; }

private:
    /** The curve's frames [index, index + m): from the lanes, which hold frames
        [index - index % 8, + 8) on entry and the group of index + m on return. */
    void RenderCurve(std::uint32_t index, std::uint32_t m, float* output) noexcept;

    double from = 0.0;
    double target = 0.0;
    double current = 0.0;
    std::uint32_t total = 0;
    std::uint32_t remaining = 0;
    bool constant = true;
    bool linear = false;
    double step = 0.0;
    double factor = 1.0;
    double factor8 = 1.0;
    double step8 = 0.0;
    double lanes[curveLanes] = {};
};

/** An attack, hold, decay, sustain envelope that multiplies channel buffers: a slice's gate
    (linear, ends after its decay) or its user envelope (curved, sustains).

    Thread safety: audio thread; no lock, no allocation (its ramp values go through a fixed
    buffer on the stack). */
class SliceEnvelope
{
public:
    enum State : std::uint8_t
    {
        attack = 0,
        hold = 1,
        decay = 2,
        sustain = 3,
        off = 4,
    };

    /** Stores the segments and, when enabled and not all zero, continues from the ramp's current
        value in the segment the trigger position gives. */
    void SetSegments(std::uint32_t attackFrames, std::uint32_t holdFrames, std::uint32_t decayFrames, bool sustains,
                     bool enabled, bool linear, float sustainLevel) noexcept;
    /** Restarts from the beginning. */
    void Trigger() noexcept;
    [[nodiscard]] bool IsActive() const noexcept { return state != off; }
    [[nodiscard]] State GetState() const noexcept { return state; }

    /** Multiplies frames [offset, offset + n) of every channel; an envelope that is off on entry
        leaves them alone, one that ends inside the block zeroes the rest. */
    void Process(float* const* channels, std::uint32_t channelCount, std::uint32_t n, std::uint32_t offset) noexcept;

    /** What the envelope does to a run of frames inside one segment. */
    enum class Shape : std::uint8_t
    {
        unity,  ///< held at 1
        level,  ///< a constant other than 1 (the sustain level)
        ramp,   ///< the segment's ramp: Advance writes its values
        silent, ///< ended
    };
    struct Span
    {
        Shape shape = Shape::unity;
        std::uint32_t frames = 0;
        float level = 1.0f;
    };

    /** The next run of at most n (> 0) frames that lies inside one segment, after leaving the
        segments that are already complete; an envelope that is off gives silence. */
    [[nodiscard]] Span NextSpan(std::uint32_t n) noexcept;
    /** Moves on by f frames (at most those of the span NextSpan gave); a ramp span writes its f
        values to values. */
    void Advance(std::uint32_t f, float* values) noexcept;

private:
    void StartSegment(bool resume) noexcept;
    [[nodiscard]] std::uint32_t SegmentLength() const noexcept;
    void NextState() noexcept;

    CurveRamp ramp;
    std::uint32_t attackLength = 0;
    std::uint32_t holdLength = 0;
    std::uint32_t decayLength = 0;
    bool sustains = false;
    bool enabled = false;
    bool linear = true;
    float sustainLevel = 0.0f;
    State state = off;
    std::uint32_t segmentPosition = 0;
};

} // namespace qel::LooperScooper
