#include "script/MidiFileCommands.h"

#include <juce_core/juce_core.h>

#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "script/ScriptFileAccess.h"
#include "script/ScriptProcessor.h"

namespace qel
{

AsyncMidiFileLoadCmd::AsyncMidiFileLoadCmd(LuaManager* owner, const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), processor(WeakProcessorOf(owner))
{
}

void AsyncMidiFileLoadCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    if (strong == nullptr)
        return;
    const std::optional<Path> resolved = ScriptFileAccess::ResolveForReading(*strong, Path(path.CStr()));
    if (! resolved)
        return;
    const Path::Info info = resolved->GetInfo();
    if (! info.exists || info.isDirectory)
        return;
    SetSuccess(true); // also when the file is no MIDI file: midi stays nil
    const std::optional<std::vector<char>> bytes = ScriptFileAccess::ReadAll(*resolved, kMaxFileBytes);
    if (! bytes)
        return;
    DefaultInputStream stream(new juce::MemoryInputStream(bytes->data(), bytes->size(), false), true);
    auto loaded = std::make_shared<MidiSequence>();
    if (loaded->Load(stream))
        sequence = std::move(loaded);
}

//==================================================================================================

AsyncMidiFileCreateCmd::AsyncMidiFileCreateCmd(LuaManager* owner, std::uint32_t tracks, std::uint64_t events) noexcept
    : ScriptCommand(owner), numTracks(tracks), eventsPerTrack(events), processor(WeakProcessorOf(owner))
{
}

void AsyncMidiFileCreateCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    if (strong == nullptr)
        return;
    // Bound the request: a script asking for billions of events must not exhaust the machine.
    if (eventsPerTrack > kMaxTotalEvents || (numTracks > 0 && eventsPerTrack * numTracks > kMaxTotalEvents)
        || numTracks > kMaxTotalEvents)
        return;
    try
    {
        auto created = std::make_shared<MidiSequence>();
        created->GetTracks().resize(numTracks);
        created->ReserveEvents(static_cast<std::size_t>(eventsPerTrack));
        sequence = std::move(created);
        SetSuccess(true);
    }
    catch (const std::exception&)
    {
        sequence.reset();
    }
}

//==================================================================================================

AsyncMidiFileSaveCmd::AsyncMidiFileSaveCmd(LuaManager* owner, std::shared_ptr<MidiSequence> toSave,
                                           const char* pathText) noexcept
    : ScriptCommand(owner), path(pathText), sequence(std::move(toSave)), processor(WeakProcessorOf(owner))
{
}

void AsyncMidiFileSaveCmd::Execute()
{
    const std::shared_ptr<ScriptProcessor> strong = processor.lock();
    if (strong == nullptr || sequence == nullptr)
        return;
    const std::optional<Path> target =
        ScriptFileAccess::Confine(strong.get(), Path(path.CStr()), ScriptFileAccess::Access::write);
    if (! target)
        return;
    juce::MemoryOutputStream memory;
    {
        DefaultOutputStream stream(&memory, false);
        if (! sequence->Save(stream))
            return; // no tracks: nothing written
    }
    SetSuccess(ScriptFileAccess::WriteReplacing(*target, memory.getData(), memory.getDataSize()));
}

} // namespace qel
