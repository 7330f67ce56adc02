// The engine primitives a script reaches through the global __LuaManager and postMidiEvent.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceIdCounter.h"
#include "foundation/MidiEvent.h"
#include "engine/parameters/ParameterRegistry.h"
#include "script/LuaManager.h"
#include "script/NamedColours.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace luaenginefunctions
{
int NextVoiceIdFunction(lua_State* L)
{
    auto* data = static_cast<std::uint32_t*>(lua_newuserdata(L, sizeof(std::uint32_t)));
    *data = NextVoiceId();
    luaL_getmetatable(L, "qel.voiceid");
    lua_setmetatable(L, -2);
    return 1;
}

int PostMidiEventFunction(lua_State* L)
{
    return lua::detail::Guarded(L, [&]() -> int {
        lua_getglobal(L, "__LuaManager");
        LuaManager* manager = nullptr;
        if (const lua::Holder* h = lua::ToHolder(L, -1))
            manager = static_cast<LuaManager*>(lua::CastHolder(L, *h, &lua::ClassId<LuaManager>::tag));
        lua_pop(L, 1);
        if (manager == nullptr)
            throw std::runtime_error("Cannot post MIDI event");
        std::uint8_t bytes[3] {};
        if (const lua::Holder* h = lua::ToHolder(L, 1))
        {
            // A qel::MidiEvent object, once the element API registers that class.
            const auto* midi = static_cast<const MidiEvent*>(lua::CastHolder(L, *h, &lua::ClassId<MidiEvent>::tag));
            if (midi == nullptr)
                throw lua::CastFailed();
            bytes[0] = midi->GetStatus();
            bytes[1] = midi->GetData1();
            bytes[2] = midi->GetData2();
        }
        else if (lua_istable(L, 1))
        {
            const char* names[] = { "status", "data1", "data2" };
            for (int i = 0; i < 3; ++i)
            {
                lua_getfield(L, 1, names[i]);
                bytes[i] = static_cast<std::uint8_t>(lua::IntegerOf<int>(lua_tonumber(L, -1)) & (i == 0 ? 0xff : 0x7f));
                lua_pop(L, 1);
            }
        }
        else
            throw lua::CastFailed();
        manager->PostAtCurrentTime(MakeEventFromMidi(bytes[0], bytes[1], bytes[2]));
        return 0;
    });
}

std::optional<std::uint32_t> VoiceOf(const lua::Value& voice) noexcept
{
    if (voice.state == nullptr)
        return std::nullopt;
    return ToVoiceId(voice.state, voice.index);
}

float Clamp01(double v) noexcept
{
    return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0));
}

float ClampBipolar(double v) noexcept
{
    return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0));
}

// Reads "#rrggbb", "rrggbb", "aarrggbb" (with or without "#"); empty when it is not such a text.
std::optional<std::uint32_t> ParseHexColour(const char* text)
{
    std::string digits = text[0] == '#' ? text + 1 : text;
    for (char& c : digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((digits.size() != 6 && digits.size() != 8)
        || digits.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    auto value = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    if (digits.size() == 6)
        value |= 0xff000000u;
    return value;
}
} // namespace luaenginefunctions

RenderContext& LuaManager::RequireContext() const
{
    if (renderContext == nullptr)
        throw std::runtime_error("cannot access RenderContext outside of the audio thread");
    return *renderContext;
}

void LuaManager::setVoiceParameter(std::uint32_t parameterId, lua::Value voice, float value, bool relative,
                                   bool immediate)
{
    const auto id = luaenginefunctions::VoiceOf(voice);
    if (! id)
        return;
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const ParameterKind kind = registry.GetKind(parameterId);
    // A read-only parameter is produced by its element; scripts do not write it.
    const ParameterDescriptionBase* description = nullptr;
    if (kind == ParameterKind::Float)
        description = registry.FindFloat(parameterId);
    else if (kind == ParameterKind::Int)
        description = registry.FindInt(parameterId);
    if (description == nullptr || description->HasFlag(ParameterFlags::ReadOnly))
        return;

    RenderEvent event {};
    event.time = TimeOffset();
    event.input = -1;
    event.channel = -1;
    event.layer = -1;
    ParameterChange change;
    change.parameterId = parameterId;
    change.voiceAddressed = true;
    change.voiceId = static_cast<std::int32_t>(*id);
    change.accumulate = relative;
    change.immediate = immediate;
    if (kind == ParameterKind::Float)
        change.value = value;
    else
        change.value = lua::IntegerOf<std::int32_t>(value);
    change.WriteTo(event);
    Queue(event);
}

void LuaManager::QueueFade(lua::Value voice, std::optional<float> start, float target, double duration, bool kill,
                           int layer, int note, int velocity)
{
    const auto id = luaenginefunctions::VoiceOf(voice);
    if (! id)
        return;
    RenderEvent event {};
    event.time = TimeOffset();
    event.input = -1;
    event.channel = -1;
    event.layer = layer - 1;
    VoiceGainCommand fade;
    fade.startGain = start;
    fade.targetGain = target;
    fade.voiceId = static_cast<std::int32_t>(*id);
    fade.rampMilliseconds = duration;
    fade.release = kill;
    if (note > 0)
        fade.note = note;
    if (velocity > 0)
        fade.velocity = velocity;
    fade.WriteTo(event);
    Queue(event);
}

void LuaManager::fadeIn(lua::Value voice, double duration, bool reset, int layer, int note, int velocity)
{
    QueueFade(voice, reset ? std::optional<float>(0.0f) : std::nullopt, 1.0f, duration, false, layer, note, velocity);
}

void LuaManager::fadeOut(lua::Value voice, double duration, bool killVoice, bool reset, int layer, int note,
                         int velocity)
{
    QueueFade(voice, reset ? std::optional<float>(1.0f) : std::nullopt, 0.0f, duration, killVoice, layer, note,
              velocity);
}

void LuaManager::fade(lua::Value voice, double target, double duration, int layer, int note, int velocity)
{
    QueueFade(voice, std::nullopt, luaenginefunctions::Clamp01(target), duration, false, layer, note, velocity);
}

void LuaManager::fade2(lua::Value voice, double start, double target, double duration, int layer, int note,
                       int velocity)
{
    QueueFade(voice, luaenginefunctions::Clamp01(start), luaenginefunctions::Clamp01(target), duration, false, layer,
              note, velocity);
}

double LuaManager::getBarDuration()
{
    const MusicalContext& m = RequireContext().GetMusicalContext();
    return m.numerator * 240.0 / (m.denominator * static_cast<double>(m.tempo));
}

double LuaManager::getBeatDuration()
{
    return 60.0 / static_cast<double>(RequireContext().GetMusicalContext().tempo);
}

double LuaManager::getSamplingRate()
{
    return RequireContext().GetSampleRate();
}

double LuaManager::getTempo()
{
    return RequireContext().GetMusicalContext().tempo;
}

std::tuple<int, int> LuaManager::getTimeSignature()
{
    const MusicalContext& m = RequireContext().GetMusicalContext();
    return { m.numerator, m.denominator };
}

double LuaManager::getBeatTime()
{
    RenderContext& context = RequireContext();
    const MusicalContext& m = context.GetMusicalContext();
    if (m.playState != PlayState::Playing)
        return m.songPosition;
    return m.beatPosition + std::trunc(currentTime - blockStart) * m.tempo / 60.0 / context.GetSampleRate();
}

double LuaManager::getRunningBeatTime()
{
    RenderContext& context = RequireContext();
    const MusicalContext& m = context.GetMusicalContext();
    return m.beatPosition + (currentTime - blockStart) * m.tempo / 60.0 / context.GetSampleRate();
}

void LuaManager::postEvent(lua::Value table, double delay)
{
    RenderEvent event {};
    if (table.state == nullptr || ! EventFromTable(table.state, table.index, event))
        throw std::runtime_error("doesn't understand event");
    const double due = std::floor(currentTime - blockStart + std::max(delay, 0.0));
    event.time = lua::IntegerOf<std::uint64_t>(due);
    Queue(event);
}

void LuaManager::println(const char* text)
{
    if (owner != nullptr)
        owner->Log(text);
}

void LuaManager::setKeyColour(int key, const char* colour)
{
    if (key < 0 || key > 127 || owner == nullptr)
        return;
    std::uint32_t argb = 0;
    bool set = false;
    if (const auto hex = luaenginefunctions::ParseHexColour(colour))
    {
        argb = *hex;
        set = true;
    }
    else
    {
        if (const auto named = FindNamedColour(colour))
        {
            argb = *named;
            set = true;
        }
    }
    // The views poll the store; nothing is signalled from the audio thread.
    if (set)
        owner->GetKeyColourStore().Set(key, argb);
    else
        owner->GetKeyColourStore().Clear(key);
}

void LuaManager::QueueModulation(int source, std::optional<double> start, double target, double rampTime,
                                 lua::Value voice)
{
    RenderEvent event {};
    event.time = TimeOffset();
    ScriptModulationCommand command;
    command.eventId = source;
    if (const auto id = luaenginefunctions::VoiceOf(voice))
        command.voiceId = static_cast<std::int32_t>(*id);
    command.targetValue = luaenginefunctions::ClampBipolar(target);
    command.rampTime = static_cast<float>(std::isnan(rampTime) ? 0.0 : std::max(rampTime, 0.0));
    if (start)
        command.startValue = luaenginefunctions::ClampBipolar(*start);
    command.WriteTo(event);
    Queue(event);
}

void LuaManager::sendScriptModulation(int source, double target, double rampTime, lua::Value voice)
{
    QueueModulation(source, std::nullopt, target, rampTime, voice);
}

void LuaManager::sendScriptModulation2(int source, double start, double target, double rampTime, lua::Value voice)
{
    QueueModulation(source, start, target, rampTime, voice);
}

void LuaManager::RegisterEngineFunctions()
{
    lua::Class<LuaManager>(state, "LuaManager")
        .Def("setVoiceParameter", &LuaManager::setVoiceParameter)
        .Def("fadeIn", &LuaManager::fadeIn)
        .Def("fadeOut", &LuaManager::fadeOut)
        .Def("fade", &LuaManager::fade)
        .Def("fade2", &LuaManager::fade2)
        .Def("setHasProgramUI", &LuaManager::setHasProgramUI)
        .Def("getBarDuration", &LuaManager::getBarDuration)
        .Def("getBeatDuration", &LuaManager::getBeatDuration)
        .Def("getSamplingRate", &LuaManager::getSamplingRate)
        .Def("getTempo", &LuaManager::getTempo)
        .Def("getTimeSignature", &LuaManager::getTimeSignature)
        .Def("getTime", &LuaManager::getTime)
        .Def("getBeatTime", &LuaManager::getBeatTime)
        .Def("getRunningBeatTime", &LuaManager::getRunningBeatTime)
        .Def("setTime", &LuaManager::setTime)
        .Def("postEvent", &LuaManager::postEvent)
        .Def("println", &LuaManager::println)
        .Def("setKeyColour", &LuaManager::setKeyColour)
        .Def("sendScriptModulation", &LuaManager::sendScriptModulation)
        .Def("sendScriptModulation2", &LuaManager::sendScriptModulation2)
        .Def("getInstructionBudget", &LuaManager::getInstructionBudget)
        .Commit();
    lua_pushcfunction(state, &luaenginefunctions::PostMidiEventFunction);
    lua_setglobal(state, "postMidiEvent");
    lua::SetGlobalObject(state, "__LuaManager", this);

    lua_pushcfunction(state, &luaenginefunctions::NextVoiceIdFunction);
    lua_setglobal(state, "__nextVoiceId");
    lua_newtable(state);
    lua_newtable(state);
    lua_pushliteral(state, "v");
    lua_setfield(state, -2, "__mode");
    lua_setmetatable(state, -2);
    lua_setfield(state, LUA_REGISTRYINDEX, "voiceIdsToUserData");
}

} // namespace qel
