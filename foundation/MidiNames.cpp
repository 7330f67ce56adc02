#include "foundation/MidiNames.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel
{

namespace
{

// Every controller has a name; the unnamed ones are "CC#" and their number.
constexpr std::array<const char*, 128> controllerNames{
    "Bank Select MSB",
    "Modulation Wheel MSB",
    "Breath Controller MSB",
    "CC#3",
    "Foot Pedal MSB",
    "Portamento Time MSB",
    "Data Entry MSB",
    "Volume MSB",
    "Balance MSB",
    "CC#9",
    "Pan Position MSB",
    "Expression MSB",
    "Effect Control 1 MSB",
    "Effect Control 2 MSB",
    "CC#14",
    "CC#15",
    "General Purpose Slider 1",
    "General Purpose Slider 2",
    "General Purpose Slider 3",
    "General Purpose Slider 4",
    "CC#20",
    "CC#21",
    "CC#22",
    "CC#23",
    "CC#24",
    "CC#25",
    "CC#26",
    "CC#27",
    "CC#28",
    "CC#29",
    "CC#30",
    "CC#31",
    "Bank Select LSB",
    "Modulation Wheel LSB",
    "Breath Controller LSB",
    "CC#35",
    "Foot Pedal LSB",
    "Portamento Time LSB",
    "Data Entry LSB",
    "Volume LSB",
    "Balance LSB",
    "CC#41",
    "Pan Position LSB",
    "Expression LSB",
    "Effect Control 1 LSB",
    "Effect Control 2 LSB",
    "CC#46",
    "CC#47",
    "CC#48",
    "CC#49",
    "CC#50",
    "CC#51",
    "CC#52",
    "CC#53",
    "CC#54",
    "CC#55",
    "CC#56",
    "CC#57",
    "CC#58",
    "CC#59",
    "CC#60",
    "CC#61",
    "CC#62",
    "CC#63",
    "Hold Pedal",
    "Portamento",
    "Sustenuto Pedal",
    "Soft Pedal",
    "Legato Pedal",
    "Hold 2 Pedal",
    "Sound Variation",
    "Sound Timbre",
    "Sound Release Time",
    "Sound Attack Time",
    "Sound Brightness",
    "Sound Control 6",
    "Sound Control 7",
    "Sound Control 8",
    "Sound Control 9",
    "Sound Control 10",
    "General Purpose Button 1",
    "General Purpose Button 2",
    "General Purpose Button 3",
    "General Purpose Button 4",
    "CC#84",
    "CC#85",
    "CC#86",
    "CC#87",
    "CC#88",
    "CC#89",
    "CC#90",
    "Effects Level",
    "Tremolo Level",
    "Chorus Level",
    "Celeste Level",
    "Phaser Level",
    "Data Button Increment",
    "Data Button Decrement",
    "Non Registered Parameter LSB",
    "Non Registered Parameter MSB",
    "Registered Parameter LSB",
    "Registered Parameter MSB",
    "CC#102",
    "CC#103",
    "CC#104",
    "CC#105",
    "CC#106",
    "CC#107",
    "CC#108",
    "CC#109",
    "CC#110",
    "CC#111",
    "CC#112",
    "CC#113",
    "CC#114",
    "CC#115",
    "CC#116",
    "CC#117",
    "CC#118",
    "CC#119",
    "All Sounds Off",
    "All Controllers Off",
    "Local Keyboard",
    "All Notes Off",
    "Omni Mode Off",
    "Omni Mode On",
    "Mono Operation",
    "Poly Operation",
};

constexpr std::array<const char*, 12> noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// True when the whole text is an optional "-" and at least one digit.
bool IsWholeNumber(const String& text) noexcept
{
    const std::string_view view = text.View();
    std::size_t i = (! view.empty() && view[0] == '-') ? 1 : 0;
    if (i >= view.size())
        return false;
    for (; i < view.size(); ++i)
        if (! IsDigit(view[i]))
            return false;
    return true;
}

bool IsMidiNote(std::int64_t note) noexcept
{
    return note >= 0 && note <= 127;
}

} // namespace

const char* GetMidiControllerName(int number) noexcept
{
    if (number < 0 || number >= static_cast<int>(controllerNames.size()))
        return "";
    return controllerNames[static_cast<std::size_t>(number)];
}

String MidiNoteToName(int note, bool withOctave)
{
    // Floor division, so that negative notes count down instead of indexing before the table.
    const std::int64_t n = note;
    const std::int64_t octave = n >= 0 ? n / 12 : (n - 11) / 12;
    const char* name = noteNames[static_cast<std::size_t>(n - octave * 12)];
    if (! withOctave)
        return String("%1").Arg(name);
    return String("%1%2").Arg(name).Arg(static_cast<long long>(octave - 2));
}

const std::map<String, int>& MidiNoteNameTable()
{
    static const std::map<String, int> table{
        {"C", 0},  {"C#", 1}, {"Db", 1}, {"D", 2},  {"D#", 3}, {"Eb", 3},  {"E", 4},   {"F", 5},  {"F#", 6},
        {"Gb", 6}, {"G", 7},  {"G#", 8}, {"Ab", 8}, {"A", 9},  {"A#", 10}, {"Bb", 10}, {"B", 11},
    };
    return table;
}

bool MidiNoteFromName(const String& text, int& note, int middleOctave)
{
    if (text.IsEmpty())
        return false;

    const char first = text[0];
    const bool isLetter = (first >= 'A' && first <= 'G') || (first >= 'a' && first <= 'g');
    if (! isLetter)
    {
        if (! IsDigit(first))
            return false;
        bool ok = false;
        const int number = text.ToInt(&ok, 10);
        if (! ok || ! IsMidiNote(number))
            return false;
        note = number;
        return true;
    }

    String key = text.Left(1).ToUpper();
    std::size_t restStart = 1;
    if (text[1] == 'b' || text[1] == '#')
    {
        key += text[1];
        restStart = 2;
    }

    const auto& table = MidiNoteNameTable();
    const auto found = table.find(key);
    if (found == table.end())
        return false;
    const int semitone = found->second;

    const String rest = text.Mid(restStart);
    if (rest.IsEmpty())
    {
        note = semitone + 60;
        return true;
    }

    if (! IsWholeNumber(rest))
        return false;
    bool ok = false;
    const std::int64_t octave = rest.ToInt64(&ok, 10);
    if (! ok || octave < -100 || octave > 100)
        return false;

    const std::int64_t result = semitone + (octave - middleOctave) * 12 + 60;
    if (! IsMidiNote(result))
        return false;
    note = static_cast<int>(result);
    return true;
}

} // namespace qel
