/*
 * Copies stored preferences into two process-wide import settings, and each call replaces both of
 * them.
 */
#include "import/ProgramImportPreferences.h"

#include "engine/element/SoundBankFolders.h"
#include "foundation/Preferences.h"
#include "import/ProgramImport.h"
#include "import/SfzImport.h"
#include "vfs/SearchPaths.h"

#include <vector>

namespace qel
{

void ApplyProgramImportPreferences(const Preferences* preferences)
{
    if (preferences == nullptr)
    {
        ForeignProgramImportEnabled = false;
        SetSfzSampleFolders({});
        return;
    }
    std::vector<Path> folders;
    for (const SearchPath& entry : ParseSearchPaths(preferences->GetString(SoundBankFolders::preferenceKey, String(""))))
        folders.emplace_back(entry.path);
    // The setter swaps the whole list under its lock, so a reader gets the old folders or the new
    // ones, never a half-filled list.
    SetSfzSampleFolders(std::move(folders));
    ForeignProgramImportEnabled = preferences->GetInt(foreignProgramImportKey, 0) == 1;
}

} // namespace qel
