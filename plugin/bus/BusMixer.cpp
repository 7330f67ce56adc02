/*
 * Mixes one bus into another under a gain and a pan, each either fixed for the block or read per
 * frame. Mix picks one path from the two layouts: gain alone or side-to-side panning between mono
 * and stereo, positional panning into surround, a conversion matrix, or plain channel by channel.
 * A path that writes first wraps the destination in a target object, which settles whether frames
 * are overwritten or added before the channels are fetched. The mixer's own fields are only read
 * here, so nothing carries over from one call to the next.
 */
#include "plugin/bus/BusMixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/VectorOps.h"
#include "plugin/bus/LayoutConversion.h"

namespace qel
{

namespace
{

using enum ChannelSetType;

// Maps positions -1 to +1 onto -pi/2 to +pi/2, where the sine rises steadily from -1 to 1, so a
// full pan closes one side entirely.
constexpr float monoPanScale = 1.5707964f; // pi / 2
constexpr float balanceScale = 3.1415927f; // pi
constexpr float sqrt2 = 1.4142135f;

constexpr float monoSourcePosition = 0.0f;
// In half turns. With a pan of 0 the left channel lands on the front left corner: sine and cosine
// of -pi/4 times sqrt(2) give x = -1 and y = 1, which puts its whole power into L.
constexpr float stereoSourcePositions[2] { -0.25f, 0.25f };

// Names the layouts ComputeSurroundPanGains has a channel order for. Mix and NeedsPanScratch
// choose by it too, so a layout added here also needs a case in that function's switch; without
// one its gains would all be 0.
[[nodiscard]] constexpr bool IsSurround(ChannelSetType layout) noexcept
{
    switch (layout)
    {
        case Quad:
        case Surround50:
        case Surround51:
        case Surround61:
        case Surround71:
        case Surround102:
        case LCRS: return true;
        default: return false;
    }
}

// Applied to differences of two powers: a negative result means the excess is on the other side,
// so this side's share is 0.
[[nodiscard]] float Clamp01(float value) noexcept { return std::clamp(value, 0.0f, 1.0f); }

/** dst += src * coefficient, with 1 a plain add and 0 skipped. */
void AddScaled(float* dst, const float* src, std::uint32_t n, float coefficient) noexcept
{
    // Exact comparison is enough, since a value merely close to 1 or 0 takes the general path.
    // Skipping 0 relies on dst already holding valid samples, which SummingTarget provides.
    if (coefficient == 1.0f)
        VecAdd(n, src, dst);
    else if (coefficient != 0.0f)
        VecScaleAdd(dst, src, n, coefficient);
}

/** dst = (or +=) src * coefficient, with 1 a plain copy or add. A coefficient of 0 still writes
    or adds, so a silent destination is overwritten with zeros. */
void WriteScaled(float* dst, const float* src, std::uint32_t n, float coefficient, bool overwrite) noexcept
{
    if (overwrite)
    {
        if (coefficient == 1.0f)
            VecCopy(n, src, dst);
        else
            VecScaleCopy(n, src, dst, coefficient);
    }
    else
    {
        if (coefficient == 1.0f)
            VecAdd(n, src, dst);
        else
            VecScaleAdd(dst, src, n, coefficient);
    }
}

/** dst = (or +=) src * gains. */
void WriteMultiplied(float* dst, const float* src, const float* gains, std::uint32_t n, bool overwrite) noexcept
{
    if (overwrite)
        VecMulCopy(n, src, gains, dst);
    else
        VecMulAdd(n, src, gains, dst);
}

/** Per frame: left = (or +=) srcLeft * leftGain(n), right = (or +=) srcRight * rightGain(n), with
    gainsAt(n, leftGain, rightGain) giving the two gains of frame n. */
template <bool overwrite, typename GainsAt>
void WriteStereoFrames(float* left, float* right, const float* srcLeft, const float* srcRight, std::uint32_t n,
                       GainsAt gainsAt) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i)
    {
        float leftGain = 0.0f;
        float rightGain = 0.0f;
        gainsAt(i, leftGain, rightGain);
        // Decided at compile time, so the frame loop carries no test.
        if constexpr (overwrite)
        {
            left[i] = srcLeft[i] * leftGain;
            right[i] = srcRight[i] * rightGain;
        }
        else
        {
            left[i] += srcLeft[i] * leftGain;
            right[i] += srcRight[i] * rightGain;
        }
    }
}

// Turns the run-time flag into the template argument, choosing the loop once per call.
template <typename GainsAt>
void WriteStereoFrames(float* left, float* right, const float* srcLeft, const float* srcRight, std::uint32_t n,
                       bool overwrite, GainsAt gainsAt) noexcept
{
    if (overwrite)
        WriteStereoFrames<true>(left, right, srcLeft, srcRight, n, gainsAt);
    else
        WriteStereoFrames<false>(left, right, srcLeft, srcRight, n, gainsAt);
}

/** Sine pan law: side factors that sum to 1, each 0.5 at the centre. */
void SinePanFactors(float position, float& left, float& right) noexcept
{
    // The same s is taken from one side and given to the other, which keeps the sum at 1. At
    // position 0.5, s is about 0.707, so left is 0.146 and right 0.854.
    const float s = std::sin(monoPanScale * position);
    left = 0.5f - 0.5f * s;
    right = 0.5f + 0.5f * s;
}

/** Balance law: the side the position moves towards keeps 1. */
void BalanceFactors(float position, float& left, float& right) noexcept
{
    // The shifted sine equals (1 + cos(pi p)) / 2: position 0.5 leaves 0.5 on the left and
    // position 1 leaves 0. At 0 both sides use their formula and both reach 1, so the level does
    // not jump when the pan crosses the centre.
    left = position >= 0.0f ? 0.5f + 0.5f * std::sin(balanceScale * (position + 0.5f)) : 1.0f;
    right = position <= 0.0f ? 0.5f + 0.5f * std::sin(balanceScale * (0.5f - position)) : 1.0f;
}

/** The clear-on-first-write mark of a destination, set for one mix and restored afterwards, with
    the destination's writable channels. */
class MixTargetBase
{
public:
    MixTargetBase(Bus& destination, bool clearOnFirstWrite) noexcept
        : bus(destination), clearMark(destination.ClearsOnFirstWrite())
    {
        // The mark goes in before the channels are requested, so that the request already falls
        // under this mix's choice.
        bus.SetClearOnFirstWrite(clearOnFirstWrite);
        channels = bus.GetWritableBuffers();
    }

    // Runs on every way out of a mix method, so the bus gets back the mark it had before.
    ~MixTargetBase() { bus.SetClearOnFirstWrite(clearMark); }

    // A copy would restore the mark a second time, possibly after something else had changed it.
    MixTargetBase(const MixTargetBase&) = delete;
    MixTargetBase& operator=(const MixTargetBase&) = delete;

    // There is no range check: index must be below the destination's channel count.
    [[nodiscard]] float* Channel(std::uint32_t index) const noexcept { return channels[index]; }

private:
    Bus& bus;
    const bool clearMark;
    // Assigned in the constructor body and not in the initialiser list, because the mark has to be
    // set first.
    float* const* channels = nullptr;
};

/** The destination of a channel-to-channel mix: a silent destination is overwritten over the
    mixed frames only (no zeroing first); any other is added to. */
class OneToOneTarget : public MixTargetBase
{
public:
    explicit OneToOneTarget(Bus& destination) noexcept : OneToOneTarget(destination, destination.IsSilent()) {}

    // When true, each destination channel must be written over all mixed frames, since its old
    // samples have not been cleared.
    [[nodiscard]] bool Overwrites() const noexcept { return overwrite; }

private:
    // The silent state is read before the channels are taken for writing, which clears it.
    OneToOneTarget(Bus& destination, bool silent) noexcept
        : MixTargetBase(destination, silent ? false : destination.ClearsOnFirstWrite()), overwrite(silent)
    {
    }

    const bool overwrite;
};

/** The destination of a summing mix: a silent destination is zeroed over its whole frame count
    before anything is added. */
class SummingTarget : public MixTargetBase
{
public:
    // The summing paths skip zero coefficients and may leave a channel untouched, so a silent
    // destination needs defined content before they start.
    explicit SummingTarget(Bus& destination) noexcept : MixTargetBase(destination, true) {}
};

} // namespace

// Works in powers and takes square roots at the end. The position becomes a point whose x divides
// the power between left and right and whose y divides it between front and back; the layout then
// decides how far each pair is split. Sine and cosine repeat every two half turns, so a sum of
// 0.25 + 1 = 1.25 means the same place as -0.75.
void ComputeSurroundPanGains(ChannelSetType layout, float* gains, float position) noexcept
{
    if (! IsSurround(layout))
        return;

    const double angle = std::numbers::pi * static_cast<double>(position);
    // Scaling by sqrt(2) and clamping stretches the circle to a square. From -0.25 to +0.25 y
    // stays at 1, so a source in front sends nothing to the rear while x alone moves it.
    const float x = std::clamp(static_cast<float>(std::sin(angle) * sqrt2), -1.0f, 1.0f);
    const float y = std::clamp(static_cast<float>(std::cos(angle) * sqrt2), -1.0f, 1.0f);

    const float left = 0.5f - 0.5f * x;
    const float right = 0.5f + 0.5f * x;
    const float front = 0.5f + 0.5f * y;
    const float back = 0.5f - 0.5f * y;

    // Power shares of the four quadrants; they sum to 1.
    const float frontLeft = front * left;
    const float frontRight = front * right;
    const float backLeft = back * left;
    const float backRight = back * right;

    // The front pair split into left, centre and right.
    const float lf = Clamp01(frontLeft - frontRight);
    const float rf = Clamp01(frontRight - frontLeft);
    // The centre gets what the sides leave, twice the smaller of the two powers. At position
    // -0.125 the pair is about 0.77 and 0.23, so lf is 0.54, rf 0 and cf 0.46, still 1 in total.
    const float cf = (frontRight + frontLeft) - (rf + lf);

    // Second front split, for the centre-left and centre-right speakers of 7.1 and 10.2.
    const float a = Clamp01(lf - cf);
    const float b = Clamp01(cf - lf);
    // Continuing with lf 0.54 and cf 0.46: a is 0.08 and b is 0, so 0.92 goes to the centre-left
    // speaker, which stands between the two.
    const float leftCentre = (cf + lf) - (b + a);
    // The right split starts from b, what the left split left of the centre, and not from cf. That
    // way no power is counted twice, and the five shares still add up to lf + cf + rf.
    const float c = Clamp01(b - rf);
    const float d = Clamp01(rf - b);
    const float rightCentre = (b + rf) - (d + c);

    // The rear pair split into left, centre and right surround, for 6.1 and 10.2.
    const float lr = Clamp01(backLeft - backRight);
    const float rr = Clamp01(backRight - backLeft);
    // At rear centre both rear powers are 0.5, so lr and rr are 0 and cr takes everything.
    const float cr = (backRight + backLeft) - (rr + lr);

    // Powers in each layout's channel order; LFE and height channels stay 0.
    const std::uint32_t numChannels = GetChannelCount(layout);
    // Needed because the cases below skip some channels and the caller reuses one array for many
    // positions.
    std::fill_n(gains, numChannels, 0.0f);

    switch (layout)
    {
        case Quad: // L R Ls Rs
            gains[0] = frontLeft;
            gains[1] = frontRight;
            gains[2] = backLeft;
            gains[3] = backRight;
            break;

        case Surround50: // L R C Ls Rs
            gains[0] = lf;
            gains[1] = rf;
            gains[2] = cf;
            gains[3] = backLeft;
            gains[4] = backRight;
            break;

        case Surround51: // L R C LFE Ls Rs
            gains[0] = lf;
            gains[1] = rf;
            gains[2] = cf;
            gains[4] = backLeft;
            gains[5] = backRight;
            break;

        case Surround61: // L R C LFE Ls Rs Cs
            gains[0] = lf;
            gains[1] = rf;
            gains[2] = cf;
            gains[4] = lr;
            gains[5] = rr;
            gains[6] = cr;
            break;

        case Surround71: // L R C LFE Ls Rs Lc Rc
            gains[0] = a;
            gains[1] = d;
            gains[2] = c;
            gains[4] = backLeft;
            gains[5] = backRight;
            gains[6] = leftCentre;
            gains[7] = rightCentre;
            break;

        case Surround102: // L R C LeftLFE RightLFE Ls Rs Cs Lc Rc LH RH
            gains[0] = a;
            gains[1] = d;
            gains[2] = c;
            gains[5] = lr;
            gains[6] = rr;
            gains[7] = cr;
            gains[8] = leftCentre;
            gains[9] = rightCentre;
            break;

        case LCRS: // L R C Cs; the one surround channel takes half the rear power
            gains[0] = lf;
            gains[1] = rf;
            gains[2] = cf;
            gains[3] = 0.25f - 0.25f * y;
            break;

        default: break;
    }

    // Turns power into amplitude: two speakers with 0.5 each get a gain of 0.707.
    for (std::uint32_t i = 0; i < numChannels; ++i)
        gains[i] = std::sqrt(gains[i]);
}

// Has to match the conditions under which Mix reaches the per-frame part of MixToSurround. A
// silent source is excluded because Mix returns before it would touch the scratch.
bool BusMixer::NeedsPanScratch(const Bus& source, const Bus& destination) const noexcept
{
    const ChannelSetType from = source.GetLayout();
    return ! panIsConstant && ! source.IsSilent() && (from == Mono || from == Stereo)
           && IsSurround(destination.GetLayout());
}

void BusMixer::Mix(Bus& source, Bus& destination, std::uint32_t frames, float* panScratch) const noexcept
{
    // Tested before any target is built, since building one takes the destination's channels for
    // writing.
    if (source.IsSilent())
        return;

    // An owning destination whose arena ran dry has no channels this block: leave it silent.
    if (destination.GetNumChannels() > 0 && destination.GetBuffers() == nullptr)
        return;

    const ChannelSetType from = source.GetLayout();
    const ChannelSetType to = destination.GetLayout();

    // Pan applies only from these two layouts. What falls through to the matrix here, such as
    // Stereo to Mono or Mono to LRS, ignores it.
    if (from == Mono || from == Stereo)
    {
        if (from == Mono && to == Mono)
            MixMonoToMono(source, destination, frames);
        else if (from == Mono && to == Stereo)
            MixMonoToStereo(source, destination, frames);
        else if (from == Stereo && to == Stereo)
            MixStereoToStereo(source, destination, frames);
        else if (IsSurround(to))
            MixToSurround(source, destination, frames, panScratch);
        else
            MixByMatrix(source, destination, frames);
        return;
    }

    // A layout without a case here, including a number that has no enumerator, goes channel by
    // channel.
    switch (from)
    {
        case LRS:
        case Quad:
        case Surround50:
        case Surround51:
        case Surround61:
        case Surround71:
        case Surround102:
        case LCRS: MixByMatrix(source, destination, frames); break;
        default: MixChannelByChannel(source, destination, frames); break;
    }
}

void BusMixer::MixMonoToMono(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept
{
    const OneToOneTarget target(destination);
    const float* const src = source.GetBuffers()[0];

    // gainValues is read only when the gain is not constant, so it may stay null otherwise. The
    // same holds for panValues in the panned paths.
    if (gainIsConstant)
        WriteScaled(target.Channel(0), src, frames, gain, target.Overwrites());
    else
        WriteMultiplied(target.Channel(0), src, gainValues, frames, target.Overwrites());
}

// Evaluates the pan law once when the pan is constant and once per frame when it is not. The law
// is a template parameter so that it can be inlined into the loop; both callers are in this file,
// so the definition need not be in the header.
template <typename PanLaw>
void BusMixer::MixPannedPair(const float* srcLeft, const float* srcRight, float* left, float* right,
                             std::uint32_t frames, bool overwrite, PanLaw panLaw) const noexcept
{
    if (panIsConstant)
    {
        float leftFactor = 1.0f;
        float rightFactor = 1.0f;
        panLaw(pan, leftFactor, rightFactor);

        if (gainIsConstant)
        {
            // With the sine law at pan 0 and a gain of 0.5, each side is written with 0.25. A side
            // whose factor is 0 is still written, which an overwritten destination depends on.
            WriteScaled(left, srcLeft, frames, leftFactor * gain, overwrite);
            WriteScaled(right, srcRight, frames, rightFactor * gain, overwrite);
            return;
        }

        WriteStereoFrames(left, right, srcLeft, srcRight, frames, overwrite,
                          [&](std::uint32_t n, float& l, float& r) noexcept {
                              l = leftFactor * gainValues[n];
                              r = rightFactor * gainValues[n];
                          });
        return;
    }

    WriteStereoFrames(left, right, srcLeft, srcRight, frames, overwrite,
                      [&](std::uint32_t n, float& l, float& r) noexcept {
                          const float g = gainIsConstant ? gain : gainValues[n];
                          // The law assigns l and r instead of scaling them, so the gain has to be
                          // multiplied in afterwards.
                          panLaw(panValues[n], l, r);
                          l *= g;
                          r *= g;
                      });
}

void BusMixer::MixMonoToStereo(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept
{
    const OneToOneTarget target(destination);
    const float* const src = source.GetBuffers()[0];
    // The single source channel serves as both inputs, so the law divides one signal between the
    // two sides.
    MixPannedPair(src, src, target.Channel(0), target.Channel(1), frames, target.Overwrites(),
                  [](float position, float& l, float& r) noexcept { SinePanFactors(position, l, r); });
}

void BusMixer::MixStereoToStereo(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept
{
    const OneToOneTarget target(destination);
    const float* const srcLeft = source.GetBuffers()[0];
    const float* const srcRight = source.GetBuffers()[1];
    float* const left = target.Channel(0);
    float* const right = target.Channel(1);

    // At the centre both balance factors are 1. Going round the law passes the gain on unchanged,
    // so a gain of 1 reaches the plain copy or add without depending on how a sine rounds.
    if (panIsConstant && pan == 0.0f)
    {
        if (gainIsConstant)
        {
            WriteScaled(left, srcLeft, frames, gain, target.Overwrites());
            WriteScaled(right, srcRight, frames, gain, target.Overwrites());
        }
        else
        {
            WriteMultiplied(left, srcLeft, gainValues, frames, target.Overwrites());
            WriteMultiplied(right, srcRight, gainValues, frames, target.Overwrites());
        }
        return;
    }

    MixPannedPair(srcLeft, srcRight, left, right, frames, target.Overwrites(),
                  [](float position, float& l, float& r) noexcept { BalanceFactors(position, l, r); });
}

void BusMixer::MixToSurround(const Bus& source, Bus& destination, std::uint32_t frames,
                             float* panScratch) const noexcept
{
    // Overwriting would not work here: both channels of a Stereo source add into the same
    // speakers, and the second would erase the first.
    const SummingTarget target(destination);
    const ChannelSetType layout = destination.GetLayout();
    const std::uint32_t numSources = source.GetNumChannels();
    const std::uint32_t numDestinations = destination.GetNumChannels();
    const float* const* const sources = source.GetBuffers();

    // Sized for the widest surround layout and refilled by each gain computation, so no heap
    // memory is needed.
    float gains[maxSurroundPanChannels] {};

    for (std::uint32_t i = 0; i < numSources; ++i)
    {
        const float* const src = sources[i];
        const float position = numSources == 1 ? monoSourcePosition : stereoSourcePositions[i];

        if (panIsConstant)
        {
            ComputeSurroundPanGains(layout, gains, position + pan);

            for (std::uint32_t j = 0; j < numDestinations; ++j)
            {
                if (gainIsConstant)
                {
                    AddScaled(target.Channel(j), src, frames, gain * gains[j]);
                }
                else if (gains[j] != 0.0f)
                {
                    float* const dst = target.Channel(j);
                    const float channelGain = gains[j];
                    for (std::uint32_t n = 0; n < frames; ++n)
                        dst[n] += src[n] * channelGain * gainValues[n];
                }
            }
            continue;
        }

        // Per-frame pan: the source with its gain first, then one gain computation per frame.
        if (panScratch != nullptr)
        {
            // The scratch is rewritten for each source channel before it is read, so one buffer
            // serves both.
            if (! gainIsConstant)
                VecMulCopy(frames, src, gainValues, panScratch);
            else if (gain == 1.0f)
                VecCopy(frames, src, panScratch);
            else
                VecScaleCopy(frames, src, panScratch, gain);
        }

        // Frames form the outer loop because the speaker gains change with each frame's pan.
        for (std::uint32_t n = 0; n < frames; ++n)
        {
            // With no scratch the gain is multiplied in here instead, so a failed scratch
            // allocation does not drop the mix.
            const float sample =
                panScratch != nullptr ? panScratch[n] : src[n] * (gainIsConstant ? gain : gainValues[n]);
            ComputeSurroundPanGains(layout, gains, position + panValues[n]);

            for (std::uint32_t j = 0; j < numDestinations; ++j)
                if (gains[j] != 0.0f)
                    target.Channel(j)[n] += sample * gains[j];
        }
    }
}

void BusMixer::MixByMatrix(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept
{
    const float* const matrix = GetMixMatrix(source.GetLayout(), destination.GetLayout());
    const float normalisation = GetMixGain(source.GetLayout(), destination.GetLayout());
    // Checked before the target is built, so a pair without a conversion leaves the destination as
    // it was.
    if (matrix == nullptr || normalisation == 0.0f)
        return;

    const SummingTarget target(destination);
    const std::uint32_t numSources = source.GetNumChannels();
    const std::uint32_t numDestinations = destination.GetNumChannels();
    const float* const* const sources = source.GetBuffers();

    for (std::uint32_t i = 0; i < numDestinations; ++i)
    {
        float* const dst = target.Channel(i);

        for (std::uint32_t j = 0; j < numSources; ++j)
        {
            // The matrix has one row per source channel, as wide as the destination. For Quad to
            // Stereo, Ls is source 2 and L is destination 0, so the entry is matrix[4]: weight 1
            // times 0.707.
            const float entry = matrix[j * numDestinations + i] * normalisation;

            if (gainIsConstant)
            {
                AddScaled(dst, sources[j], frames, entry * gain);
            }
            else if (entry != 0.0f)
            {
                const float* const src = sources[j];
                for (std::uint32_t n = 0; n < frames; ++n)
                    dst[n] += src[n] * entry * gainValues[n];
            }
        }
    }
}

// Pairs channels by index, with the gain and no regard to speakers.
void BusMixer::MixChannelByChannel(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept
{
    const SummingTarget target(destination);
    // Surplus source channels are dropped, and surplus destination channels receive nothing from
    // this mix.
    const std::uint32_t count = std::min(source.GetNumChannels(), destination.GetNumChannels());
    const float* const* const sources = source.GetBuffers();

    for (std::uint32_t k = 0; k < count; ++k)
    {
        if (gainIsConstant)
            AddScaled(target.Channel(k), sources[k], frames, gain);
        else
            VecMulAdd(frames, sources[k], gainValues, target.Channel(k));
    }
}

} // namespace qel
