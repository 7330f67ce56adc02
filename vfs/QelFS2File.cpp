#include "vfs/QelFS2File.h"

#include "vfs/QelFS2CryptedInputStream.h"
#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2InputStream.h"

namespace qel::fs2
{

File::File(FileSystem& fileSystem) noexcept : INode(fileSystem, TypeId::file, fileKind) {}

void File::Write(juce::OutputStream& stream)
{
    INode::Write(stream);
    stream.writeInt64(size);
    stream.writeInt64(dataOffset);
    stream.writeByte(static_cast<char>(cipherMode));
}

void File::Read(juce::InputStream& stream)
{
    INode::Read(stream);
    size = stream.readInt64();
    dataOffset = stream.readInt64();
    cipherMode = static_cast<std::int8_t>(stream.readByte());
}

std::int64_t File::GetStoredLength() const noexcept
{
    if (cipherMode == 0 || size <= 0)
        return size;
    const std::int64_t chunks = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
    return chunks * chunkSize;
}

std::unique_ptr<juce::InputStream> File::CreateInputStream() const
{
    auto& fileSystem = GetFileSystem();
    if (cipherMode == 0)
        return std::make_unique<InputStream>(fileSystem, dataOffset, size);

    const Crypter* cipher = cipherMode == 1 ? fileSystem.GetNameCrypter() : fileSystem.GetContentCrypter();
    if (cipher == nullptr)
        return nullptr;
    auto inner = std::make_unique<InputStream>(fileSystem, dataOffset, GetStoredLength());
    return std::make_unique<CryptedInputStream>(std::move(inner), size, *cipher, dataOffset,
                                                fileSystem.GetVersion());
}

} // namespace qel::fs2
