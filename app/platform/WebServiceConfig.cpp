#include "app/platform/WebServiceConfig.h"

namespace qel
{

bool WebServiceConfig::IsComplete() const noexcept
{
    return host.isNotEmpty() && userName.isNotEmpty() && password.isNotEmpty();
}

WebServiceConfig WebServiceConfig::Parse(const juce::String& text)
{
    WebServiceConfig config;
    for (const auto& rawLine : juce::StringArray::fromLines(text))
    {
        const juce::String line = rawLine.trim();
        if (line.isEmpty() || line.startsWithChar('#') || ! line.containsChar('='))
            continue;
        const juce::String key = line.upToFirstOccurrenceOf("=", false, false).trim().toLowerCase();
        const juce::String value = line.fromFirstOccurrenceOf("=", false, false).trim();
        if (key == "host")
            config.host = value;
        else if (key == "user")
            config.userName = value;
        else if (key == "password")
            config.password = value;
    }
    return config;
}

WebServiceConfig WebServiceConfig::Read(const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    return Parse(file.loadFileAsString());
}

juce::File WebServiceConfig::DefaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Kestrova Zell Zezud")
        .getChildFile("webservice.conf");
}

} // namespace qel
