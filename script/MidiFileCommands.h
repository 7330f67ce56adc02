#pragma once

#include <cstdint>
#include <memory>

#include "foundation/MidiSequence.h"
#include "script/ScriptCommandBase.h"

namespace qel
{

/** _loadMidi: reads a Standard MIDI File found beside the script. A file that is no MIDI file
    gives success with midi nil: scripts test midi, not only success. */
class AsyncMidiFileLoadCmd : public ScriptCommand<AsyncMidiFileLoadCmd>
{
public:
    /** The largest MIDI file read. */
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    AsyncMidiFileLoadCmd(LuaManager* owner, const char* path) noexcept;

    /** The loaded sequence; null until a file was read. Read after delivery. */
    [[nodiscard]] std::shared_ptr<MidiSequence> GetSequence() const { return sequence; }

protected:
    void Execute() override;

private:
    CommandText path;
    std::shared_ptr<MidiSequence> sequence;
    std::weak_ptr<ScriptProcessor> processor;
};

/** _createMidiFile: an empty sequence (format 1, division 960) with the given number of tracks,
    each with room for the given number of events. Requests whose tracks x events exceed
    kMaxTotalEvents (or that cannot be allocated) fail: success false, midi nil. */
class AsyncMidiFileCreateCmd : public ScriptCommand<AsyncMidiFileCreateCmd>
{
public:
    /** 16 bytes per event: at most 64 MiB of events per request. */
    static constexpr std::uint64_t kMaxTotalEvents = 4 * 1024 * 1024;

    AsyncMidiFileCreateCmd(LuaManager* owner, std::uint32_t numTracks, std::uint64_t eventsPerTrack) noexcept;

    [[nodiscard]] std::shared_ptr<MidiSequence> GetSequence() const { return sequence; }

protected:
    void Execute() override;

private:
    std::uint32_t numTracks;
    std::uint64_t eventsPerTrack;
    std::shared_ptr<MidiSequence> sequence;
    std::weak_ptr<ScriptProcessor> processor;
};

/** _saveMidi: writes the sequence as a format 1 file, replacing the target whole or not at all.
    The command keeps the sequence alive until it has run; the script must not change it meanwhile. */
class AsyncMidiFileSaveCmd : public ScriptCommand<AsyncMidiFileSaveCmd>
{
public:
    AsyncMidiFileSaveCmd(LuaManager* owner, std::shared_ptr<MidiSequence> sequence, const char* path) noexcept;

protected:
    void Execute() override;

private:
    CommandText path;
    std::shared_ptr<MidiSequence> sequence;
    std::weak_ptr<ScriptProcessor> processor;
};

} // namespace qel
