#pragma once

/** The six process-wide single-cycle wave tables read by table oscillators (LFOs, modulated
    delays, the reverb core).

    Each table holds 256 points of one cycle plus a guard point at index 256, so that linear
    interpolation between point i and point i + 1 never needs a wrap. The tables are built once,
    on first use or during static initialisation of the program, whichever comes first, and never
    change afterwards. Reading them is safe from any thread, the audio thread included; building
    them allocates nothing.
*/
namespace qel
{

/** Table shapes, in the order of the shared table array. */
enum class WaveShape : int
{
    Sine = 0,
    Square = 1,
    Triangle = 2,
    SawUp = 3,
    SawDown = 4,
    SoftSquare = 5
};

class WaveTables
{
public:
    /** Points in one cycle. */
    static constexpr int kCycleLength = 256;
    /** Floats stored per table: the cycle plus the guard point. */
    static constexpr int kTableSize = kCycleLength + 1;
    /** Number of shared tables. */
    static constexpr int kNumShapes = 6;

    /** The 257-float table of a shape. Any thread. */
    [[nodiscard]] static const float* Get(WaveShape shape) noexcept;

    /** The six table pointers in shape order (index 0 sine ... 5 soft square). Any thread. */
    [[nodiscard]] static const float* const* GetAll() noexcept;

    WaveTables() = delete;
};

} // namespace qel
