#pragma once

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

namespace qel
{

/** How a keygroup with several oscillators picks the one a new voice plays (TriggerRule). */
enum class TriggerRule : int
{
    All = 0,         ///< every oscillator sounds
    Cycle = 1,       ///< one after the other
    RandomCycle = 2, ///< each once per round in random order, never the same one twice in a row
    Random = 3,      ///< a random one, repeats allowed
};

/** The keygroup's oscillator rotation: the index the next voice takes, the last index started and
    the bag of indices still to come in the current random round.

    Threading: Reserve and Clear on the thread that changes the oscillators (may allocate);
    TakeNext on the audio thread, which never allocates once Reserve covered the oscillator count.
*/
class KeygroupOscillatorChoice
{
public:
    /** The random generator is seeded randomly. */
    KeygroupOscillatorChoice();

    /** Room for one bag entry per oscillator, and an empty bag. May allocate. */
    void Reserve(int numOscillators);

    /** Empties the bag. */
    void Clear() noexcept { bag.clear(); }

    /** Re-seeds the generator (tests replay a sequence with it). */
    void SetSeed(std::int64_t seed) noexcept { random.setSeed(seed); }

    /** The index the next voice plays under a rotating rule; always below numOscillators (an index
        left over from a longer list starts again at 0). Afterwards the next index is chosen by the
        rule. numOscillators must be at least 1. Audio thread. */
    int TakeNext(TriggerRule rule, int numOscillators) noexcept;

    [[nodiscard]] int GetNextIndex() const noexcept { return nextIndex; }
    [[nodiscard]] int GetLastStartedIndex() const noexcept { return lastStarted; }
    void SetLastStartedIndex(int index) noexcept { lastStarted = index; }

    /** Entries of the current random round not played yet. */
    [[nodiscard]] std::size_t GetBagSize() const noexcept { return bag.size(); }

private:
    void RefillBag(int playing, int numOscillators) noexcept;
    [[nodiscard]] bool BagContains(int index) const noexcept;

    juce::Random random;
    std::vector<int> bag; // capacity reserved for every oscillator: refills never allocate
    int nextIndex = 0;
    int lastStarted = -1;
};

} // namespace qel
