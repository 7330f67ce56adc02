// MIDI files come from users and scripts. The input is the file. Besides not crashing, a file that
// loads must save and load again to the same tracks.

#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "foundation/MidiSequence.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace
{
// Times beyond what one delta can hold do not survive a save unchanged. Headers may claim up to
// 65,535 tracks; round trips of that many empty tracks only slow the search down.
bool WorthRoundTrip(const qel::MidiSequence& sequence)
{
    if (sequence.GetTracks().empty() || sequence.GetTracks().size() > 256)
        return false;
    for (const auto& track : sequence.GetTracks())
        for (const auto& event : track)
            if (event.GetTime() < 0 || event.GetTime() > 0x0FFFFFFF)
                return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        qel::DefaultInputStream in(new juce::MemoryInputStream(data, size, false), true);
        qel::MidiSequence::Track events;
        qel::MidiSequence::FileInfo info;
        try
        {
            qel::MidiSequence::ReadMidiFile(in, events, info);
        }
        catch (const std::runtime_error&)
        {
        }
    }

    qel::DefaultInputStream in(new juce::MemoryInputStream(data, size, false), true);
    qel::MidiSequence sequence;
    if (! sequence.Load(in) || ! WorthRoundTrip(sequence))
        return 0;

    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        if (! sequence.Save(out))
            std::abort();
    }

    qel::DefaultInputStream again(new juce::MemoryInputStream(memory.getData(), memory.getDataSize(), false), true);
    qel::MidiSequence reloaded;
    if (! reloaded.Load(again) || reloaded.GetTracks() != sequence.GetTracks() ||
        reloaded.GetDivision() != sequence.GetDivision() || reloaded.GetFormat() != 1)
        std::abort();
    return 0;
}
