#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** The toolkit's settings file reader loops without end on some damaged text: a settings file
    that is not well-formed XML (or larger than any the program writes) is renamed with the suffix
    ".damaged", so the program starts with fresh settings and the old file is kept for a look.
    True when the file was put aside. Message thread, before the settings are opened. */
bool PutAsideDamagedSettingsFile(const juce::File& file);

} // namespace qel
