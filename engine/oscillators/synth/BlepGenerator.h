#pragma once

#include <cstdint>
#include <limits>

namespace qel
{

/** The waveform codes of the analog oscillators' "Waveform" parameters. */
enum class BlepWaveform : std::int32_t
{
    saw = 1,
    square = 2,
    triangle = 3,
    sine = 4,
    noise = 5,
    pulse = 6,
};

/** A hard-sync master's period restart: the sample of the block at which it happened and how far
    before that sample, in samples ([0, 1)). */
struct BlepSyncEvent
{
    std::int32_t sampleIndex;
    float fraction;
};

/** The restarts a master recorded in one block, read by the generators that follow it. Fixed
    capacity: at most 0.4 periods per sample over a 32-frame sub-block gives 13 restarts; events
    past the capacity are dropped (blocks longer than a sub-block at the top frequency). */
class BlepSyncList
{
public:
    static constexpr int capacity = 16;

    void Clear() noexcept { count = 0; }
    void Add(BlepSyncEvent event) noexcept
    {
        if (count < capacity)
            events[count++] = event;
    }
    [[nodiscard]] int GetSize() const noexcept { return count; }
    [[nodiscard]] const BlepSyncEvent& operator[](int index) const noexcept { return events[index]; }

private:
    // Only the first count are ever read: left uninitialised, as a list is made for every block.
    BlepSyncEvent events[capacity];
    int count = 0;
};

/** One band-limited waveform: a naive (plain) signal delayed by two samples, plus table-driven
    corrections at every jump in value (step), in slope (ramp corner) and for the Pulse impulse
    train (impulse), each spread over 32 output samples. Can record its period restarts as a
    hard-sync master or restart at a master's recorded moments.

    Plain data copied bytewise into voice states; the owners write the fields directly. Audio
    thread, one voice's record; no allocation, no locks. */
class BlepGenerator
{
public:
    static constexpr int delaySamples = 2;
    static constexpr float maxFrequencyRatio = 0.4f;

    /** Everything to its initial value: widths 0.5, Sine, no offsets, restart pending. */
    void Init(bool syncMaster) noexcept;

    /** Stores the rate and drops the pending corrections and delayed samples. */
    void SetSampleRate(float rate) noexcept;

    /** Voice start: drops the carries, restarts the phase at the next Render and seeds the noise
        from the two values (the owner's voice random generator). */
    void Reset(std::uint32_t noiseSeedA, std::uint32_t noiseSeedB) noexcept;

    /** Renders count samples into out (overwritten; out needs no clearing). A master empties and fills syncList; a
        generator with hardSync reads it (render the master first, in the same block). */
    void Render(float* out, int count, BlepSyncList& syncList) noexcept;

    /** Render one sample at a time through the pending ring: the same floats, slower. The plain
        form the run-by-run Render is checked against. */
    void RenderPerSample(float* out, int count, BlepSyncList& syncList) noexcept;

    // Fields, in the order of the record.
    bool isSyncMaster = false;
    float widthCurrent = 0.5f;
    /** Width written by the owner; taken over at each period start. */
    float widthTarget = 0.5f;
    bool invert = false;
    std::int32_t octave = 0;
    std::int32_t coarse = 0;
    /** Cents. */
    float fine = 0.0f;
    float frequencyCurrent = 0.0f;
    /** Hz, written by the owner; taken over at each period start. */
    float frequencyTarget = 0.0f;
    /** Semitones (the hard-sync shift); acts from the next block. */
    float pitchOffset = 0.0f;
    std::int32_t waveform = static_cast<std::int32_t>(BlepWaveform::sine);
    bool hardSync = false;
    /** In [0, 1). */
    float startPhase = 0.0f;
    bool restartPending = true;
    float sampleRate = 0.0f;
    float phase = 0.0f;
    std::uint32_t noiseA = 0;
    std::uint32_t noiseB = 0;
    bool widthArmed = false;
    float lastValue = 0.0f;
    /** The sums of the output samples still open: slot (pendingStart + k) mod 32 belongs to the
        k-th sample from now. Every sample's terms arrive in the same order whatever the block
        boundaries, so blocks of any size give the same floats. */
    float pending[32] {};
    std::uint32_t pendingStart = 0;
    /** Phase advance per sample and the effective width, from the last latch. */
    float increment = 0.0f;
    float width = 0.5f;
    /** The pitch in semitones the last increment came from (NaN before the first) and its
        frequency factor. */
    float incrementPitch = std::numeric_limits<float>::quiet_NaN();
    float pitchFactor = 1.0f;
    /** The frequency, width and rate the last increment came from (once there is one), and its
        inverse (0 for none). */
    bool incrementKnown = false;
    float incrementFrequency = 0.0f;
    float incrementWidth = 0.0f;
    float incrementRate = 0.0f;
    float incrementInverse = 0.0f;

private:
    /** The set-up every block shares; false when it has already written the block. */
    bool BeginRender(float* out, int count, BlepSyncList& syncList) noexcept;
    template <bool PerSample>
    void RenderWith(float* out, int count, BlepSyncList& syncList) noexcept;
    template <BlepWaveform W>
    void RenderSamples(float* out, int count, BlepSyncList& syncList, bool followsSync) noexcept;
    /** Between events the phase only steps and the naive value needs no correction: each run of
        samples from one event to the next is stepped, then given its values in one pass. */
    template <BlepWaveform W>
    void RenderRuns(float* out, int count, BlepSyncList& syncList, bool followsSync) noexcept;
    struct Correction;
    /** The event sample index of the block starts with, if any (a master's restart, a restart at
        phase 0, the wrap, the width point, in that order), on the record's phase; writes its
        correction, false when there is none. */
    bool StartSample(int index, BlepSyncList& syncList, bool followsSync, int& nextSync, Correction& c) noexcept;
    void Latch() noexcept;
    void UpdateIncrement() noexcept;
    [[nodiscard]] float NaiveValue() const noexcept;
    void ClearPending() noexcept;
    /** The finished sum of the current sample; its slot opens for the sample 32 ahead. */
    float TakeSample() noexcept
    {
        const std::uint32_t slot = pendingStart & 31u;
        const float value = pending[slot];
        pending[slot] = 0.0f;
        pendingStart = (pendingStart + 1) & 31u;
        return value;
    }
    /** One event's correction: amount x (table at the event's fraction of a sample, less the
        ideal event the naive signal carries) over the 32 samples from the current one. */
    struct Correction
    {
        const double* table;
        int reference;
        float fraction;
        float amount;
        /** The table point before the event and the way to the next; false out of range. */
        bool Locate(int& first, double& t) const noexcept;
    };
    static Correction Step(float amount, float fraction) noexcept;
    static Correction Ramp(float slopeChange, float fraction) noexcept;
    static Correction Impulse(float amount, float fraction) noexcept;
    bool RestartCorrection(float fraction, Correction& c) const noexcept;
    bool WrapCorrection(float fraction, Correction& c) const noexcept;
    bool WidthCorrection(float fraction, Correction& c) const noexcept;
    /** Into the pending ring (the per-sample form), point by point in the tables. */
    void AddToRing(const Correction& c) noexcept;
    /** Into sums[0..32) (the runs), from the tables laid out by sample. */
    void AddToSums(const Correction& c, float* sums) const noexcept;
};

} // namespace qel
