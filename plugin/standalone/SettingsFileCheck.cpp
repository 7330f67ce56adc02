#include "plugin/standalone/SettingsFileCheck.h"

#include "foundation/ToolkitXml.h"
#include "plugin/standalone/StandaloneTrace.h"

namespace qel
{

namespace settings_file_check
{
constexpr juce::int64 largestSettingsFile = 16 * 1024 * 1024;
// Names tried for a copy, and for the file of a run on defaults: past these the file stays.
constexpr int freeNamesTried = 1000;

// The first of "<name><mark>", "<name><mark>-2", ... that nothing (no file, no folder) holds.
juce::File FreeSiblingOf(const juce::File& file, const juce::String& mark)
{
    for (int n = 1; n <= freeNamesTried; ++n)
    {
        const juce::File sibling = file.getSiblingFile(file.getFileName() + mark + (n > 1 ? "-" + juce::String(n) : ""));
        if (! sibling.exists())
            return sibling;
    }
    return {};
}

bool IsDamaged(const juce::File& file)
{
    juce::MemoryBlock data;
    const bool readable = file.getSize() <= largestSettingsFile && file.loadFileAsData(data);
    std::string why;
    if (readable && ParseXmlForToolkit(static_cast<const char*>(data.getData()), data.getSize(), &why) != nullptr)
        return false;
    if (! why.empty())
        StandaloneTrace("Settings file refused: " + juce::String(why));
    return true;
}

} // namespace settings_file_check

SettingsFileState PutAsideDamagedSettingsFile(const juce::File& file)
{
    if (! file.existsAsFile() || ! settings_file_check::IsDamaged(file))
        return SettingsFileState::Whole;
    // The toolkit's move removes its target first: only a name nothing holds is moved to.
    const juce::File aside = settings_file_check::FreeSiblingOf(file, ".damaged");
    if (aside == juce::File() || ! file.moveFileTo(aside))
    {
        StandaloneTrace("Settings file damaged, could not be put aside: " + file.getFullPathName());
        return SettingsFileState::Damaged;
    }
    StandaloneTrace("Settings file damaged, put aside: " + aside.getFullPathName());
    return SettingsFileState::PutAside;
}

juce::PropertiesFile::Options CheckedSettingsOptions(juce::PropertiesFile::Options options)
{
    const juce::File file = options.getDefaultFile();
    if (PutAsideDamagedSettingsFile(file) != SettingsFileState::Damaged)
        return options;

    // The toolkit names the file "<application>.<suffix>": the suffix of a free name names it.
    const juce::File unused = settings_file_check::FreeSiblingOf(file, ".defaults");
    const juce::String name = unused != juce::File() ? unused.getFileName()
                                                     : file.getFileName() + ".defaults-" + juce::Uuid().toString();
    options.filenameSuffix = name.fromFirstOccurrenceOf(options.applicationName + ".", false, false);
    options.doNotSave = true;
    StandaloneTrace("Settings start on defaults, not saved: " + options.getDefaultFile().getFullPathName());
    return options;
}

} // namespace qel
