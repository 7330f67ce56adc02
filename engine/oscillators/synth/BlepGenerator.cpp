#include "engine/oscillators/synth/BlepGenerator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "engine/oscillators/synth/BlepTables.h"
#include "foundation/TargetClones.h"

namespace qel
{

namespace
{

constexpr float kPi = 3.14159274f;
constexpr int kCorrected = BlepTables::correctedSamples;
constexpr std::uint32_t kPendingMask = 31;
static_assert(kCorrected == kPendingMask + 1 && BlepGenerator::delaySamples < kCorrected);

// The point where each table's ideal (naive) event lies: the naive signal runs two samples late.
constexpr int kStepPoint = 2 * BlepTables::pointsPerSample;
constexpr int kRampPoint = kStepPoint - 1;

// Samples the run-by-run renderer takes between two visits of the pending ring.
constexpr int kChunk = 256;

// A time since an event, in samples, reduced into [0, 1).
float Wrapped(float fraction) noexcept
{
    return fraction >= 1.0f ? std::fmod(fraction, 1.0f) : fraction;
}

// The naive waveforms at phase p with width point w (Noise and Pulse have none of their own).
template <BlepWaveform W>
float NaiveAt(float p, float w) noexcept
{
    if constexpr (W == BlepWaveform::saw)
        return p < w ? 0.5f * p / w - 0.5f : 0.5f * (p - w) / (1.0f - w);
    else if constexpr (W == BlepWaveform::square)
        return p < w ? 0.5f : -0.5f;
    else if constexpr (W == BlepWaveform::triangle)
        return p < w ? p / w - 0.5f : 0.5f - (p - w) / (1.0f - w);
    else if constexpr (W == BlepWaveform::sine)
        return p < w ? 0.5f * std::cos(kPi * p / w) : 0.5f * std::cos(kPi + kPi * (p - w) / (1.0f - w));
    else
        return 0.0f;
}

// sums[k] += sign x the naive value at phases[k], for k < n, all on one side of the width point
// (Rising: before it). The same float as NaiveAt's for each sample, in loops that vectorise.
template <bool Rising>
QEL_CLONES_AVX2 void AddSawValues(const float* phases, int n, float w, float sign, float* sums) noexcept
{
    const float rest = 1.0f - w;
    for (int k = 0; k < n; ++k)
    {
        if constexpr (Rising)
            sums[k] += sign * (0.5f * phases[k] / w - 0.5f);
        else
            sums[k] += sign * (0.5f * (phases[k] - w) / rest);
    }
}

template <bool Rising>
QEL_CLONES_AVX2 void AddTriangleValues(const float* phases, int n, float w, float sign, float* sums) noexcept
{
    const float rest = 1.0f - w;
    for (int k = 0; k < n; ++k)
    {
        if constexpr (Rising)
            sums[k] += sign * (phases[k] / w - 0.5f);
        else
            sums[k] += sign * (0.5f - (phases[k] - w) / rest);
    }
}

// A value the same for every sample (Square's halves; Pulse's zero, whose sign still goes in).
QEL_CLONES_AVX2 void AddConstant(int n, float value, float* sums) noexcept
{
    for (int k = 0; k < n; ++k)
        sums[k] += value;
}

// The naive values of a run of samples whose phases only step upwards: one side of the width
// point from its first to its last sample takes one loop; NaN phases or a run across the point
// (a width moved by a new increment) go sample by sample.
template <BlepWaveform W>
void AddNaiveValues(const float* phases, int n, float w, float sign, float* sums) noexcept
{
    const bool rising = phases[n - 1] < w;
    const bool falling = phases[0] >= w;
    if constexpr (W == BlepWaveform::saw || W == BlepWaveform::triangle)
    {
        constexpr auto add = [](bool before) {
            if constexpr (W == BlepWaveform::saw)
                return before ? &AddSawValues<true> : &AddSawValues<false>;
            else
                return before ? &AddTriangleValues<true> : &AddTriangleValues<false>;
        };
        if (rising || falling)
        {
            add(rising)(phases, n, w, sign, sums);
            return;
        }
    }
    if constexpr (W == BlepWaveform::square)
    {
        if (rising || falling)
        {
            AddConstant(n, sign * (rising ? 0.5f : -0.5f), sums);
            return;
        }
    }
    if constexpr (W == BlepWaveform::pulse)
    {
        AddConstant(n, sign * 0.0f, sums);
        return;
    }
    for (int k = 0; k < n; ++k)
        sums[k] += sign * NaiveAt<W>(phases[k], w);
}

// Stretches shorter than this are stepped one sample at a time.
constexpr int kShortestStretch = 12;

// How many samples from phase p on (p itself the first) stay below bound when the phase steps by
// adding inc, found without stepping, or 0 (step them one by one). Inside p's binade
// [2^E, 2^(E+1)) each sum lands on the binade's grid of 2^(E-23), so it steps exactly by inc
// rounded to that grid: the k-th phase is p + k x step, exact in float, as long as it stays in the
// binade. Below 2^-100, with a step rounded to nothing, an increment halfway between grid points
// or fewer than kShortestStretch samples to go, the answer is 0, and retry is the phase from
// which another try may succeed (the next binade). step receives the grid step.
int GridStretch(float p, float inc, float bound, double invInc, int maxCount, float& step, float& retry) noexcept
{
    retry = std::numeric_limits<float>::infinity();
    if (!(p >= 0x1.0p-100f && p < bound && inc > 0.0f) || maxCount < kShortestStretch)
        return 0;
    const std::uint32_t exponentBits = std::bit_cast<std::uint32_t>(p) & 0x7f800000u;
    const float high = std::bit_cast<float>(exponentBits + 0x00800000u);
    retry = high;
    const float top = std::min(bound, high);
    // Too few samples to the binade's end or the bound (a rough test; the count below is exact).
    // No binade narrower than kShortestStretch increments is worth another try.
    const float shortest = static_cast<float>(kShortestStretch) * inc;
    if (top - p < shortest)
    {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(shortest);
        const std::uint32_t wideEnough = (bits & 0x7f800000u) + ((bits & 0x007fffffu) != 0 ? 0x00800000u : 0u);
        retry = std::max(high, std::bit_cast<float>(wideEnough));
        return 0;
    }
    const float next = p + inc;
    const float d = next - p; // exact: both in the binade (next < top <= high)
    const double grid = static_cast<double>(std::bit_cast<float>(exponentBits - (23u << 23)));
    if (std::fabs(static_cast<double>(inc) - static_cast<double>(d)) == 0.5 * grid)
        return 0;
    // The least k with p + k x step >= top, from an estimate: every product and sum here is exact
    // in double.
    const double start = static_cast<double>(p);
    const double end = static_cast<double>(top);
    const double dd = static_cast<double>(d);
    int k = std::min(static_cast<int>((end - start) * invInc) + 1, maxCount + 1);
    while (k > 0 && start + static_cast<double>(k - 1) * dd >= end)
        --k;
    while (k <= maxCount && start + static_cast<double>(k) * dd < end)
        ++k;
    step = d;
    return std::min(k, maxCount);
}

// phases[k] = p + k x step for k < n (exact, see GridStretch).
QEL_CLONES_AVX2 void FillStretch(float* phases, int n, float p, float step) noexcept
{
    for (int k = 0; k < n; ++k)
        phases[k] = p + static_cast<float>(k) * step;
}

// The correction tables by sample: row f holds table[f + 64 k] for the 32 samples k, so that the
// 32 terms of one event read two neighbouring rows (f and f + 1) straight through. Row 64 is row 0
// a sample on.
struct SampleMajorTable
{
    double rows[BlepTables::pointsPerSample + 1][kCorrected];
};

SampleMajorTable BySample(const double* table) noexcept
{
    SampleMajorTable t {};
    for (int f = 0; f <= BlepTables::pointsPerSample; ++f)
        for (int k = 0; k < kCorrected; ++k)
            t.rows[f][k] = table[f + BlepTables::pointsPerSample * k];
    return t;
}

// Built once at load from the constant tables.
const SampleMajorTable stepBySample = BySample(BlepTables::step);
const SampleMajorTable rampBySample = BySample(BlepTables::ramp);
const SampleMajorTable impulseBySample = BySample(BlepTables::impulse);

// sums[k] += amount x (the table between points first + 64 k and the next, at t, less the ideal
// event the naive signal already carries): for the step (Reference kStepPoint), 1 from the point
// of the jump on, samples 2 and later; for the ramp (kRampPoint), its distance from the corner in
// table points, from point 127 on: sample 1 only at its last point; nothing for the impulse.
template <int Reference>
QEL_CLONES_AVX2 void AddTableTerms(const SampleMajorTable& table, int first, double t, float amount,
                                   float* sums) noexcept
{
    const double* const low = table.rows[first];
    const double* const high = table.rows[first + 1];
    int from = kCorrected;
    if constexpr (Reference == kStepPoint)
        from = 2;
    else if constexpr (Reference == kRampPoint)
        from = first == BlepTables::pointsPerSample - 1 ? 1 : 2;
    for (int k = 0; k < from; ++k)
        sums[k] += amount * static_cast<float>(low[k] + (high[k] - low[k]) * t);
    for (int k = from; k < kCorrected; ++k)
    {
        const double v = low[k] + (high[k] - low[k]) * t;
        if constexpr (Reference == kStepPoint)
            sums[k] += amount * static_cast<float>(v - 1.0);
        else if constexpr (Reference == kRampPoint)
            sums[k] += amount * static_cast<float>(
                v - (static_cast<double>(first + BlepTables::pointsPerSample * k - kRampPoint) + t));
    }
}

// Plain vector loops for the short copies around each chunk: an inlined string move costs more
// than the copy at these sizes.
QEL_CLONES_AVX2 void CopySamples(const float* from, int n, float* to) noexcept
{
    for (int k = 0; k < n; ++k)
        to[k] = from[k];
}

QEL_CLONES_AVX2 void ClearSamples(float* to, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        to[k] = 0.0f;
}

} // namespace

void BlepGenerator::Init(bool syncMaster) noexcept
{
    *this = BlepGenerator {};
    isSyncMaster = syncMaster;
}

void BlepGenerator::SetSampleRate(float rate) noexcept
{
    sampleRate = rate;
    ClearPending();
}

void BlepGenerator::Reset(std::uint32_t noiseSeedA, std::uint32_t noiseSeedB) noexcept
{
    lastValue = 0.0f;
    ClearPending();
    restartPending = true;
    widthArmed = false;
    noiseA = noiseSeedA;
    noiseB = noiseSeedB;
}

void BlepGenerator::ClearPending() noexcept
{
    std::fill(std::begin(pending), std::end(pending), 0.0f);
    pendingStart = 0;
}

void BlepGenerator::Latch() noexcept
{
    widthCurrent = widthTarget;
    frequencyCurrent = frequencyTarget;
    UpdateIncrement();
}

void BlepGenerator::UpdateIncrement() noexcept
{
    const float pitch = pitchOffset + 12.0f * static_cast<float>(octave) + static_cast<float>(coarse) + 0.01f * fine;
    // Nothing to do while the pitch, frequency, width and rate are those of the last increment
    // (compared bit for bit: a signed zero or a NaN counts as a change).
    const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    if (incrementKnown && same(pitch, incrementPitch) && same(frequencyCurrent, incrementFrequency) &&
        same(widthCurrent, incrementWidth) && same(sampleRate, incrementRate))
        return;
    incrementKnown = true;
    incrementFrequency = frequencyCurrent;
    incrementWidth = widthCurrent;
    incrementRate = sampleRate;
    // The factor changes only with the pitch: worked out again only then.
    if (pitch != incrementPitch)
        pitchFactor = std::exp2(pitch * 0.083333336f);
    incrementPitch = pitch;
    float f = frequencyCurrent * pitchFactor;
    f = std::clamp(f, 0.0f, maxFrequencyRatio * sampleRate);
    // A generator without a rate stands still rather than dividing by zero.
    increment = sampleRate > 0.0f ? f / sampleRate : 0.0f;
    incrementInverse = increment > 0.0f ? 1.0f / increment : 0.0f;
    // At least two samples on either side of the width point; 0.5 from an increment of 0.25 on.
    width = std::min(std::max(1.0f - 2.0f * increment, 0.5f), std::max(widthCurrent, std::min(2.0f * increment, 0.5f)));
}

float BlepGenerator::NaiveValue() const noexcept
{
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        return NaiveAt<BlepWaveform::saw>(phase, width);
    case BlepWaveform::square:
        return NaiveAt<BlepWaveform::square>(phase, width);
    case BlepWaveform::triangle:
        return NaiveAt<BlepWaveform::triangle>(phase, width);
    case BlepWaveform::sine:
        return NaiveAt<BlepWaveform::sine>(phase, width);
    case BlepWaveform::noise:
        return static_cast<float>(static_cast<std::int32_t>(noiseB)) * 0x1.0p-32f;
    case BlepWaveform::pulse:
        return 0.0f;
    }
    return 0.0f;
}

bool BlepGenerator::Correction::Locate(int& first, double& t) const noexcept
{
    const float x = static_cast<float>(BlepTables::pointsPerSample) * fraction;
    // In [0, 64) the floor is the truncation.
    const float j0 = x >= 0.0f && x < static_cast<float>(BlepTables::pointsPerSample)
                         ? static_cast<float>(static_cast<int>(x))
                         : std::floor(x);
    t = static_cast<double>(x - j0);
    first = static_cast<int>(j0);
    return t >= 0.0 && t < 1.0;
}

void BlepGenerator::AddToRing(const Correction& c) noexcept
{
    int first = 0;
    double t = 0.0;
    if (!c.Locate(first, t))
        return;
    const float amount = invert ? -c.amount : c.amount;
    for (int k = 0; k < kCorrected; ++k)
    {
        const int j = first + BlepTables::pointsPerSample * k;
        double v = c.table[j] + (c.table[j + 1] - c.table[j]) * t;
        // Subtract the ideal event the naive signal already carries.
        if (c.reference == kStepPoint && j >= kStepPoint)
            v -= 1.0;
        else if (c.reference == kRampPoint && j >= kRampPoint)
            v -= static_cast<double>(j - kRampPoint) + t;
        pending[(pendingStart + static_cast<std::uint32_t>(k)) & kPendingMask] += amount * static_cast<float>(v);
    }
}

void BlepGenerator::AddToSums(const Correction& c, float* sums) const noexcept
{
    int first = 0;
    double t = 0.0;
    if (!c.Locate(first, t))
        return;
    const float amount = invert ? -c.amount : c.amount;
    if (c.reference == kStepPoint)
        AddTableTerms<kStepPoint>(stepBySample, first, t, amount, sums);
    else if (c.reference == kRampPoint)
        AddTableTerms<kRampPoint>(rampBySample, first, t, amount, sums);
    else
        AddTableTerms<-1>(impulseBySample, first, t, amount, sums);
}

BlepGenerator::Correction BlepGenerator::Step(float amount, float fraction) noexcept
{
    return { BlepTables::step, kStepPoint, fraction, amount };
}

BlepGenerator::Correction BlepGenerator::Ramp(float slopeChange, float fraction) noexcept
{
    return { BlepTables::ramp, kRampPoint, fraction, slopeChange / static_cast<float>(BlepTables::pointsPerSample) };
}

BlepGenerator::Correction BlepGenerator::Impulse(float amount, float fraction) noexcept
{
    return { BlepTables::impulse, -1, fraction, amount };
}

bool BlepGenerator::RestartCorrection(float fraction, Correction& c) const noexcept
{
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
    case BlepWaveform::square:
    case BlepWaveform::triangle:
    case BlepWaveform::sine:
        c = Step(NaiveValue() - lastValue, fraction);
        return true;
    case BlepWaveform::pulse:
        c = Impulse(0.5f - lastValue, fraction);
        return true;
    case BlepWaveform::noise:
        break;
    }
    return false;
}

bool BlepGenerator::WrapCorrection(float fraction, Correction& c) const noexcept
{
    const float w = width;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        c = Step(-1.0f, fraction);
        return true;
    case BlepWaveform::square:
        c = Step((phase < w ? 0.5f : -0.5f) - lastValue, fraction);
        return true;
    case BlepWaveform::triangle:
        c = Ramp((1.0f / w + 1.0f / (1.0f - w)) * increment, fraction);
        return true;
    case BlepWaveform::pulse:
        c = Impulse(0.5f, fraction);
        return true;
    case BlepWaveform::sine:
    case BlepWaveform::noise:
        break;
    }
    return false;
}

bool BlepGenerator::WidthCorrection(float fraction, Correction& c) const noexcept
{
    const float w = width;
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        c = Ramp((0.5f / (1.0f - w) - 0.5f / w) * increment, fraction);
        return true;
    case BlepWaveform::square:
        c = Step((phase < w ? 0.5f : -0.5f) - lastValue, fraction);
        return true;
    case BlepWaveform::triangle:
        c = Ramp(-(1.0f / w + 1.0f / (1.0f - w)) * increment, fraction);
        return true;
    case BlepWaveform::pulse:
        c = Impulse(-0.5f, fraction);
        return true;
    case BlepWaveform::sine:
    case BlepWaveform::noise:
        break;
    }
    return false;
}

bool BlepGenerator::StartSample(int index, BlepSyncList& syncList, bool followsSync, int& nextSync,
                                Correction& c) noexcept
{
    if (followsSync && nextSync < syncList.GetSize() && syncList[nextSync].sampleIndex == index)
    {
        const float fraction = syncList[nextSync].fraction;
        ++nextSync;
        Latch();
        phase = increment * fraction;
        // A restart is a period start: the new period's width point is due again.
        widthArmed = true;
        return RestartCorrection(fraction, c);
    }
    if (phase == 0.0f && !widthArmed)
    {
        Latch();
        widthArmed = true;
        return RestartCorrection(0.0f, c);
    }
    if (phase >= 1.0f)
    {
        Latch();
        phase -= 1.0f;
        widthArmed = true;
        const float fraction = Wrapped(phase / increment);
        const bool corrected = WrapCorrection(fraction, c);
        if (isSyncMaster)
            syncList.Add({ index, fraction });
        return corrected;
    }
    if (phase >= width && widthArmed)
    {
        widthArmed = false;
        return WidthCorrection(Wrapped((phase - width) / increment), c);
    }
    return false;
}

bool BlepGenerator::BeginRender(float* out, int count, BlepSyncList& syncList) noexcept
{
    if (isSyncMaster)
        syncList.Clear();
    if (count <= 0)
        return false;

    // An unknown waveform plays out what is pending and stands still.
    if (waveform < static_cast<std::int32_t>(BlepWaveform::saw) || waveform > static_cast<std::int32_t>(BlepWaveform::pulse))
    {
        for (int i = 0; i < count; ++i)
            out[i] = TakeSample();
        return false;
    }

    if (restartPending)
    {
        Latch();
        float offset = 0.0f;
        if (waveform == static_cast<std::int32_t>(BlepWaveform::saw))
            offset = widthCurrent;
        else if (waveform == static_cast<std::int32_t>(BlepWaveform::triangle) || waveform == static_cast<std::int32_t>(BlepWaveform::sine))
            offset = 0.5f * widthCurrent;
        phase = std::fmod(startPhase + offset, 1.0f);
        restartPending = false;
    }
    else
    {
        // Octave, coarse, fine and pitch offset act per block; frequency and width per period.
        UpdateIncrement();
    }
    return true;
}

template <bool PerSample>
void BlepGenerator::RenderWith(float* out, int count, BlepSyncList& syncList) noexcept
{
    if (!BeginRender(out, count, syncList))
        return;
    const bool followsSync = !isSyncMaster && hardSync;
    const auto render = [&]<BlepWaveform W>() {
        if constexpr (PerSample)
            RenderSamples<W>(out, count, syncList, followsSync);
        else
            RenderRuns<W>(out, count, syncList, followsSync);
    };
    switch (static_cast<BlepWaveform>(waveform))
    {
    case BlepWaveform::saw:
        render.template operator()<BlepWaveform::saw>();
        break;
    case BlepWaveform::square:
        render.template operator()<BlepWaveform::square>();
        break;
    case BlepWaveform::triangle:
        render.template operator()<BlepWaveform::triangle>();
        break;
    case BlepWaveform::sine:
        render.template operator()<BlepWaveform::sine>();
        break;
    case BlepWaveform::noise:
        render.template operator()<BlepWaveform::noise>();
        break;
    case BlepWaveform::pulse:
        render.template operator()<BlepWaveform::pulse>();
        break;
    }
}

void BlepGenerator::Render(float* out, int count, BlepSyncList& syncList) noexcept
{
    RenderWith<false>(out, count, syncList);
}

void BlepGenerator::RenderPerSample(float* out, int count, BlepSyncList& syncList) noexcept
{
    RenderWith<true>(out, count, syncList);
}

template <BlepWaveform W>
void BlepGenerator::RenderSamples(float* out, int count, BlepSyncList& syncList, bool followsSync) noexcept
{
    const float sign = invert ? -1.0f : 1.0f;
    Correction correction {};
    int nextSync = 0;
    for (int i = 0; i < count; ++i)
    {
        if (StartSample(i, syncList, followsSync, nextSync, correction))
            AddToRing(correction);

        float value = NaiveAt<W>(phase, width);
        if constexpr (W == BlepWaveform::noise)
        {
            value = static_cast<float>(static_cast<std::int32_t>(noiseB)) * 0x1.0p-32f;
            noiseA ^= noiseB;
            noiseB += noiseA;
        }
        lastValue = value;
        pending[(pendingStart + delaySamples) & kPendingMask] += sign * value;
        phase += increment;
        out[i] = TakeSample();
    }
}

template <BlepWaveform W>
void BlepGenerator::RenderRuns(float* out, int count, BlepSyncList& syncList, bool followsSync) noexcept
{
    // The sums of this chunk's samples and of the 32 after it, laid out flat: sums[k] is the k-th
    // sample from the chunk's start. Every sum takes its terms in the order the per-sample form
    // adds them: the corrections of the events up to two samples before, the naive value, then the
    // corrections of the two samples after.
    float sums[kChunk + kCorrected];
    float phases[kChunk];
    Correction correction {};
    const float sign = invert ? -1.0f : 1.0f;
    constexpr float never = std::numeric_limits<float>::quiet_NaN();
    int nextSync = 0;
    for (int base = 0; base < count; base += kChunk)
    {
        const int n = std::min(kChunk, count - base);
        for (int k = 0; k < kCorrected; ++k)
            sums[k] = pending[(pendingStart + static_cast<std::uint32_t>(k)) & kPendingMask];
        ClearSamples(sums + kCorrected, n);

        int j = 0;
        while (j < n)
        {
            if (StartSample(base + j, syncList, followsSync, nextSync, correction))
                AddToSums(correction, sums + j);

            // The run up to the next event: the phase only steps by the increment. It ends at the
            // sample whose phase reaches the wrap or the armed width point, comes back to 0 with
            // the width point done (a negative start), or that a master restarts.
            int end = n;
            if (followsSync && nextSync < syncList.GetSize())
            {
                const int due = syncList[nextSync].sampleIndex - base;
                if (due > j && due < end)
                    end = due;
            }
            const float w = width;
            const float inc = increment;
            const float limit = widthArmed && w < 1.0f ? w : 1.0f;
            const float restartAt = widthArmed ? never : 0.0f;
            const double invInc = static_cast<double>(incrementInverse);
            float p = phase;
            float retry = 0.0f;
            int e = j;
            do
            {
                if (p >= retry)
                {
                    float step = 0.0f;
                    const int stretch = GridStretch(p, inc, limit, invInc, end - e, step, retry);
                    if (stretch > 0)
                    {
                        FillStretch(phases + e, stretch, p, step);
                        e += stretch;
                        p = phases[e - 1] + inc;
                        continue;
                    }
                }
                phases[e++] = p;
                p += inc;
            } while (e < end && !(p >= limit) && p != restartAt);
            phase = p;

            const int run = e - j;
            float* const target = sums + j + delaySamples;
            if constexpr (W == BlepWaveform::noise)
            {
                std::uint32_t a = noiseA;
                std::uint32_t b = noiseB;
                float value = 0.0f;
                for (int k = 0; k < run; ++k)
                {
                    value = static_cast<float>(static_cast<std::int32_t>(b)) * 0x1.0p-32f;
                    a ^= b;
                    b += a;
                    target[k] += sign * value;
                }
                noiseA = a;
                noiseB = b;
                lastValue = value;
            }
            else
            {
                AddNaiveValues<W>(phases + j, run, w, sign, target);
                lastValue = NaiveAt<W>(phases[e - 1], w);
            }
            j = e;
        }

        CopySamples(sums, n, out + base);
        CopySamples(sums + n, kCorrected, pending);
        pendingStart = 0;
    }
}

} // namespace qel
