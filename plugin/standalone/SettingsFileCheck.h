#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qel
{

/** What PutAsideDamagedSettingsFile found. */
enum class SettingsFileState
{
    Whole,    ///< well-formed XML within bounds, or no file: the toolkit may open it
    PutAside, ///< damaged and renamed: the settings start on defaults
    Damaged,  ///< damaged and still in place: it could not be renamed
};

/** The toolkit's settings file reader loops without end on some damaged text: a settings file
    that is not well-formed XML (or larger than any the program writes, or past the bounds of
    text from outside) is renamed to the first free name of "<name>.damaged", "<name>.damaged-2",
    ..., so the program starts with fresh settings and every damaged copy is kept for a look.
    Message thread, before the settings are opened. */
SettingsFileState PutAsideDamagedSettingsFile(const juce::File& file);

/** The options to open the settings with, after their file is checked: the same options, or,
    when the damaged file could not be put aside, options naming a file beside it that does not
    exist and is never saved, so the program starts on defaults and the toolkit never reads the
    damaged file. Message thread, before the settings are opened. */
juce::PropertiesFile::Options CheckedSettingsOptions(juce::PropertiesFile::Options options);

} // namespace qel
