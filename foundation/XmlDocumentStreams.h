#pragma once

#include <tinyxml2.h>

namespace juce
{
class InputStream;
class OutputStream;
} // namespace juce

namespace qel
{

/** Reads the whole stream (its total length) and parses it into document as text from outside
    (ParseOutsideXml: its bounds hold).

    False when there is no stream, its length is 0 or unknown (negative), or fewer bytes than the
    length could be read; the document is then unchanged. Otherwise true whether or not the text
    parsed: the caller tests document.Error().

    Thread safety: one thread at a time for the stream and the document; does I/O.
*/
bool XmlParseStream(tinyxml2::XMLDocument& document, juce::InputStream* stream);

/** Writes the document in tinyxml2's indented form, without a terminating zero byte, and flushes.

    False when there is no stream or the write fails (a full disk), so a failed save is never
    reported as saved.

    Thread safety: one thread at a time for the stream and the document; does I/O.
*/
bool XmlSaveDocument(const tinyxml2::XMLDocument& document, juce::OutputStream* stream);

} // namespace qel
