/*
 * Turns a set of held keys and a group of settings into the ordered note list an arpeggio steps
 * through. Build collects the keys into a working list, either by note-on time or ascending by
 * note, and in the ascending case hands that list to BuildMode, which writes the mode's order into
 * the entries. Octave copies, the random octave shuffles and the strikes are then applied to the
 * finished entries, in that order, so each stage multiplies or reorders what the stage before it
 * left. Entries keep the key they came from beside the note they sound, which lets an octave copy
 * still refer to a held key.
 */
#include "engine/events/ArpeggiatorPattern.h"

#include <algorithm>
#include <cstdlib>

namespace qel
{

namespace arp_pattern
{
// The zigzag order of indices: 0, 2, 1, 3, 4, 6, 5, 7, ...
int ZigZag(int j) noexcept
{
    static constexpr int order[4] = {0, 2, 1, 3};
    // Works in groups of four, so j = 5 gives 4 * 1 + 2 = 6. The result can be one past the last
    // key: with six keys, j = 5 asks for index 6, so callers must limit it.
    return 4 * (j / 4) + order[j % 4];
}

int ClampNote(int note) noexcept
{
    // A copy beyond the MIDI range is pulled to the edge rather than dropped: 120 an octave up
    // becomes 127, not 132. Different keys can therefore land on the same note.
    return std::clamp(note, 0, 127);
}
} // namespace arp_pattern

ArpPattern::ArpPattern()
{
    entries.reserve(capacity);
    // The held keys plus up to six octave copies of them, for 128 keys.
    keys.reserve(128 * 7);
}

void ArpPattern::CopyFrom(const ArpPattern& other) noexcept
{
    // The other pattern must be a different object, since the clear comes before the read. The
    // working key list is not copied; Build refills it each time.
    entries.clear();
    for (const ArpEntry& e : other.entries)
        Push(e);
}

void ArpPattern::Push(const ArpEntry& entry) noexcept
{
    // The capacity covers every pattern of 128 keys; the guard keeps push_back from allocating.
    if (entries.size() < entries.capacity())
        entries.push_back(entry);
}

void ArpPattern::Shuffle(EventRandom& random) noexcept
{
    const std::size_t n = entries.size();
    // Swaps each place with a random one from itself to the end. Writing the bound as i + 1 < n
    // keeps an empty list from wrapping below zero, as n - 1 would.
    for (std::size_t i = 0; i + 1 < n; ++i)
    {
        const std::size_t j = random.NextBelow(static_cast<std::uint32_t>(n - i));
        std::swap(entries[i], entries[i + j]);
    }
}

void ArpPattern::Build(const ArpPatternSettings& s, std::span<const ArpHeldKey> held, std::optional<int> lastPlayed,
                       EventRandom& random) noexcept
{
    entries.clear();
    keys.clear();
    // No held keys means an empty pattern. BuildMode relies on this return, because it reads the
    // first and last key without checking.
    if (held.empty())
        return;

    const bool byTime = s.mode == ArpMode::asPlayed || s.mode == ArpMode::monoBassline;
    // The count and the direction are kept apart, so -2 gives two copies, at -12 and -24
    // semitones.
    const int octaves = std::abs(s.octave);
    const int octaveSign = s.octave < 0 ? -1 : 1;

    if (byTime)
    {
        // Earliest note-on first; the low 32 bits of the time compare unsigned.
        for (const ArpHeldKey& k : held)
            keys.push_back({k.key, k.key});
        auto onTime = [&](int key) {
            for (const ArpHeldKey& k : held)
                if (k.key == key)
                    return static_cast<std::uint32_t>(k.onTime);
            return 0u;
        };
        std::stable_sort(keys.begin(), keys.end(), [&](const ArpEntry& a, const ArpEntry& b) {
            return onTime(a.sourceKey) < onTime(b.sourceKey);
        });
        // After the sort the latest key is last, and the mono bassline keeps just that one.
        if (s.mode == ArpMode::monoBassline)
            keys.erase(keys.begin(), keys.end() - 1);
        // These modes skip the key-copying octave mode below; they get octaves only through the
        // repeatPattern step.
        for (const ArpEntry& e : keys)
            Push(e);
    }
    else
    {
        for (const ArpHeldKey& k : held)
            keys.push_back({k.key, k.key});
        std::sort(keys.begin(), keys.end(), [](const ArpEntry& a, const ArpEntry& b) { return a.note < b.note; });

        if (s.octaveMode == ArpOctaveMode::repeatKeys && octaves != 0)
        {
            // The size is taken before the loop, as the copies are appended to the same list and
            // must not be copied in turn.
            const std::size_t original = keys.size();
            for (int m = 1; m <= octaves; ++m)
                for (std::size_t i = 0; i < original; ++i)
                {
                    const ArpEntry e {keys[i].sourceKey, arp_pattern::ClampNote(keys[i].sourceKey + octaveSign * 12 * m)};
                    // Copies that meet a note already in the list are skipped: 60 and 72 with one
                    // octave up become 60, 72, 84. This also keeps the notes distinct after
                    // clamping, which the first draw of the random cycle depends on.
                    const bool present = std::any_of(keys.begin(), keys.end(), [&](const ArpEntry& k) { return k.note == e.note; });
                    if (! present)
                        keys.push_back(e);
                }
            std::stable_sort(keys.begin(), keys.end(), [](const ArpEntry& a, const ArpEntry& b) { return a.note < b.note; });
        }
        BuildMode(s, lastPlayed, random);
    }

    if (s.octaveMode == ArpOctaveMode::repeatPattern && octaves != 0 && ! entries.empty())
    {
        // Only the entries built so far are copied, as Push extends the list being read. With 60,
        // 64 and one octave up the result is 60, 64, 72, 76, and any repeated top or bottom note
        // is carried into each copy.
        const std::size_t built = entries.size();
        for (int m = 1; m <= octaves; ++m)
            for (std::size_t i = 0; i < built; ++i)
                Push({entries[i].sourceKey, arp_pattern::ClampNote(entries[i].note + octaveSign * 12 * m)});
    }

    // Mixes the octave copies with the drawn notes. Plain random skips this, so its copies follow
    // octave by octave.
    if (s.mode == ArpMode::randomOctave && entries.size() >= 2)
        Shuffle(random);

    // The shuffle undoes the care BuildMode took over the first note, so the check against the
    // last played note has to be made again here.
    if (s.mode == ArpMode::randomCycleOctave && entries.size() >= 2)
    {
        Shuffle(random);
        // One shuffle, then one swap brings a different note to the front; when every entry
        // carries the last note there is nothing to gain and the pattern is taken as it is.
        if (lastPlayed && entries.front().note == *lastPlayed)
        {
            const auto other = std::find_if(entries.begin(), entries.end(),
                                            [&](const ArpEntry& e) { return e.note != *lastPlayed; });
            if (other != entries.end())
                std::iter_swap(entries.begin(), other);
        }
    }

    const int strikes = std::clamp(s.numStrike, 1, 4);
    // A mono bassline ignores the strikes, and so does a chord unless the octave mode is
    // repeatPattern.
    if (strikes >= 2 && s.mode != ArpMode::monoBassline)
    {
        if (s.mode != ArpMode::chord)
        {
            // Repeat every entry in place, filling from the back so nothing is overwritten.
            const std::size_t n = entries.size();
            const std::size_t total = std::min(n * static_cast<std::size_t>(strikes), entries.capacity());
            entries.resize(total);
            // Two entries a, b struck twice become a, a, b, b: index 3 and 2 read entry 1, then 1
            // and 0 read entry 0. Going forward, index 1 would overwrite b before it was read.
            for (std::size_t i = total; i-- > 0;)
                entries[i] = entries[i / static_cast<std::size_t>(strikes)];
        }
        else if (s.octaveMode == ArpOctaveMode::repeatPattern)
        {
            const std::size_t n = entries.size();
            // One group is the whole chord in one octave. The strikes repeat groups, not single
            // notes, so the chord stays together.
            const std::size_t group = n / static_cast<std::size_t>(octaves + 1);
            const std::size_t total = n * static_cast<std::size_t>(strikes);
            if (group > 0 && total <= entries.capacity())
            {
                entries.resize(total);
                const std::size_t groups = n / group;
                // Runs from the last group to the first, because a group's later strikes are
                // written over the places of the groups after it. With two keys, one octave copy
                // and two strikes, chord A and its copy B become A, A, B, B: B goes to 6..7 and
                // 4..5 before A is written to 2..3.
                for (std::size_t g = groups; g-- > 0;)
                    for (int r = strikes; r-- > 0;)
                        for (std::size_t i = 0; i < group; ++i)
                            entries[(g * static_cast<std::size_t>(strikes) + static_cast<std::size_t>(r)) * group + i]
                                = entries[g * group + i];
            }
        }
    }
}

// Needs a non-empty key list in ascending order and an empty entry list. The small lambdas append
// whole runs, and each mode is a sequence of them; their order matters, since the copy helpers act
// on whatever is first or last at that moment.
void ArpPattern::BuildMode(const ArpPatternSettings& s, std::optional<int> lastPlayed, EventRandom& random) noexcept
{
    const std::vector<ArpEntry>& h = keys;
    const int k = static_cast<int>(h.size());
    const ArpEntry top = h[static_cast<std::size_t>(k - 1)];
    const ArpEntry bottom = h[0];
    auto at = [&](int i) { return h[static_cast<std::size_t>(i)]; };
    // Doubles the first entry. An upward run starts at the bottom note and a downward one at the
    // top, which is why the modes pass different flags here.
    auto frontCopy = [&](bool on) {
        if (on && ! entries.empty() && entries.size() < entries.capacity())
            entries.insert(entries.begin(), entries.front());
    };
    auto endCopy = [&](bool on) {
        if (on && ! entries.empty())
            Push(entries.back());
    };
    // Puts the first entry at the end too, so it sounds twice in a row when the pattern starts
    // over.
    auto wrapCopy = [&](bool on) {
        if (on && ! entries.empty())
            Push(entries.front());
    };
    auto upRun = [&] { for (int i = 0; i < k; ++i) Push(at(i)); };
    auto downRun = [&] { for (int i = k - 1; i >= 0; --i) Push(at(i)); };
    // The limit to k - 1 catches the index one past the end that the zigzag order can give.
    auto zigUp = [&](int from, int to) { for (int j = from; j < to; ++j) Push(at(std::min(arp_pattern::ZigZag(j), k - 1))); };
    auto zigDown = [&](int from, int to) { for (int j = from; j < to; ++j) Push(at(k - 1 - std::min(arp_pattern::ZigZag(j), k - 1))); };
    // Alternates between the two ends and moves inward: five keys give the indices 0, 4, 1, 3, 2.
    auto spiral = [&] {
        for (int j = 0; j < k; ++j)
            Push(j % 2 == 0 ? at(j / 2) : at(k - 1 - (j - 1) / 2));
    };
    // Sets the top note before each of the others: 60, 64, 67 give 67, 60, 67, 64.
    auto pinkyUp = [&] { for (int j = 0; j <= k - 2; ++j) { Push(top); Push(at(j)); } };
    auto pinkyDown = [&] { for (int j = k - 2; j >= 0; --j) { Push(top); Push(at(j)); } };
    auto thumbUp = [&] { for (int j = 1; j <= k - 1; ++j) { Push(bottom); Push(at(j)); } };
    auto thumbDown = [&] { for (int j = k - 1; j >= 1; --j) { Push(bottom); Push(at(j)); } };
    const bool topCopy = s.repeatTopNote;
    const bool bottomCopy = s.repeatBottomNote;

    switch (s.mode)
    {
        case ArpMode::up: upRun(); frontCopy(bottomCopy); endCopy(topCopy); break;
        case ArpMode::down: downRun(); frontCopy(topCopy); endCopy(bottomCopy); break;
        case ArpMode::upDown:
            upRun(); endCopy(topCopy);
            // Leaves out both turning notes, so 60, 64, 67 give 60, 64, 67, 64. They are doubled
            // only when the repeat flags ask for it.
            for (int i = k - 2; i >= 1; --i) Push(at(i));
            wrapCopy(bottomCopy);
            break;
        case ArpMode::downUp:
            downRun(); endCopy(bottomCopy);
            for (int i = 1; i <= k - 2; ++i) Push(at(i));
            wrapCopy(topCopy);
            break;
        case ArpMode::zigZagUp: zigUp(0, k); frontCopy(bottomCopy); endCopy(topCopy); break;
        case ArpMode::zigZagDown: zigDown(0, k); frontCopy(topCopy); endCopy(bottomCopy); break;
        // Four keys give the indices 0, 2, 1, 3 and then 1, 2 on the way back.
        case ArpMode::zigZagUpDown: zigUp(0, k); endCopy(topCopy); zigDown(1, k - 1); wrapCopy(bottomCopy); break;
        case ArpMode::zigZagDownUp: zigDown(0, k); endCopy(bottomCopy); zigUp(1, k - 1); wrapCopy(topCopy); break;
        case ArpMode::spiralIn: spiral(); frontCopy(bottomCopy); endCopy(topCopy); break;
        case ArpMode::spiralOut:
            spiral(); std::reverse(entries.begin(), entries.end());
            frontCopy(topCopy); endCopy(bottomCopy);
            break;
        case ArpMode::spiralInOut:
            spiral(); endCopy(topCopy); spiral();
            // Reverses only what follows the first spiral. Without the repeat flags three keys
            // give 0, 2, 1, 1, 2, 0.
            std::reverse(entries.begin() + std::min<std::ptrdiff_t>(k, static_cast<std::ptrdiff_t>(entries.size())), entries.end());
            frontCopy(bottomCopy);
            break;
        case ArpMode::spiralOutIn:
            spiral(); endCopy(bottomCopy); spiral();
            if (k >= 2)
                std::reverse(entries.begin(), entries.begin() + k);
            frontCopy(topCopy);
            break;
        case ArpMode::pinkyUp:
        case ArpMode::pinkyDown:
        case ArpMode::pinkyUpDown:
        case ArpMode::pinkyDownUp:
        case ArpMode::thumbUp:
        case ArpMode::thumbDown:
        case ArpMode::thumbUpDown:
        case ArpMode::thumbDownUp:
            // The pairs need two different keys; with one, the loops would add nothing and leave
            // the pattern empty.
            if (k == 1)
            {
                Push(bottom);
                break;
            }
            switch (s.mode)
            {
                case ArpMode::pinkyUp: pinkyUp(); frontCopy(topCopy); endCopy(bottomCopy); break;
                case ArpMode::pinkyDown: pinkyDown(); frontCopy(topCopy); endCopy(bottomCopy); break;
                case ArpMode::pinkyUpDown: pinkyUp(); frontCopy(topCopy); endCopy(bottomCopy); pinkyDown(); break;
                case ArpMode::pinkyDownUp: pinkyDown(); frontCopy(topCopy); endCopy(bottomCopy); pinkyUp(); break;
                case ArpMode::thumbUp: thumbUp(); frontCopy(bottomCopy); endCopy(topCopy); break;
                case ArpMode::thumbDown: thumbDown(); frontCopy(bottomCopy); endCopy(topCopy); break;
                case ArpMode::thumbUpDown: thumbUp(); frontCopy(bottomCopy); endCopy(topCopy); thumbDown(); break;
                default:
                    // From H[k-2] down to H[0], unlike "Thumb Down".
                    for (int j = k - 2; j >= 0; --j) { Push(bottom); Push(at(j)); }
                    frontCopy(bottomCopy); endCopy(topCopy); thumbUp();
                    break;
            }
            break;
        case ArpMode::random:
        case ArpMode::randomOctave:
            // Draws with replacement, so a note can come up twice and another not at all.
            for (int j = 0; j < k; ++j)
                Push(at(static_cast<int>(random.NextBelow(static_cast<std::uint32_t>(k)))));
            break;
        case ArpMode::randomCycle:
        case ArpMode::randomCycleOctave:
        {
            // Draw without replacement from the tail of a working copy.
            std::vector<ArpEntry>& pool = keys;
            int left = k;
            bool first = true;
            while (left > 0)
            {
                int pick = static_cast<int>(random.NextBelow(static_cast<std::uint32_t>(left)));
                if (first && lastPlayed && k >= 2 && pool[static_cast<std::size_t>(pick)].note == *lastPlayed)
                {
                    // Draw again among the others: the held notes are distinct, so one differs.
                    pick = static_cast<int>(random.NextBelow(static_cast<std::uint32_t>(left - 1)));
                    if (pool[static_cast<std::size_t>(pick)].note == *lastPlayed)
                        pick = left - 1;
                }
                first = false;
                Push(pool[static_cast<std::size_t>(pick)]);
                // Moves the drawn entry behind the part still in play, so each key is used exactly
                // once.
                std::swap(pool[static_cast<std::size_t>(pick)], pool[static_cast<std::size_t>(left - 1)]);
                --left;
            }
            break;
        }
        case ArpMode::chord: upRun(); break;
        case ArpMode::asPlayed:
        case ArpMode::monoBassline: break; // built by the caller
    }
}

} // namespace qel
