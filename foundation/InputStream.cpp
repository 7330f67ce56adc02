#include "foundation/InputStream.h"

namespace qel
{
namespace
{
// Collects text in 256-byte pieces. Each piece is appended up to its first zero byte.
class TextCollector
{
public:
    void Add(char byte)
    {
        piece[used++] = byte;
        if (used == sizeof(piece))
            Flush();
    }

    String Finish()
    {
        Flush();
        return text;
    }

private:
    void Flush()
    {
        if (used > 0)
            text += String(piece, used, true);
        used = 0;
    }

    char piece[256];
    std::size_t used = 0;
    String text;
};
} // namespace

String InputStream::ReadLine()
{
    TextCollector line;
    char byte = 0;
    // A Read that gives nothing ends the text even when the stream does not call itself exhausted.
    while (! IsExhausted() && Read(&byte, 1) == 1)
    {
        if (byte == '\n')
            break;
        if (byte == '\r')
        {
            const std::int64_t afterReturn = GetPosition();
            char next = 0;
            if (Read(&next, 1) == 1 && next != '\n')
                SetPosition(afterReturn);
            break;
        }
        line.Add(byte);
    }
    return line.Finish();
}

String InputStream::ReadString()
{
    TextCollector text;
    char byte = 0;
    while (! IsExhausted() && Read(&byte, 1) == 1 && byte != 0)
        text.Add(byte);
    return text.Finish();
}

String InputStream::ReadEntireStreamAsString()
{
    String text;
    char piece[256];
    while (! IsExhausted())
    {
        const std::int32_t n = Read(piece, static_cast<std::int32_t>(sizeof(piece)));
        if (n <= 0)
            break;
        text += String(piece, static_cast<std::size_t>(n), true);
    }
    return text;
}

} // namespace qel
