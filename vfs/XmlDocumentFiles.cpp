/*
 * Connects tinyxml2 documents to the virtual file system, parsing from a path's input stream and
 * saving through an in-memory printer.
 */
#include "vfs/XmlDocumentFiles.h"

#include "foundation/JuceInputStream.h"
#include "foundation/XmlDocumentStreams.h"
#include "vfs/Path.h"

#include <tinyxml2.h>

#include <limits>

namespace qel
{

bool XmlLoadDocument(tinyxml2::XMLDocument& document, const Path& path)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;
    JuceInputStream adaptor(stream.release(), true);
    return XmlParseStream(document, &adaptor);
}

bool XmlSaveDocumentToPath(const tinyxml2::XMLDocument& document, const Path& path)
{
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    const int size = printer.CStrSize() - 1; // without the terminating zero byte
    if (size < 0)
        return false;

    {
        // The enclosing block destroys this stream before the file is reopened below; with it
        // still open, the length check could miss bytes not yet written out.
        auto stream = path.CreateOutputStream(0);
        if (stream == nullptr || ! stream->Write(printer.CStr(), size))
            return false;
        stream->Flush();
    }

    auto written = path.CreateInputStream();
    return written != nullptr && written->GetTotalLength() == size;
}

} // namespace qel
