#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <memory>

namespace juce
{
class File;
}

namespace qel
{

/** Read-only user settings of one application domain: search paths ("SoundBanksFolders"),
    favourites ("Folders"), the streaming preset ("Streaming.preset") and cache size
    ("Streaming.cacheSize"). The engine never writes them; every read gives a default when the
    value is missing or unusable.

    The values live in one XML file per domain and user:
        $XDG_CONFIG_HOME/KestrovaZellZezud/<domain>.xml   ($XDG_CONFIG_HOME defaults to ~/.config)
    A "/" or "\" in the domain becomes "_" in the file name. The file, in UTF-8:

        <?xml version="1.0" encoding="UTF-8"?>
        <Preferences>
          <string key="SoundBanksFolders">&lt;SearchPaths&gt;...&lt;/SearchPaths&gt;</string>
          <integer key="Streaming.preset">2</integer>
          <real key="SomeNumber">2.5</real>
          <data key="Streaming.cacheSize">0000C842</data>
        </Preferences>

    Each child of "Preferences" is one value, named by its "key" attribute (the first one of a key
    counts). The element name is the value's kind:
    - "string": text (XML-escaped, or in a CDATA section), read by GetString;
    - "integer" and "real": a number, read by GetInt (a real only when it is a whole number);
    - "data": bytes as hexadecimal digits (white space between them allowed), read by GetFloat,
      which takes the first four bytes as a little-endian float (00 00 C8 42 is 100.0).
    A missing, unreadable or malformed file reads as if every key were absent.

    Thread safety: reads on any thread; a store never changes after construction. Each read opens
    and parses the file, so reads are for start-up and settings, not for the audio thread.
*/
class Preferences
{
public:
    using Slot = std::unique_ptr<Preferences>;

    /** Name of the folder under the user's configuration folder that holds the files. */
    static constexpr const char* folderName = "KestrovaZellZezud";

    /** Longest text or data value read, in characters or bytes; longer ones are unusable. */
    static constexpr std::size_t maxValueLength = 1000000;

    /** A store for the domain. Any thread; does no I/O. */
    explicit Preferences(const String& domain);

    [[nodiscard]] const String& GetDomain() const noexcept { return domain; }

    /** The file the store reads (it need not exist). Any thread. */
    [[nodiscard]] juce::File GetFile() const;

    /** The text of a "string" value. The default only when there is no value for the key, or the
        value is of another kind; an empty value, or one longer than 1,000,000 characters, gives
        an empty String. Any thread, does I/O. */
    [[nodiscard]] String GetString(const String& key, const String& defaultValue) const;

    /** The float in the first four bytes of a "data" value. The default for no value, a value of
        another kind, fewer than four bytes or more than 1,000,000, or digits that are not
        hexadecimal bytes. Any thread, does I/O. */
    [[nodiscard]] float GetFloat(const String& key, float defaultValue) const;

    /** An "integer" or "real" value that is exactly a signed 32-bit number (7 and 7.0 give 7).
        The default for no value, a value of another kind, a fraction or a number out of range.
        Any thread, does I/O. */
    [[nodiscard]] std::int32_t GetInt(const String& key, std::int32_t defaultValue) const;

    //==============================================================================================
    // The process-wide store, created by the plugin base before the engine exists.

    /** The slot of the process-wide store; empty until Create. The store is deleted at exit.
        Any thread. */
    [[nodiscard]] static Slot& InstanceSlot();

    /** The store in the slot, or null. Any thread once Create has run. */
    [[nodiscard]] static Preferences* Instance(Slot& slot) noexcept { return slot.get(); }
    [[nodiscard]] static Preferences* Instance() noexcept { return Instance(InstanceSlot()); }

    /** Puts a store for the domain "first.second" into an empty slot; a slot that holds a store
        keeps it. One caller (the plugin base's constructor), not guarded against two threads. */
    static void Create(Slot& slot, const String& first, const String& second);

private:
    String domain;
};

} // namespace qel
