#include "script/ScriptCommandApi.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <juce_core/juce_core.h>

#include "engine/element/Element.h"
#include "foundation/AsyncCommandManagerChannel.h"
#include "foundation/MidiEvent.h"
#include "foundation/MidiSequence.h"
#include "script/ElementApi.h"
#include "script/ElementCommands.h"
#include "script/LuaManager.h"
#include "script/MidiFileCommands.h"
#include "script/ScriptCommandHooks.h"
#include "script/ScriptDataCommands.h"
#include "script/ScriptProcessor.h"
#include "script/ScriptStateCommands.h"
#include "script/ScriptTreeAccess.h"

namespace qel
{

namespace scriptcommandapi
{
using Command = AsyncCommandManager::Command;
using Kind = ScriptTreeAccess::Kind;

LuaManager& ManagerOf(lua_State* L)
{
    LuaManager* const manager = LuaManager::FromState(L);
    if (manager == nullptr)
        throw std::runtime_error("no script manager");
    return *manager;
}

// A string (or number) argument; anything else fails as a cast.
const char* TextArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER)
        throw lua::CastFailed();
    return lua_tostring(L, index);
}

double NumberArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TNUMBER)
        throw lua::CastFailed();
    return lua_tonumber(L, index);
}

// Creates the command in the command pool, posts it on the manager's channel and pushes it. The
// pool's own try waits a bounded time for its lock (the script may run on the audio thread); a
// pool that has no memory for the command refuses it at once.
template <typename T, typename Fill, typename... Args>
int PostFilled(lua_State* L, LuaManager& manager, Fill&& fill, const Args&... args)
{
    const boost::intrusive_ptr<T> command = Command::TryCreate<T>(&manager, args...);
    if (command == nullptr)
        throw std::runtime_error("no memory for the command");
    fill(*command);
    manager.GetCommandChannel().Post(command);
    PushCommand(L, command.get());
    return 1;
}

template <typename T, typename... Args>
int Post(lua_State* L, LuaManager& manager, const Args&... args)
{
    return PostFilled<T>(L, manager, [](T&) {}, args...);
}

template <typename T>
T* HeldAs(lua_State* L, int index) noexcept
{
    const lua::Holder* holder = lua::ToHolder(L, index);
    return holder != nullptr ? static_cast<T*>(lua::CastHolder(L, *holder, &lua::ClassId<T>::tag)) : nullptr;
}

Element* ElementArgument(lua_State* L, int index)
{
    const auto& toElement = ScriptCommandHooks::Get().toElement;
    return toElement ? toElement(L, index) : nullptr;
}

Kind KindOf(const Element* element)
{
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    return element != nullptr && tree != nullptr ? tree->KindOf(*element) : Kind::other;
}

bool IsOscillator(Kind kind) noexcept
{
    return kind == Kind::oscillator || kind == Kind::sampleOscillator || kind == Kind::wavetable;
}

bool IsSynthElement(Kind kind) noexcept
{
    return kind == Kind::synthElement || kind == Kind::keygroup;
}

// The weak self-reference; for the root of a tree only while it is alive.
std::weak_ptr<Element> WeakOf(Element& element)
{
    return element.weak_from_this();
}

//==================================================================================================
// Global posting functions.

int BrowseForFile(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const char* const mode = TextArgument(L, 1);
        ScriptFileChooser::Mode chosen;
        if (std::strncmp(mode, "open", 4) == 0)
            chosen = ScriptFileChooser::Mode::open;
        else if (std::strncmp(mode, "save", 4) == 0)
            chosen = ScriptFileChooser::Mode::save;
        else
            throw std::runtime_error("can't browse for file, invalid browsing mode");
        const char* const title = TextArgument(L, 2);
        const char* const initial = TextArgument(L, 3);
        const char* const patterns = TextArgument(L, 4);
        return Post<AsyncBrowseForFileCmd>(L, ManagerOf(L), chosen, title, initial, patterns);
    });
}

template <typename T>
int PostWithPath(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int { return Post<T>(L, ManagerOf(L), TextArgument(L, 1)); });
}

int SaveData(lua_State* L)
{
    // The text is measured and copied once, refused or not: its bytes count against the budget
    // before any C++ frame is entered (a budget error unwinds with longjmp).
    if (lua_type(L, 1) == LUA_TSTRING)
        LuaManager::ChargeInstructions(L, 1 + lua_objlen(L, 1) / 16);
    return lua::detail::Guarded(L, [&]() -> int {
        const char* const data = TextArgument(L, 1);
        const char* const path = TextArgument(L, 2);
        return Post<AsyncDataSaveCmd>(L, ManagerOf(L), data, path);
    });
}

std::shared_ptr<MidiSequence> SequenceArgument(lua_State* L, int index)
{
    const lua::Holder* holder = lua::ToHolder(L, index);
    auto* sequence = holder != nullptr
                         ? static_cast<MidiSequence*>(lua::CastHolder(L, *holder, &lua::ClassId<MidiSequence>::tag))
                         : nullptr;
    if (sequence == nullptr)
        return nullptr;
    // The holder's owner keeps the sequence (or the sequence an event came from) alive.
    return std::shared_ptr<MidiSequence>(holder->owner, sequence);
}

int SaveMidi(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        if (! lua_isnil(L, 1) && HeldAs<MidiSequence>(L, 1) == nullptr)
            throw lua::CastFailed();
        const std::shared_ptr<MidiSequence> sequence = SequenceArgument(L, 1);
        const char* const path = TextArgument(L, 2);
        return Post<AsyncMidiFileSaveCmd>(L, ManagerOf(L), sequence, path);
    });
}

int CreateMidiFile(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const double tracks = NumberArgument(L, 1);
        const double events = NumberArgument(L, 2);
        // Out-of-range counts become requests the command refuses (it caps tracks x events).
        const auto trackCount = tracks < 0 || tracks > 4294967295.0 || std::isnan(tracks)
                                    ? std::uint32_t { 0xFFFFFFFFu }
                                    : static_cast<std::uint32_t>(tracks);
        const auto eventCount = events < 0 || events > 1.8e19 || std::isnan(events)
                                    ? std::uint64_t { ~0ull }
                                    : static_cast<std::uint64_t>(events);
        return Post<AsyncMidiFileCreateCmd>(L, ManagerOf(L), trackCount, eventCount);
    });
}

int Purge(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const bool purge = lua_toboolean(L, 2) != 0;
        // The list is filled in the command's own memory; a refused target releases the command
        // unposted.
        return PostFilled<PurgeOscCmd>(
            L, ManagerOf(L),
            [&](PurgeOscCmd& command) {
                if (lua_istable(L, 1))
                {
                    std::size_t count = 0;
                    for (lua_pushnil(L); lua_next(L, 1) != 0; lua_pop(L, 1))
                        ++count;
                    command.Reserve(count);
                    for (lua_pushnil(L); lua_next(L, 1) != 0; lua_pop(L, 1))
                    {
                        Element* const element = ElementArgument(L, lua_gettop(L));
                        const Kind kind = KindOf(element);
                        if (element != nullptr && (IsOscillator(kind) || IsSynthElement(kind)))
                            command.AddTarget(WeakOf(*element));
                    }
                    return;
                }
                Element* const element = ElementArgument(L, 1);
                if (element == nullptr)
                    throw std::runtime_error("unknown object, can't be purged");
                const Kind kind = KindOf(element);
                if (! IsOscillator(kind) && ! IsSynthElement(kind))
                    throw std::runtime_error("This kind of Element can't be purged");
                command.Reserve(1);
                command.AddTarget(WeakOf(*element));
            },
            purge);
    });
}

int GetLocation(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const std::string name = TextArgument(L, 1);
        static const std::pair<const char*, juce::File::SpecialLocationType> folders[] = {
            { "Desktop", juce::File::userDesktopDirectory }, { "Home", juce::File::userHomeDirectory },
            { "Documents", juce::File::userDocumentsDirectory }, { "Music", juce::File::userMusicDirectory },
            { "Temp", juce::File::tempDirectory },
        };
        for (const auto& [folderName, location] : folders)
            if (name == folderName)
            {
                lua_pushstring(L, juce::File::getSpecialLocation(location).getFullPathName().toRawUTF8());
                return 1;
            }
        ScriptProcessor* const processor = ManagerOf(L).GetOwner();
        String answer;
        if (processor != nullptr && name == "Script")
        {
            const ElementProperty property = processor->GetProperty("ScriptPath");
            if (property.value.IsValid())
                answer = Path(property.value.Get()).GetParent().GetString();
        }
        else if (processor != nullptr && ScriptCommandHooks::Get().tree != nullptr)
            answer = ScriptCommandHooks::Get().tree->GetProgramPath(*processor);
        lua_pushlstring(L, answer.CStr(), answer.GetLength());
        return 1;
    });
}

//==================================================================================================
// Command members.

void CommandCancel(Command& command)
{
    command.Cancel();
}
double CommandId(const Command& command)
{
    return command.GetId();
}
bool CommandFinished(const Command& command)
{
    return command.IsFinished();
}
const char* CommandState(const Command& command)
{
    return Command::GetStateName(command.GetState());
}
double CommandProgress(const Command& command)
{
    return command.GetProgress();
}
bool CommandSuccess(const Command& command)
{
    return command.IsSuccess();
}

void PushTextOrNil(lua_State* L, const char* text)
{
    if (text == nullptr)
        lua_pushnil(L);
    else
        lua_pushstring(L, text);
}

int BrowseResult(lua_State* L)
{
    const auto* command = HeldAs<AsyncBrowseForFileCmd>(L, 1);
    PushTextOrNil(L, command != nullptr ? command->GetResult() : nullptr);
    return 1;
}

int DataLoadData(lua_State* L)
{
    const auto* command = HeldAs<AsyncDataLoadCmd>(L, 1);
    PushTextOrNil(L, command != nullptr ? command->GetData() : nullptr);
    return 1;
}

int DataSaveData(lua_State* L)
{
    const auto* command = HeldAs<AsyncDataSaveCmd>(L, 1);
    PushTextOrNil(L, command != nullptr ? command->GetData() : nullptr);
    return 1;
}

template <typename T>
int CommandMidi(lua_State* L)
{
    const auto* command = HeldAs<T>(L, 1);
    std::shared_ptr<MidiSequence> sequence = command != nullptr ? command->GetSequence() : nullptr;
    if (sequence == nullptr)
        lua_pushnil(L);
    else
        lua::Stack<std::shared_ptr<MidiSequence>>::Push(L, std::move(sequence));
    return 1;
}

//==================================================================================================
// MidiSequence and MidiEvent.

MidiSequence& CheckedSequence(lua_State* L, int track)
{
    MidiSequence* const sequence = HeldAs<MidiSequence>(L, 1);
    if (sequence == nullptr)
        throw std::runtime_error("MidiSequence: invalid MidiSequence");
    if (track < 1 || static_cast<std::size_t>(track) > sequence->GetTracks().size())
        throw std::runtime_error("MidiSequence: track out of bounds");
    return *sequence;
}

enum class Search
{
    at,
    next,
    previous
};

template <Search search>
int FindEvent(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const int track = lua::IntegerOf<int>(NumberArgument(L, 2));
        const auto time = lua::IntegerOf<std::int64_t>(NumberArgument(L, 3));
        const MidiSequence::Track& events = CheckedSequence(L, track).GetTracks()[static_cast<std::size_t>(track - 1)];
        const auto byTime = [](const MidiEvent& event, std::int64_t t) { return event.GetTime() < t; };
        const auto timeBefore = [](std::int64_t t, const MidiEvent& event) { return t < event.GetTime(); };
        const auto found = search == Search::next ? std::upper_bound(events.begin(), events.end(), time, timeBefore)
                                                  : std::lower_bound(events.begin(), events.end(), time, byTime);
        const auto position = static_cast<std::size_t>(found - events.begin());
        if (found == events.end() || (search == Search::previous && position == 0))
            return 0;
        lua_pushnumber(L, static_cast<lua_Number>(search == Search::previous ? position : position + 1));
        return 1;
    });
}

int NumEventsForTrack(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const int track = lua::IntegerOf<int>(NumberArgument(L, 2));
        lua_pushnumber(L, static_cast<lua_Number>(
                              CheckedSequence(L, track).GetTracks()[static_cast<std::size_t>(track - 1)].size()));
        return 1;
    });
}

int GetEvent(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const int track = lua::IntegerOf<int>(NumberArgument(L, 2));
        const int index = lua::IntegerOf<int>(NumberArgument(L, 3));
        MidiSequence::Track& events = CheckedSequence(L, track).GetTracks()[static_cast<std::size_t>(track - 1)];
        if (index < 1 || static_cast<std::size_t>(index) > events.size())
            throw std::runtime_error("MidiSequence: eventIndex out of bounds");
        // A reference into the track; the value keeps the sequence alive.
        lua::PushHolder(L, &events[static_cast<std::size_t>(index - 1)], lua::ToHolder(L, 1)->owner);
        return 1;
    });
}

int InsertEvent(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        MidiSequence* const sequence = HeldAs<MidiSequence>(L, 1);
        const int track = lua::IntegerOf<int>(NumberArgument(L, 2));
        const MidiEvent* const event = HeldAs<MidiEvent>(L, 3);
        if (event == nullptr)
            throw lua::CastFailed();
        if (sequence == nullptr || track < 1 || static_cast<std::size_t>(track) > sequence->GetTracks().size())
            throw std::runtime_error("MidiSequence: invalid track number");
        const MidiSequence::Track& events = sequence->GetTracks()[static_cast<std::size_t>(track - 1)];
        if (events.size() >= events.capacity())
            throw std::runtime_error("MidiSequence: buffer is full");
        sequence->InsertEvent(static_cast<std::size_t>(track - 1), *event); // within capacity: no allocation
        return 0;
    });
}

double SequenceTracks(const MidiSequence& sequence)
{
    return static_cast<double>(sequence.GetTracks().size());
}
double SequenceFormat(const MidiSequence& sequence)
{
    return static_cast<double>(static_cast<std::uint32_t>(sequence.GetFormat()));
}
double SequenceDivision(const MidiSequence& sequence)
{
    return static_cast<double>(static_cast<std::uint32_t>(sequence.GetDivision()));
}
void SetSequenceDivision(MidiSequence& sequence, double division)
{
    sequence.SetDivision(static_cast<std::int32_t>(static_cast<std::uint32_t>(lua::IntegerOf<std::int64_t>(division))));
}

void ReplaceStatus(MidiEvent& event, int status)
{
    event = MidiEvent(event.GetTime(), static_cast<std::uint8_t>(status), event.GetData1(), event.GetData2());
}
double EventChannel(const MidiEvent& event)
{
    return event.GetChannel();
}
void SetEventChannel(MidiEvent& event, double channel)
{
    ReplaceStatus(event, (event.GetStatus() & 0xF0) | static_cast<int>(lua::IntegerOf<std::int64_t>(channel) & 0x0F));
}
double EventType(const MidiEvent& event)
{
    return event.GetStatus() & 0xF0;
}
void SetEventType(MidiEvent& event, double type)
{
    ReplaceStatus(event, static_cast<int>(lua::IntegerOf<std::int64_t>(type) & 0xF0) | (event.GetStatus() & 0x0F));
}
double EventByte1(const MidiEvent& event)
{
    return event.GetData1();
}
double EventByte2(const MidiEvent& event)
{
    return event.GetData2();
}
double EventTimestamp(const MidiEvent& event)
{
    return static_cast<double>(event.GetTime());
}

// qel.MidiEvent(timestamp, channel, type, byte1, byte2): the event is owned by the Lua value.
int NewMidiEvent(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        if (lua_gettop(L) != 6)
            throw std::runtime_error("MidiEvent: expects timestamp, channel, type, byte1, byte2");
        const auto low8 = [&](int index) {
            return static_cast<std::uint8_t>(lua::IntegerOf<std::int64_t>(NumberArgument(L, index)) & 0xFF);
        };
        const auto time = lua::IntegerOf<std::int64_t>(NumberArgument(L, 2));
        const std::uint8_t channel = low8(3);
        const std::uint8_t type = low8(4);
        auto event = std::allocate_shared<MidiEvent>(CommandPoolAllocator<MidiEvent>(), time, channel, type, low8(5),
                                                     low8(6));
        MidiEvent* const raw = event.get();
        lua::PushHolder(L, raw, std::shared_ptr<void>(std::move(event)));
        return 1;
    });
}

//==================================================================================================
// Registration helpers.

void AddRaw(lua_State* L, const void* tag, const char* table, const char* name, lua_CFunction function)
{
    lua_pushlightuserdata(L, const_cast<void*>(tag));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, table);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

template <typename T>
void AddMethod(lua_State* L, const char* name, lua_CFunction function)
{
    AddRaw(L, &lua::ClassId<T>::tag, "__methods", name, function);
}

template <typename T>
void AddGetter(lua_State* L, const char* name, lua_CFunction function)
{
    AddRaw(L, &lua::ClassId<T>::tag, "__getters", name, function);
}

// The class table that Commit left in the globals moves into the table qel.
void MoveIntoQel(lua_State* L, const char* name)
{
    lua_getglobal(L, "qel");
    if (! lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "qel");
    }
    lua_getglobal(L, name);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setglobal(L, name);
}

template <typename T, typename... Bases>
void RegisterPlainClass(lua_State* L, const char* name)
{
    lua::Class<T, Bases...>(L, name).Commit();
    MoveIntoQel(L, name);
}

//==================================================================================================
// Element members.

Element& ElementSelf(lua_State* L)
{
    Element* const element = ElementArgument(L, 1);
    if (element == nullptr)
        throw std::runtime_error("invalid element");
    return *element;
}

int LoadSample(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        const Kind kind = KindOf(element);
        if (kind != Kind::sampleOscillator && kind != Kind::wavetable)
            throw std::runtime_error("this element can't load a sample");
        return Post<OscillatorLoadSampleCmd>(L, ManagerOf(L), WeakOf(*element), TextArgument(L, 2));
    });
}

int LoadImpulse(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        if (KindOf(element) != Kind::impulseEffect)
            throw std::runtime_error("this element can't load an Impulse response");
        return Post<ImpulseResponseLoadCmd>(L, ManagerOf(L), WeakOf(*element), TextArgument(L, 2));
    });
}

int GetOutput(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        int output = 0;
        if (IsSynthElement(KindOf(element)))
        {
            const std::string name = ScriptCommandHooks::Get().tree->GetOutputName(*element).ToStdString();
            const std::size_t blank = name.rfind(' ');
            if (name.empty())
                output = 1;
            else if (blank != std::string::npos)
            {
                std::size_t i = name.find_first_not_of(' ', blank);
                for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && output < 100'000'000; ++i)
                    output = output * 10 + (name[i] - '0');
            }
        }
        lua_pushnumber(L, output);
        return 1;
    });
}

int SetOutput(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        if (! IsSynthElement(KindOf(element)))
            throw std::runtime_error("this element can't change its output");
        const double number = NumberArgument(L, 2);
        const auto output = lua::IntegerOf<std::int32_t>(number);
        std::weak_ptr<Element> parent;
        if (Element* const owner = element->GetParent())
            parent = owner->weak_from_this();
        Post<ChangeOutputCommand>(L, ManagerOf(L), WeakOf(*element), parent, output);
        lua_pop(L, 1); // the script sees the command only in _onAsync
        return 0;
    });
}

int Purged(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        lua_pushboolean(L, IsOscillator(KindOf(element)) && ScriptCommandHooks::Get().tree->IsPurged(*element));
        return 1;
    });
}

void SetNumber(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

// "nil" as one value: a script may pass the answer straight on (tostring(e:getSliceInfo(9))).
int PushNil(lua_State* L)
{
    lua_pushnil(L);
    return 1;
}

int SampleInfo(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        Element* const element = ElementArgument(L, 1);
        const std::optional<ScriptTreeAccess::SampleInfo> info =
            KindOf(element) == Kind::sampleOscillator ? ScriptCommandHooks::Get().tree->GetSampleInfo(*element)
                                                      : std::nullopt;
        if (! info || info->sampleRate <= 0.0f)
            return PushNil(L);
        const double msPerFrame = 1000.0 / static_cast<double>(info->sampleRate);
        lua_createtable(L, 0, 14);
        lua_pushlstring(L, info->name.CStr(), info->name.GetLength());
        lua_setfield(L, -2, "name");
        SetNumber(L, "type", info->type);
        SetNumber(L, "channels", info->channels);
        SetNumber(L, "duration", static_cast<double>(info->frames) * msPerFrame);
        SetNumber(L, "samplerate", info->sampleRate);
        SetNumber(L, "bits", info->bits);
        SetNumber(L, "tempo", info->tempo);
        SetNumber(L, "basenote", info->baseNote & 0xFF);
        SetNumber(L, "finetune", info->fineTune);
        SetNumber(L, "start", static_cast<double>(info->start) * msPerFrame);
        SetNumber(L, "end", static_cast<double>(info->end) * msPerFrame);
        lua_pushboolean(L, info->looped);
        lua_setfield(L, -2, "looped");
        if (info->looped)
        {
            SetNumber(L, "loopStart", static_cast<double>(info->loopStart) * msPerFrame);
            SetNumber(L, "loopEnd", static_cast<double>(info->loopEnd) * msPerFrame);
        }
        return 1;
    });
}

std::optional<ScriptTreeAccess::LoopInfo> LoopInfoOf(lua_State* L)
{
    Element* const element = ElementArgument(L, 1);
    ScriptTreeAccess* const tree = ScriptCommandHooks::Get().tree.get();
    if (element == nullptr || tree == nullptr)
        return std::nullopt;
    return tree->GetLoopInfo(*element);
}

int NumSlices(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const std::optional<ScriptTreeAccess::LoopInfo> loop = LoopInfoOf(L);
        lua_pushnumber(L, loop ? static_cast<double>(loop->slices.size()) : 0.0);
        return 1;
    });
}

int RavodadInfo(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const std::optional<ScriptTreeAccess::LoopInfo> loop = LoopInfoOf(L);
        if (! loop)
            return PushNil(L);
        lua_createtable(L, 0, 6);
        SetNumber(L, "numerator", loop->numerator);
        SetNumber(L, "denominator", loop->denominator);
        SetNumber(L, "bars", loop->bars);
        SetNumber(L, "beats", loop->beats);
        lua_pushboolean(L, loop->synced);
        lua_setfield(L, -2, "synced");
        SetNumber(L, "numSlices", static_cast<double>(loop->slices.size()));
        return 1;
    });
}

int GetSliceInfo(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        const double index = NumberArgument(L, 2);
        const std::optional<ScriptTreeAccess::LoopInfo> loop = LoopInfoOf(L);
        if (! loop || ! (index >= 1) || index > static_cast<double>(loop->slices.size()) || loop->sampleRate <= 0.0f)
            return PushNil(L);
        // A zero meter denominator or an empty loop has no beat scale: nil rather than inf or NaN.
        const std::uint32_t loopFrames = loop->loopEnd - loop->loopStart;
        if (loop->denominator == 0 || loopFrames == 0)
            return PushNil(L);
        const double msPerFrame = 1000.0 / static_cast<double>(loop->sampleRate);
        const double beatsPerFrame =
            (static_cast<double>(loop->numerator) * 4.0 * static_cast<double>(loop->bars)
                 / static_cast<double>(loop->denominator)
             + static_cast<double>(loop->beats))
            / static_cast<double>(loopFrames);
        const auto& [start, length] = loop->slices[static_cast<std::size_t>(index) - 1];
        lua_createtable(L, 0, 4);
        SetNumber(L, "start", start * msPerFrame);
        SetNumber(L, "duration", length * msPerFrame);
        SetNumber(L, "beatPos", start * beatsPerFrame);
        SetNumber(L, "beatDuration", length * beatsPerFrame);
        return 1;
    });
}

const ScriptElementCommandMember kElementMembers[] = {
    { "loadSample", ScriptElementCommandMember::Kind::method, &LoadSample },
    { "loadImpulse", ScriptElementCommandMember::Kind::method, &LoadImpulse },
    { "getSliceInfo", ScriptElementCommandMember::Kind::method, &GetSliceInfo },
    { "purged", ScriptElementCommandMember::Kind::getter, &Purged },
    { "sampleInfo", ScriptElementCommandMember::Kind::getter, &SampleInfo },
    { "numSlices", ScriptElementCommandMember::Kind::getter, &NumSlices },
    { "ravodadInfo", ScriptElementCommandMember::Kind::getter, &RavodadInfo },
    { "output", ScriptElementCommandMember::Kind::getter, &GetOutput },
    { "output", ScriptElementCommandMember::Kind::setter, &SetOutput },
    { nullptr, ScriptElementCommandMember::Kind::method, nullptr },
};
} // namespace scriptcommandapi

const ScriptElementCommandMember* GetScriptElementCommandMembers() noexcept
{
    return scriptcommandapi::kElementMembers;
}

namespace elementapi
{
void AddCommandMembers(lua_State* L, const MemberTables& members)
{
    using Kind = ScriptElementCommandMember::Kind;
    for (const ScriptElementCommandMember* m = GetScriptElementCommandMembers(); m->name != nullptr; ++m)
    {
        const int table = m->kind == Kind::method ? members.methods
                          : m->kind == Kind::getter ? members.getters
                                                    : members.setters;
        SetFunctions(L, table, { { m->name, m->function } });
    }
}
} // namespace elementapi

void RegisterScriptCommandApi(lua_State* L)
{
    namespace api = scriptcommandapi;
    using Command = AsyncCommandManager::Command;

    lua_register(L, "_browseForFile", &api::BrowseForFile);
    lua_register(L, "_loadState", &api::PostWithPath<AsyncLoadStateCmd>);
    lua_register(L, "_saveState", &api::PostWithPath<AsyncSaveStateCmd>);
    lua_register(L, "_loadData", &api::PostWithPath<AsyncDataLoadCmd>);
    lua_register(L, "_saveData", &api::SaveData);
    lua_register(L, "_loadMidi", &api::PostWithPath<AsyncMidiFileLoadCmd>);
    lua_register(L, "_saveMidi", &api::SaveMidi);
    lua_register(L, "_createMidiFile", &api::CreateMidiFile);
    lua_register(L, "_purge", &api::Purge);
    lua_register(L, "getLocation", &api::GetLocation);

    lua::Class<Command>(L, "AsyncCommand")
        .Def("cancel", &api::CommandCancel)
        .Property("id", &api::CommandId)
        .Property("finished", &api::CommandFinished)
        .Property("state", &api::CommandState)
        .Property("progress", &api::CommandProgress)
        .Property("success", &api::CommandSuccess)
        .Commit();
    api::MoveIntoQel(L, "AsyncCommand");

    lua::Class<MidiEvent>(L, "MidiEvent")
        .Property("channel", &api::EventChannel, &api::SetEventChannel)
        .Property("type", &api::EventType, &api::SetEventType)
        .Property("status", &api::EventType, &api::SetEventType)
        .Property("byte1", &api::EventByte1)
        .Property("byte2", &api::EventByte2)
        .Property("timestamp", &api::EventTimestamp)
        .Commit();
    lua_getglobal(L, "MidiEvent");
    lua_newtable(L);
    lua_pushcfunction(L, &api::NewMidiEvent);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    api::MoveIntoQel(L, "MidiEvent");

    lua::Class<MidiSequence>(L, "MidiSequence")
        .Property("numTracks", &api::SequenceTracks)
        .Property("format", &api::SequenceFormat)
        .Property("division", &api::SequenceDivision, &api::SetSequenceDivision)
        .Property("ppq", &api::SequenceDivision, &api::SetSequenceDivision)
        .Commit();
    api::AddMethod<MidiSequence>(L, "findAt", &api::FindEvent<api::Search::at>);
    api::AddMethod<MidiSequence>(L, "findNextAt", &api::FindEvent<api::Search::next>);
    api::AddMethod<MidiSequence>(L, "findPreviousAt", &api::FindEvent<api::Search::previous>);
    api::AddMethod<MidiSequence>(L, "getNumEventsForTrack", &api::NumEventsForTrack);
    api::AddMethod<MidiSequence>(L, "getEvent", &api::GetEvent);
    api::AddMethod<MidiSequence>(L, "insertEvent", &api::InsertEvent);
    api::MoveIntoQel(L, "MidiSequence");

    api::RegisterPlainClass<AsyncScriptCommand, Command>(L, "AsyncScriptCommand");
    api::RegisterPlainClass<AsyncMidiFileLoadCmd, AsyncScriptCommand>(L, "AsyncMidiFileLoadCmd");
    api::AddGetter<AsyncMidiFileLoadCmd>(L, "midi", &api::CommandMidi<AsyncMidiFileLoadCmd>);
    api::RegisterPlainClass<AsyncMidiFileCreateCmd, AsyncScriptCommand>(L, "AsyncMidiFileCreateCmd");
    api::AddGetter<AsyncMidiFileCreateCmd>(L, "midi", &api::CommandMidi<AsyncMidiFileCreateCmd>);
    api::RegisterPlainClass<AsyncMidiFileSaveCmd, AsyncScriptCommand>(L, "AsyncCommandT");
    api::RegisterPlainClass<AsyncDataLoadCmd, AsyncScriptCommand>(L, "AsyncDataLoadCmd");
    api::AddGetter<AsyncDataLoadCmd>(L, "data", &api::DataLoadData);
    api::RegisterPlainClass<AsyncDataSaveCmd, AsyncScriptCommand>(L, "AsyncDataSaveCmd");
    api::AddGetter<AsyncDataSaveCmd>(L, "data", &api::DataSaveData);
    api::RegisterPlainClass<AsyncSaveStateCmd, AsyncScriptCommand>(L, "AsyncSaveStateCmd");
    api::RegisterPlainClass<AsyncLoadStateCmd, AsyncScriptCommand>(L, "AsyncLoadStateCmd");
    api::RegisterPlainClass<PurgeOscCmd, AsyncScriptCommand>(L, "PurgeOscCmd");
    api::RegisterPlainClass<ImpulseResponseLoadCmd, AsyncScriptCommand>(L, "ImpulseResponseLoadCmd");
    api::RegisterPlainClass<OscillatorLoadSampleCmd, AsyncScriptCommand>(L, "OscillatorLoadSampleCmd");
    api::RegisterPlainClass<AsyncBrowseForFileCmd, AsyncScriptCommand>(L, "AsyncBrowseForFileCmd");
    api::AddGetter<AsyncBrowseForFileCmd>(L, "result", &api::BrowseResult);
    api::RegisterPlainClass<ChangeOutputCommand, AsyncScriptCommand>(L, "ChangeOutputCommand");
}

} // namespace qel
