#include "engine/modulation/SourceSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/parameters/TempoSyncTable.h"

namespace qel::source_support
{

namespace
{
constexpr float secondsPerMinute = 0.0166666675f;
std::atomic<std::uint64_t> seedCounter{0};
} // namespace

std::uint64_t MixSeed(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t z = a + (b + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t FreshSeed() noexcept
{
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t counter = seedCounter.fetch_add(1, std::memory_order_relaxed);
    return MixSeed(static_cast<std::uint64_t>(std::clock()) ^ now, counter);
}

double FlooredFraction(double x) noexcept
{
    if (! std::isfinite(x))
        return 0.0;
    const double f = x - std::floor(x);
    return f >= 1.0 ? 0.0 : f; // -1e-20 - floor gives 1.0 in double
}

std::int32_t FlooredIndex(double position, std::int32_t count) noexcept
{
    if (count <= 1 || ! std::isfinite(position))
        return 0;
    const double n = static_cast<double>(count);
    double index = std::fmod(std::floor(position), n);
    if (index < 0.0)
        index += n;
    const auto i = static_cast<std::int32_t>(index);
    return i >= 0 && i < count ? i : 0;
}

float SnapToNoteLength(float beats) noexcept
{
    return TempoSyncNotes[GetTempoSyncPosition(beats)].beats;
}

float ConvertSyncedRate(float value, float tempo, bool syncOn, float maxHz) noexcept
{
    if (! (value > 0.0f) || ! (tempo > 0.0f) || ! std::isfinite(value) || ! std::isfinite(tempo))
        return value;
    const float b = tempo * secondsPerMinute / value;
    if (syncOn)
        return SnapToNoteLength(b);
    return std::fmin(std::fmax(b, 0.0f), maxHz);
}

double CyclesPerSecond(float rate, bool synced, float tempo) noexcept
{
    if (! synced)
        return std::isfinite(rate) ? static_cast<double>(rate) : 0.0;
    if (! (rate > 0.0f) || ! (tempo > 0.0f) || ! std::isfinite(rate) || ! std::isfinite(tempo))
        return 0.0;
    return static_cast<double>(tempo * secondsPerMinute / rate);
}

bool CountLegatoNote(RenderContext& context, std::int32_t& heldNotes) noexcept
{
    const bool first = heldNotes <= 0;
    if (VoiceContext* voice = context.GetVoiceContext())
        voice->RegisterUseCount(&heldNotes);
    heldNotes = std::max(heldNotes, 0) + 1;
    return first;
}

void MarkRenderedUpToNote(RenderContext& context, ControlSignalSourceState& state, const RenderEvent& noteEvent) noexcept
{
    if (state.renderedBlock == context.GetBlockCounter())
        state.renderedTo = std::min(state.renderedTo, noteEvent.time);
}

std::uint32_t RegisterTriggerMode(const char* name, int defaultValue, int numModes)
{
    ParameterDescription<int> d(name, defaultValue, 0, numModes - 1, ParameterUnit::Generic, 4,
                                ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetDisplayName("Trigger Mode");
    d.SetFlag(ParameterFlags::Modulatable, false);
    d.SetValueToTextFunction(
        [numModes](const Element*, int value) -> String
        {
            static const char* const texts[] = {"No Retrigger", "Retrigger", "Legato", "Song"};
            return value >= 0 && value < numModes ? String(texts[value]) : String();
        });
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

std::uint32_t RegisterElementBool(const char* name, const char* displayName, bool defaultValue)
{
    ParameterDescription<bool> d(name, defaultValue, ParameterAccess::ReadWrite, ParameterScope::Element);
    d.SetDisplayName(displayName);
    d.SetFlag(ParameterFlags::Modulatable, false);
    return ParameterRegistry::GetInstance().RegisterBool(d);
}

std::uint32_t RegisterStateFloat(const char* name, const char* displayName, float min, float max, float defaultValue,
                                 int unit, std::int32_t hostAttribute, float logOffset)
{
    ParameterDescription<float>::MapperPointer mapper;
    if (logOffset >= 0.0f)
        mapper = std::make_shared<LogMapper>(min, max, logOffset);
    ParameterDescription<float> d(name, min, max, static_cast<ParameterUnit>(unit), hostAttribute, mapper,
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    d.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

} // namespace qel::source_support

namespace qel::source_support
{

std::size_t ParseFloatList(std::string_view text, float* out, std::size_t maxValues, UnreadableWord unreadable) noexcept
{
    constexpr std::size_t maxTokenLength = 64;
    std::size_t index = 0;
    std::size_t pos = 0;
    while (index < maxValues)
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos >= text.size())
            break;
        std::size_t end = pos;
        while (end < text.size() && ! std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;

        if (token.size() <= maxTokenLength)
        {
            char buffer[maxTokenLength + 1];
            std::size_t n = 0;
            bool sawPoint = token.find('.') != std::string_view::npos;
            for (char c : token)
                buffer[n++] = (c == ',' && ! sawPoint) ? '.' : c;
            buffer[n] = '\0';
            const char* first = buffer[0] == '+' ? buffer + 1 : buffer;
            float value = 0.0f;
            const auto result = std::from_chars(first, buffer + n, value);
            if (result.ec == std::errc() && result.ptr == buffer + n && std::isfinite(value))
                out[index] = value;
            else if (unreadable == UnreadableWord::GivesZero)
                out[index] = 0.0f;
        }
        else if (unreadable == UnreadableWord::GivesZero)
        {
            out[index] = 0.0f;
        }
        ++index;
    }
    return index;
}

std::string FormatFloatList(const float* values, std::size_t count)
{
    std::string text;
    text.reserve(count * 10);
    char buffer[64];
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), values[i], std::chars_format::fixed, 6);
        if (i > 0)
            text += ' ';
        text.append(buffer, result.ptr);
    }
    return text;
}

} // namespace qel::source_support

#include "engine/element/ElementParameterIds.h"

namespace qel::source_support
{

std::uint32_t MapPositionalId(std::uint32_t parameterId, std::span<const std::uint32_t> positional) noexcept
{
    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    if (parameterId >= genericBase && parameterId - genericBase < positional.size())
        return positional[parameterId - genericBase];
    return parameterId;
}

} // namespace qel::source_support
