#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** Where the maker's web service lives and the credentials it expects. The values come from a
    configuration file, never from the source, and are never written to a log.

    The file holds "key = value" lines with the keys "host", "user" and "password"; "#" starts a
    comment line; unknown keys are ignored. */
struct WebServiceConfig
{
    juce::String host;
    juce::String userName;
    juce::String password;

    /** All three values present: only then does the client send anything. */
    [[nodiscard]] bool IsComplete() const noexcept;

    [[nodiscard]] static WebServiceConfig Parse(const juce::String& text);
    /** The file's bytes: anything that is not UTF-8 text of at most 64 KB gives an incomplete
        configuration. */
    [[nodiscard]] static WebServiceConfig ParseBytes(const void* bytes, std::size_t size);
    /** A missing or unreadable file gives an incomplete configuration. */
    [[nodiscard]] static WebServiceConfig Read(const juce::File& file);
    /** "webservice.conf" in the user's application-data folder of the app. */
    [[nodiscard]] static juce::File DefaultFile();
};

} // namespace qel
