#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/SignalN.h"

namespace qel
{

/** The piano app's 29 settings: a key and a default per id, the values as text in a property set,
    kept in an XML settings file ("SettingsKestrovaZell" with one "VALUE" per key, attributes
    "name" and "val") that is rewritten after every change.

    Reads are checked: a text that is no finite number (or has an exponent of more than three
    digits) reads as the default, and every value is held within its setting's range (polyphony
    at most 100, pedal noise at most 12, keyboard zoom 0.01 to 16, anything else within
    +-1,000,000), so it converts to int or float safely. A load keeps names and values of at most
    256 bytes, and of the names the table does not know only the first 32.

    Every id has a value from the moment the settings are loaded (missing keys take their
    defaults then), so reads never touch the file. Writes go through one serialised writer that
    writes a temporary file beside the settings file and renames it over it, so a file never holds
    the bytes of two saves. The MIDI channel switches are mirrored in a 16-bit atomic mask that the
    audio thread reads without lock or I/O.

    Thread safety: the values are guarded by the property set's lock; any thread may read. Writes,
    loads and default changes run on the message thread (writes from other threads are safe, and
    serialised). valueChanged has no lock: connect and emit on the message thread. Only
    ReceivesChannel may be called on the audio thread.
*/
class OptionValues
{
public:
    enum OptionValuesId : int
    {
        VolumeMetronome = 0,
        Keyboard1Zoom = 1,
        Keyboard2Zoom = 2,
        Keyboard1PosX = 3,
        Keyboard2PosX = 4,
        SyncTimeToHost = 5,
        GlobalTuning = 6,
        DuplicatePitchKeyboard = 7,
        AudioBackground = 8,
        ReceiveMidiChannel1 = 9, // up to ReceiveMidiChannel1 + 15 for channel 16
        Rate = 25,
        AutoloadSession = 26,
        Polyphony = 27,
        PedalNoise = 28,
    };

    static constexpr int numIds = 29;
    static constexpr int numChannels = 16;

    /** "Polyphony" and "Pedal Noise" hold these until the script's own value was taken. A value
        counts as unset below the range of its setting (polyphony below 20, pedal noise below -24):
        test with IsPolyphonyUnset and IsPedalNoiseUnset, never against the constant. */
    static constexpr double polyphonyUnset = -1.0;
    static constexpr double pedalNoiseUnset = -999.0;
    [[nodiscard]] static bool IsPolyphonyUnset(double value) noexcept { return value < 20.0; }
    [[nodiscard]] static bool IsPedalNoiseUnset(double value) noexcept { return value < -24.0; }

    /** Root element name of the settings XML. */
    static constexpr const char* rootName = "SettingsKestrovaZell";

    /** Reads the settings file, or creates it with every default when it does not exist. */
    explicit OptionValues(juce::File settingsFile);

    OptionValues(const OptionValues&) = delete;
    OptionValues& operator=(const OptionValues&) = delete;

    /** Loads the values from the file again; a file that does not parse leaves the working
        values; missing keys take their defaults and the file is rewritten. */
    void refresh();
    void loadFromFile();
    /** Writes the current values (temporary file, then rename). False when it could not. */
    bool saveToFile();
    /** Ids 0 to 28 take their defaults in memory. */
    void setDefaultValues();

    [[nodiscard]] juce::String getNameForId(int id) const;
    [[nodiscard]] double getDefaultValueForId(int id) const;
    /** Changes the default in memory only (used by later resets); ignored for unknown ids and for
        values that are not finite. */
    void setDefaultValueFor(int id, const juce::var& value);

    /** Stores the value, rewrites the file, then (with notify) emits valueChanged on this thread.
        Unknown ids are ignored. */
    void setValueFor(int id, const juce::var& value, bool notify);

    [[nodiscard]] double getDoubleValueFor(int id) const;
    /** The leading integer of the stored text ("440.0" gives 440, "0.8" gives 0). */
    [[nodiscard]] int getIntValueFor(int id) const;
    [[nodiscard]] bool getBoolValueFor(int id) const;

    /** Appends the settings XML (declaration "UTF-8", lines wrapped at 60) to bytes. */
    bool getSettingsData(std::vector<char>& bytes) const;
    /** Replaces the values with those of the XML in bytes (up to the first zero byte); missing
        keys take their defaults. Bytes that do not parse as XML leave the values as they were.
        The file is written with the next change. Always true. */
    bool setSettingsData(const std::vector<char>& bytes);

    /** Whether events of the 0-based channel are received. Audio thread: one atomic load. */
    [[nodiscard]] bool ReceivesChannel(int channel) const noexcept
    {
        return channel >= 0 && channel < numChannels &&
               (channelMask.load(std::memory_order_relaxed) & (1u << static_cast<unsigned>(channel))) != 0;
    }

    [[nodiscard]] const juce::File& GetFile() const noexcept { return file; }

    SignalN<dummy_mutex, OptionValuesId, juce::var> valueChanged;

private:
    // Every value reads back within this limit, so that it converts to int or float safely.
    static constexpr double valueLimit = 1.0e6;

    struct Row
    {
        juce::String key;
        double defaultValue = 0.0;
        double minimum = -valueLimit;
        double maximum = valueLimit;
    };

    [[nodiscard]] const Row* FindRow(int id) const;
    [[nodiscard]] bool IsTableKey(const juce::String& key) const;
    // The stored text, or the default's when the key has none.
    [[nodiscard]] juce::String StoredText(const Row& row) const;
    // Gives every id without a value its default; true when one was missing.
    bool FillMissingDefaults();
    void UpdateChannelMask();

    juce::File file;
    std::map<int, Row> table; // message thread
    juce::PropertySet values { false };
    std::atomic<std::uint16_t> channelMask { 0xFFFF };
    bool defaultsFilled = false; // a load gave a key its default; refresh then writes the file
    std::mutex writerLock; // one save at a time, in the order the values were taken
};

} // namespace qel
