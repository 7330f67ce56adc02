#include "foundation/XmlDocumentStreams.h"

#include "foundation/OutsideXml.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qel
{

bool XmlParseStream(tinyxml2::XMLDocument& document, juce::InputStream* stream)
{
    if (stream == nullptr)
        return false;
    const juce::int64 length = stream->getTotalLength();
    if (length <= 0)
        return false;

    // The buffer grows as bytes arrive, so a stream that claims a huge length cannot make this
    // allocate more than it delivers.
    constexpr juce::int64 pieceSize = 1 << 16;
    std::string text;
    while (static_cast<juce::int64>(text.size()) < length)
    {
        const auto wanted = static_cast<int>(std::min(pieceSize, length - static_cast<juce::int64>(text.size())));
        const std::size_t used = text.size();
        text.resize(used + static_cast<std::size_t>(wanted));
        const int got = stream->read(text.data() + used, wanted);
        if (got <= 0)
            return false;
        text.resize(used + static_cast<std::size_t>(std::min(got, wanted)));
    }

    (void) ParseOutsideXml(document, text.data(), text.size());
    return true;
}

bool XmlSaveDocument(const tinyxml2::XMLDocument& document, juce::OutputStream* stream)
{
    if (stream == nullptr)
        return false;

    tinyxml2::XMLPrinter printer; // indented, not compact
    document.Print(&printer);
    const std::size_t size = static_cast<std::size_t>(std::max(printer.CStrSize() - 1, 0));
    bool written = stream->write(printer.CStr(), size);

    // A buffered file stream may only find the disk full when it flushes.
    stream->flush();
    if (auto* file = dynamic_cast<juce::FileOutputStream*>(stream))
        written = written && file->getStatus().wasOk();
    return written;
}

} // namespace qel
