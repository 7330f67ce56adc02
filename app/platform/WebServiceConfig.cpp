/*
 * Reads the web service's host and credentials from a small text file. Read loads the bytes,
 * ParseBytes checks their size and encoding, and Parse picks out the known keys. Failures yield an
 * empty configuration instead of an error, which IsComplete then reports as unusable.
 */
#include "app/platform/WebServiceConfig.h"

namespace qel
{

// A key that is present with nothing after the "=" counts as missing.
bool WebServiceConfig::IsComplete() const noexcept
{
    return host.isNotEmpty() && userName.isNotEmpty() && password.isNotEmpty();
}

WebServiceConfig WebServiceConfig::Parse(const juce::String& text)
{
    WebServiceConfig config;
    // When a key is repeated, the last line wins.
    for (const auto& rawLine : juce::StringArray::fromLines(text))
    {
        const juce::String line = rawLine.trim();
        if (line.isEmpty() || line.startsWithChar('#') || ! line.containsChar('='))
            continue;
        const juce::String key = line.upToFirstOccurrenceOf("=", false, false).trim().toLowerCase();
        // Only the first "=" separates, so "password = a=b" gives "a=b". A "#" inside a value is
        // kept; spaces around the value are not.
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

WebServiceConfig WebServiceConfig::ParseBytes(const void* bytes, std::size_t size)
{
    // Exactly 65536 bytes are still accepted. The limit also keeps the casts to int below exact.
    constexpr std::size_t maxSize = 64 * 1024;
    if (bytes == nullptr || size == 0 || size > maxSize)
        return {};
    // The toolkit's strings assume valid UTF-8: checked before one is made of outside bytes.
    const auto* text = static_cast<const char*>(bytes);
    if (! juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};
    return Parse(juce::String::fromUTF8(text, static_cast<int>(size)));
}

WebServiceConfig WebServiceConfig::Read(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData(bytes))
        return {};
    return ParseBytes(bytes.getData(), bytes.getSize());
}

juce::File WebServiceConfig::DefaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Kestrova Zell Zezud")
        .getChildFile("webservice.conf");
}

} // namespace qel
