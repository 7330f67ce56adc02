/*
 * Picks the oscillator for each new voice one step ahead: TakeNext returns the index chosen by the
 * call before and then chooses the following one. A changed rule therefore shows from the second
 * voice on. For random rounds the choice comes from a bag that RefillBag fills and TakeNext
 * empties from the back.
 */
#include "engine/synth/KeygroupOscillatorChoice.h"

#include <algorithm>

namespace qel
{

KeygroupOscillatorChoice::KeygroupOscillatorChoice()
{
    random.setSeedRandomly();
}

void KeygroupOscillatorChoice::Reserve(int numOscillators)
{
    // Clearing keeps the capacity, which RefillBag checks before it pushes anything.
    bag.reserve(static_cast<std::size_t>(std::max(numOscillators, 0)));
    bag.clear();
}

int KeygroupOscillatorChoice::TakeNext(TriggerRule rule, int numOscillators) noexcept
{
    if (nextIndex < 0 || nextIndex >= numOscillators)
        nextIndex = 0;

    const int playing = nextIndex;
    lastStarted = playing;

    switch (rule)
    {
        case TriggerRule::Cycle:
            nextIndex = (playing + 1) % numOscillators;
            break;

        case TriggerRule::RandomCycle:
            if (bag.empty())
                RefillBag(playing, numOscillators);
            // Still empty when the refill was refused; nextIndex then stays and the same
            // oscillator plays again.
            if (! bag.empty())
            {
                nextIndex = bag.back();
                bag.pop_back();
            }
            break;

        case TriggerRule::Random:
            nextIndex = random.nextInt(numOscillators);
            break;

        case TriggerRule::All:
            break;
    }
    return playing;
}

void KeygroupOscillatorChoice::RefillBag(int playing, int numOscillators) noexcept
{
    // One oscillator cannot avoid repeating itself; the drawing loops below would never end.
    if (numOscillators < 2 || static_cast<std::size_t>(numOscillators) > bag.capacity())
        return;

    // With 3 oscillators and 1 playing, draws of 2, 0, 1 become 1, 0, 2 after the swap, so 2 plays
    // next, then 0, then 1.
    int first = random.nextInt(numOscillators);
    while (first == playing)
        first = random.nextInt(numOscillators);
    bag.push_back(first);

    for (int place = 1; place < numOscillators; ++place)
    {
        int index = random.nextInt(numOscillators);
        // Redrawing until the index is new puts each oscillator in the round exactly once.
        while (BagContains(index))
            index = random.nextInt(numOscillators);
        bag.push_back(index);
    }

    // The round is played from the back: its first draw, which differs from the oscillator just
    // played, comes first.
    std::swap(bag.front(), bag.back());
}

bool KeygroupOscillatorChoice::BagContains(int index) const noexcept
{
    return std::find(bag.begin(), bag.end(), index) != bag.end();
}

} // namespace qel
