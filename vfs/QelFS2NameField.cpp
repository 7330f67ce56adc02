/*
 * Converts a name to and from its fixed-size field, with optional enciphering. Both directions
 * decide on the cipher by the same test and take the position from the stream's offset. The field
 * must therefore be read at the offset it was written at, or a version 3 name deciphers to
 * something else.
 */
#include "vfs/QelFS2NameField.h"

#include "vfs/Crypter.h"
#include "vfs/QelFS2FileSystem.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qel::fs2
{

std::string NameField::Read(FileSystem& fileSystem, juce::InputStream& stream)
{
    std::array<char, size> field {};
    // Taken before the read, which moves the stream past the field.
    const auto fieldOffset = stream.getPosition();
    const int got = stream.read(field.data(), size);
    // A short or failed read leaves zeros in the rest; max keeps a negative result from moving the
    // start before the field.
    if (got < size)
        std::fill(field.begin() + std::max(got, 0), field.end(), '\0');

    const Crypter* cipher = fileSystem.GetNameCrypter();
    if (fileSystem.AreNamesEnciphered() && cipher != nullptr)
    {
        const std::uint64_t position = fileSystem.GetVersion() >= 3 ? static_cast<std::uint64_t>(fieldOffset) : 0;
        cipher->Decrypt(field.data(), field.data(), size / 8, position);
    }

    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void NameField::Write(FileSystem& fileSystem, juce::OutputStream& stream, const std::string& name)
{
    std::array<char, size> field {};
    const Crypter* cipher = fileSystem.GetNameCrypter();
    const bool encipher = fileSystem.AreNamesEnciphered() && cipher != nullptr;

    // A 300-byte name keeps 255 bytes when enciphered and 256 when plain. In the plain case no
    // room is left, so neither a 0 byte nor filler is written.
    const std::size_t count = std::min<std::size_t>(name.size(), encipher ? size - 1 : size);
    std::memcpy(field.data(), name.data(), count);
    if (count < static_cast<std::size_t>(size))
    {
        field[count] = '\0';
        for (std::size_t i = count + 1; i < static_cast<std::size_t>(size); ++i)
            field[i] = static_cast<char>(fileSystem.NextFiller() & 0xFF);
    }

    if (encipher)
    {
        // Must be asked before the write below, so that it names the field's first byte.
        const auto fieldOffset = stream.getPosition();
        const std::uint64_t position = fileSystem.GetVersion() >= 3 ? static_cast<std::uint64_t>(fieldOffset) : 0;
        cipher->Encrypt(field.data(), field.data(), size / 8, position);
    }
    stream.write(field.data(), size);
}

} // namespace qel::fs2
