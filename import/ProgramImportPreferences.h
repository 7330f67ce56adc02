#pragma once

namespace qel
{

class Preferences;

/** Preference key of the switch that lets program loading import SFZ and EXS instruments: an
    "integer" value, 1 for on. Missing or any other value leaves foreign import off. */
inline constexpr const char* foreignProgramImportKey = "ForeignProgramImport";

/** Sets ForeignProgramImportEnabled from the store's switch and gives the foreign importers the
    user's sound-bank folders ("SoundBanksFolders") as the folders absolute sample paths may name.
    A null store switches foreign import off and clears the folders. Start-up or after a settings
    change, message thread; reads the store (I/O). */
void ApplyProgramImportPreferences(const Preferences* preferences);

} // namespace qel
