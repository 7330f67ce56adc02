#include "plugin/standalone/SettingsFileCheck.h"

#include "foundation/ToolkitXml.h"
#include "plugin/standalone/StandaloneTrace.h"

namespace qel
{

namespace
{
constexpr juce::int64 largestSettingsFile = 16 * 1024 * 1024;
}

bool PutAsideDamagedSettingsFile(const juce::File& file)
{
    if (! file.existsAsFile())
        return false;
    juce::MemoryBlock data;
    const bool readable = file.getSize() <= largestSettingsFile && file.loadFileAsData(data);
    if (readable && ParseXmlForToolkit(static_cast<const char*>(data.getData()), data.getSize()) != nullptr)
        return false;
    const juce::File aside = file.getSiblingFile(file.getFileName() + ".damaged");
    if (! file.moveFileTo(aside))
        return false;
    StandaloneTrace("Settings file damaged, put aside: " + aside.getFullPathName());
    return true;
}

} // namespace qel
