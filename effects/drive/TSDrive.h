#pragma once

#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** One channel of the op-amp overdrive: the circuit's constants, its two capacitor states and
    the step coefficients derived from them (all in double precision). */
struct TSDriveChannel
{
    double Is = 2.52e-9;                    // diode saturation current (A)
    double Vlin = 0.44876543673537506;      // diode voltage above which the law turns linear
    double Glin = 1.7605633802816902;       // slope above Vlin (A/V)
    double Ilin = 5.5833654306286044e-05;   // current at Vlin
    double nVt = 0.04485;                   // emission coefficient times thermal voltage (V)
    double C1 = 5.1e-11;                    // feedback capacitor (F)
    double C2 = 4.7e-8;                     // ground-leg capacitor (F)
    double Rmin = 51000.0;                  // drive resistance at "Drive" 0
    double Rmax = 500000.0;                 // drive resistance at "Drive" 1
    double R2 = 4700.0;                     // ground-leg resistor
    double kPos = 1.0;                      // voltage divisor of the forward diode
    double kNeg = 1.0;                      // voltage divisor of the reverse diode
    int maxIterations = 20;
    double tolerance = 1e-5;
    double taper = 0.5;                     // "Drive" as last applied
    double T = 0.0;                         // sample period
    double h = 0.0;                         // feedback-capacitor state
    double g = 0.0;                         // ground-leg capacitor voltage
    double aF = 0.0, aG = 0.0, aX = 0.0, aC = 0.0;

    /** Rdrive = Rmin (Rmax / Rmin)^taper. */
    [[nodiscard]] double DriveResistance() const noexcept;
    /** aF, aG, aX and aC from T, C1, C2 and the taper. */
    void UpdateSteps() noexcept;
    /** One sample in volts: the output, the states moved on; the Newton steps taken into
        iterations. A non-finite result starts the channel again from rest and gives 0. */
    double Step(double x, int* iterations = nullptr) noexcept;
};

/** The overdrive's values as set and its twelve channels inline: a voice's copy takes the
    values and its Prepare starts the channels afresh. */
class TSDriveState : public ProcessingElementState
{
public:
    static constexpr std::size_t maxChannels = 12;

    explicit TSDriveState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Channels for output 0 (new ones with the circuit's values), period set, capacitors
        discharged; the parameters are applied at the next call. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** As Prepare, without marking the parameters. */
    void Reset() noexcept override;

    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> inputVoltage{0.2f};
    RelaxedValue<float> outputGain{1.0f};
    RelaxedValue<float> lowFrequency{720.0f};
    RelaxedValue<float> highFrequency{61000.0f};
    RelaxedValue<float> asymmetry{0.0f};
    DirtyFlag stale{false};

    // Audio thread.
    std::array<TSDriveChannel, maxChannels> channels{};
    std::uint32_t channelCount = 0;

protected:
    friend class ElementState;
    TSDriveState(const TSDriveState&) = default;

private:
    void Restart() noexcept;
};

/** "TS Overdrive": an op-amp stage with a diode pair in its feedback path, per channel and
    sample. The input becomes a voltage ("InputVoltage"), the gain is 1 + Rdrive / (R2 + C2) with
    Rdrive on a log taper from 51 to 500 kOhm ("Drive"), "LowFreq" and "HighFreq" set the ground
    leg's and the feedback path's corners, "Asymmetry" makes the reverse diode conduct earlier;
    the output is scaled by "OutputGain" and a level compensation of -3 dB per doubling above
    0.25 V. The feedback equation is solved by Newton's method (at most 20 steps). The tail is
    1 ms or the slower corner's decay. Audio thread: no allocation. */
class TSDrive : public DriveEffect
{
public:
    explicit TSDrive(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t drive, inputVoltage, outputGain, lowFreq, highFreq, asymmetry;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** c = 10^(min(-3 log2(4 v), 0) / 20) for an input voltage v used as 0.1..2. */
    [[nodiscard]] static float LevelCompensation(float inputVoltage) noexcept;

    template <RelaxedValue<float> TSDriveState::*Field, bool Stales>
    void Set(TSDriveState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        if (Stales)
            state.stale.Raise();
    }
    template <RelaxedValue<float> TSDriveState::*Field>
    [[nodiscard]] float Get(const TSDriveState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The circuit values of every channel from the stored parameters. Audio thread. */
    void UpdateCoefficients(TSDriveState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
