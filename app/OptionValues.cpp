#include "app/OptionValues.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "foundation/OutsideXml.h"

namespace qel
{

namespace
{

// A double as the settings file stores it ("440.0", "0.8", "-1.0").
juce::String OptionValueText(double value)
{
    return juce::var(value).toString();
}

// The keyboards show 8 to 53 white keys of 45 pixels at zoom 1: a zoom outside this range lays out
// no keyboard a screen can show.
constexpr double minimumZoom = 0.01;
constexpr double maximumZoom = 16.0;
// A settings file holds a few dozen short entries: longer names or values are not the system's,
// and of the names the table does not know only the first few are kept (and saved again).
constexpr std::size_t maxTextBytes = 256;
constexpr int maxUnknownKeys = 32;

// Whether the number at the start of text has an exponent of more than three digits. The
// toolkit's reader overflows an int on such exponents, and no setting needs one.
bool HasLongExponent(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    while (p.isDigit() || *p == '.')
        ++p;
    if (*p != 'e' && *p != 'E')
        return false;
    ++p;
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    for (; p.isDigit(); ++p)
        if (++digits > 3)
            return true;
    return false;
}

// The text as a decimal number; nothing when it is no finite number.
std::optional<double> FiniteNumber(const juce::String& text)
{
    if (HasLongExponent(text))
        return std::nullopt;
    const double value = text.getDoubleValue();
    if (! std::isfinite(value))
        return std::nullopt;
    return value;
}

// The leading integer of text (spaces, an optional minus, digits), held just past +-limit.
double LeadingInteger(const juce::String& text, double limit)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    double value = 0.0;
    for (; p.isDigit(); ++p)
        value = std::min(value * 10.0 + static_cast<double>(*p - '0'), limit + 1.0);
    return negative ? -value : value;
}

} // namespace

OptionValues::OptionValues(juce::File settingsFile) : file(std::move(settingsFile))
{
    const std::pair<const char*, double> fixed[] = {
        { "Volume metronome", 0.8 }, { "keyboard1Zoom", 1.0 },     { "keyboard2Zoom", 1.0 },
        { "keyboard1PosX", 720.0 },  { "keyboard2PosX", 720.0 },   { "Sync Time To Host", 0.0 },
        { "Global Tuning", 440.0 },  { "Duplicate Pitch Keyboard", 0.0 }, { "Audio background", 1.0 },
    };
    int id = 0;
    for (const auto& [key, value] : fixed)
        table[id++] = Row { key, value };
    for (int channel = 1; channel <= numChannels; ++channel)
        table[id++] = Row { "REceive Midi from channel " + juce::String(channel), 1.0 };
    table[Rate] = Row { "Rate", 10.0 };
    table[AutoloadSession] = Row { "Autoload session", 1.0 };
    table[Polyphony] = Row { "Polyphony", polyphonyUnset, -valueLimit, 100.0 };
    table[PedalNoise] = Row { "Pedal Noise", pedalNoiseUnset, -valueLimit, 12.0 };
    for (const int zoom : { Keyboard1Zoom, Keyboard2Zoom })
    {
        table[zoom].minimum = minimumZoom;
        table[zoom].maximum = maximumZoom;
    }

    refresh();
}

const OptionValues::Row* OptionValues::FindRow(int id) const
{
    const auto found = table.find(id);
    return found != table.end() ? &found->second : nullptr;
}

bool OptionValues::IsTableKey(const juce::String& key) const
{
    return std::any_of(table.begin(), table.end(), [&key](const auto& entry) { return entry.second.key == key; });
}

juce::String OptionValues::StoredText(const Row& row) const
{
    return values.getValue(row.key, OptionValueText(row.defaultValue));
}

void OptionValues::refresh()
{
    defaultsFilled = false;
    if (file.exists())
        loadFromFile();
    else
        values.clear();
    FillMissingDefaults();
    if (defaultsFilled || ! file.existsAsFile())
        (void) saveToFile();
    UpdateChannelMask();
}

void OptionValues::loadFromFile()
{
    juce::MemoryBlock block;
    if (! file.existsAsFile() || ! file.loadFileAsData(block) || block.getSize() == 0)
        return;
    const auto* data = static_cast<const char*>(block.getData());
    setSettingsData(std::vector<char>(data, data + block.getSize()));
}

bool OptionValues::saveToFile()
{
    const std::scoped_lock scope(writerLock);
    std::vector<char> bytes;
    if (! getSettingsData(bytes))
        return false;
    (void) file.getParentDirectory().createDirectory();
    // Written beside the file and renamed over it: a reader never sees half a file, and a failed
    // write leaves the last good one.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    if (! temporary.getFile().replaceWithData(bytes.data(), bytes.size()))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

void OptionValues::setDefaultValues()
{
    for (int id = 0; id < numIds; ++id)
        if (const Row* row = FindRow(id))
            values.setValue(row->key, OptionValueText(row->defaultValue));
    UpdateChannelMask();
}

bool OptionValues::FillMissingDefaults()
{
    bool filled = false;
    for (int id = 0; id < numIds; ++id)
    {
        const Row* row = FindRow(id);
        if (row != nullptr && ! values.containsKey(row->key))
        {
            values.setValue(row->key, OptionValueText(row->defaultValue));
            filled = true;
            defaultsFilled = true;
        }
    }
    return filled;
}

void OptionValues::UpdateChannelMask()
{
    std::uint16_t mask = 0;
    for (int channel = 0; channel < numChannels; ++channel)
        if (getBoolValueFor(ReceiveMidiChannel1 + channel))
            mask = static_cast<std::uint16_t>(mask | (1u << static_cast<unsigned>(channel)));
    channelMask.store(mask, std::memory_order_relaxed);
}

juce::String OptionValues::getNameForId(int id) const
{
    const Row* row = FindRow(id);
    return row != nullptr ? row->key : juce::String();
}

double OptionValues::getDefaultValueForId(int id) const
{
    const Row* row = FindRow(id);
    return row != nullptr ? row->defaultValue : 0.0;
}

void OptionValues::setDefaultValueFor(int id, const juce::var& value)
{
    const auto found = table.find(id);
    const auto number = static_cast<double>(value);
    if (found != table.end() && std::isfinite(number))
        found->second.defaultValue = number;
}

void OptionValues::setValueFor(int id, const juce::var& value, bool notify)
{
    const Row* row = FindRow(id);
    if (row == nullptr)
        return;
    values.setValue(row->key, value.toString());
    UpdateChannelMask();
    (void) saveToFile();
    if (notify)
        valueChanged.Emit(static_cast<OptionValuesId>(id), value);
}

double OptionValues::getDoubleValueFor(int id) const
{
    const Row* row = FindRow(id);
    if (row == nullptr)
        return 0.0;
    return std::clamp(FiniteNumber(StoredText(*row)).value_or(row->defaultValue), row->minimum, row->maximum);
}

int OptionValues::getIntValueFor(int id) const
{
    const Row* row = FindRow(id);
    if (row == nullptr)
        return 0;
    // A text that is no finite number reads as the default, as getDoubleValueFor does.
    const juce::String text = StoredText(*row);
    const double whole = FiniteNumber(text).has_value() ? LeadingInteger(text, valueLimit) : std::trunc(row->defaultValue);
    return static_cast<int>(std::clamp(whole, std::ceil(row->minimum), std::floor(row->maximum)));
}

bool OptionValues::getBoolValueFor(int id) const
{
    return getIntValueFor(id) != 0;
}

bool OptionValues::getSettingsData(std::vector<char>& bytes) const
{
    const std::unique_ptr<juce::XmlElement> xml(values.createXml(rootName));
    if (xml == nullptr)
        return false;
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    const juce::String text = xml->toString(format);
    const char* utf8 = text.toRawUTF8();
    bytes.insert(bytes.end(), utf8, utf8 + std::strlen(utf8));
    return true;
}

bool OptionValues::setSettingsData(const std::vector<char>& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    const auto length = static_cast<int>(end - bytes.begin());
    // The toolkit reads past the end of malformed UTF-8: such bytes count as malformed XML.
    if (! juce::CharPointer_UTF8::isValidString(bytes.data(), length))
        return true;
    // Parsed with tinyxml2: the toolkit's parser does not return on some unterminated input.
    tinyxml2::XMLDocument document;
    if (! ParseOutsideXml(document, bytes.data(), static_cast<std::size_t>(length)).Parsed() ||
        document.RootElement() == nullptr)
        return true; // the working values stay
    values.clear();
    // The set holds at most the table's keys and maxUnknownKeys others, so each entry costs a
    // bounded lookup and a file of any length loads in linear time.
    int unknownKeys = 0;
    for (const auto* value = document.RootElement()->FirstChildElement("VALUE"); value != nullptr;
         value = value->NextSiblingElement("VALUE"))
    {
        const char* name = value->Attribute("name");
        const char* text = value->Attribute("val");
        if (name == nullptr || text == nullptr || std::strlen(name) > maxTextBytes || std::strlen(text) > maxTextBytes)
            continue;
        const juce::String key = juce::String::fromUTF8(name);
        if (! IsTableKey(key) && ! values.containsKey(key))
        {
            if (unknownKeys == maxUnknownKeys)
                continue;
            ++unknownKeys;
        }
        values.setValue(key, juce::String::fromUTF8(text));
    }
    FillMissingDefaults();
    UpdateChannelMask();
    return true;
}

} // namespace qel
