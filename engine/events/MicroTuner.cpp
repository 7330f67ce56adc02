#include "engine/events/MicroTuner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <tinyxml2.h>

#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "foundation/SerialNumber.h"

namespace qel
{

namespace micro_tuner
{
constexpr const char* tuningAttribute = "Tuning";
constexpr std::size_t heldCapacity = 128;
/** Pitches beyond this many cents either way (10,000 semitones) have no key to be sent on. */
constexpr double maxCents = 1'000'000.0;
} // namespace micro_tuner

MicroTuner::MicroTuner(const String& instanceName) : EventProcessor("MicroTuner", instanceName)
{
    for (std::size_t k = 0; k < keys.size(); ++k)
        keys[k] = {100.0 * static_cast<double>(k), true};
    held.reserve(micro_tuner::heldCapacity);
    ClearModifiedFlag();
}

void MicroTuner::SetKey(int key, double cents, bool set) noexcept
{
    keys[static_cast<std::size_t>(key & 0x7F)] = {cents, set};
}

String MicroTuner::GetTuningText() const
{
    std::string text;
    text.reserve(128 * 13);
    for (std::size_t k = 0; k < keys.size(); ++k)
    {
        if (k != 0)
            text += ' ';
        if (! keys[k].set)
        {
            text += 'x';
            continue;
        }
        // to_chars ignores the locale: the file reads the same on every system.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), keys[k].cents, std::chars_format::fixed, 6);
        text.append(buffer, result.ptr);
    }
    return String(text.c_str());
}

void MicroTuner::SetTuningText(const String& text)
{
    const std::vector<String> fields = text.Split(' ');
    // Fields beyond the 128 keys have no key to tune.
    const std::size_t n = std::min(fields.size(), keys.size());
    for (std::size_t k = 0; k < n; ++k)
    {
        bool ok = false;
        const double cents = fields[k].ToDouble(&ok);
        if (ok && std::isfinite(cents) && std::abs(cents) <= micro_tuner::maxCents)
            keys[k] = {cents, true};
        else
            keys[k].set = false;
    }
}

void MicroTuner::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    EventProcessor::WriteProperties(xml, version);
    xml.SetAttribute(micro_tuner::tuningAttribute, GetTuningText().CStr());
}

bool MicroTuner::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    if (! EventProcessor::ReadProperties(xml, version))
        return false;
    const char* tuning = xml.Attribute(micro_tuner::tuningAttribute);
    SetTuningText(String(tuning != nullptr ? tuning : ""));
    return true;
}

bool MicroTuner::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = EventProcessor::LoadFromXml(xml, context, version);
    tuningLoaded(this);
    tuningChanged(this);
    return result;
}

std::vector<MicroTuner::Held>::iterator MicroTuner::FindHeld(int channel, int key) noexcept
{
    const auto it = std::lower_bound(held.begin(), held.end(), std::pair {channel, key}, [](const Held& h, const auto& k) {
        return std::pair {h.channel, h.key} < k;
    });
    return it != held.end() && it->channel == channel && it->key == key ? it : held.end();
}

void MicroTuner::Reset()
{
    EventProcessor::Reset();
    held.clear(); // keeps its memory
}

void MicroTuner::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t) noexcept
{
    EventBuffer output = MakeBlockEventBuffer(context);
    for (const RenderEvent& in : events)
    {
        const bool noteOn = in.type == EventType::NoteOn && in.data2 > 0;
        const bool noteOff = in.type == EventType::NoteOff || (in.type == EventType::NoteOn && in.data2 <= 0);
        if (! noteOn && ! noteOff)
        {
            AppendBlockEvent(output, in);
            continue;
        }

        // Keys outside the table are dropped: no key of the table can be retuned from them.
        const int k = in.data1;
        if (k < 0 || k > 127 || ! keys[static_cast<std::size_t>(k)].set)
            continue;
        const double m = keys[static_cast<std::size_t>(k)].cents * 0.01;
        const int n = k + static_cast<int>(std::floor(0.5 - k + m));
        const float fraction = static_cast<float>(m - n);

        if (noteOn)
        {
            RenderEvent e = in;
            if (e.idGiven == 0)
            {
                e.id = static_cast<std::int32_t>(NextSerialNumber());
                e.idGiven = 1;
            }
            e.data1 = n;
            e.tune += fraction;
            if (FindHeld(in.channel, k) == held.end() && held.size() < held.capacity())
            {
                const auto at = std::lower_bound(held.begin(), held.end(), std::pair {in.channel, k},
                                                 [](const Held& h, const auto& key) { return std::pair {h.channel, h.key} < key; });
                held.insert(at, Held {in.channel, k, e});
            }
            AppendBlockEvent(output, e);
            continue;
        }

        const auto entry = FindHeld(in.channel, k);
        RenderEvent off {};
        off.type = EventType::NoteOff;
        off.time = in.time;
        off.input = in.input;
        off.channel = in.channel;
        off.layer = in.layer;
        off.data1 = n;
        off.data2 = in.data2;
        if (in.idGiven != 0)
        {
            off.id = in.id;
            off.idGiven = 1;
        }
        else if (entry != held.end())
        {
            off.id = entry->noteOn.id;
            off.idGiven = 1;
        }
        off.vol = in.vol;
        off.pan = in.pan;
        off.tune = in.tune + fraction;
        if (entry != held.end())
            held.erase(entry);
        AppendBlockEvent(output, off);
    }
    ReplaceBlockEvents(events, output);
}

} // namespace qel

QEL_REGISTER_ELEMENT(MicroTuner, &qel::ElementTypeRegistration::CreateNamed<qel::MicroTuner>)
