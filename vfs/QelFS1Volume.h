#pragma once

#include "vfs/ContainerCipherSettings.h"
#include "vfs/ContainerManifest.h"
#include "vfs/Volume.h"

#include <memory>

namespace qel
{

namespace fs1
{
class FileSystem;
}

/** A version-1 soundbank container ("QelFS"), mounted as "$" + its file name.

    Opened read-only when programs and documents name it, writable (when its file is) when the
    user's favourites open it as a disk image. Writing through it replaces a file (flags 0, the
    file is emptied first) or continues after its content (Volume::KeepExistingContent).

    Ciphers: the container "Folkora.qfs" is a legacy bank enciphered with Blowfish under
    ContainerCipherSettings::legacyBankPassPhrase and is shown as "Folkora loops"; any other
    container takes the content cipher registered for its file name in ContainerCipherSettings,
    set after its manifest (always stored in clear) was read.

    Thread safety: any thread; the file system locks. Streams keep the file system alive. */
class QelFS1Volume final : public Volume
{
public:
    /** flags bit 0: read-only. Check IsValid. */
    QelFS1Volume(const Path& path, int flags, const ContainerCipherSettings& settings = ContainerCipherSettings::Get());
    /** Writes the bitmaps, node table and header back when writable (the last stream may do it
        later). */
    ~QelFS1Volume() override;

    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    Path::Info GetInfo(const Path& relative) override;
    String GetMetadata(const String& section, const String& key, const String& defaultValue) override;
    std::int64_t GetFileSize() override;
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    bool CreateDirectory(const Path& relative, int recursive) override;
    bool Delete(const Path& relative, bool recursive) override;

    [[nodiscard]] const ContainerManifest& GetManifest() const noexcept { return manifest; }

    /** The name of the legacy Blowfish bank. */
    static constexpr const char* legacyBankName = "Folkora.qfs";

private:
    bool DeleteBelow(const std::string& relative, int depth);

    std::shared_ptr<fs1::FileSystem> fileSystem;
    ContainerManifest manifest;
    std::uint64_t partSize = 0;
};

} // namespace qel
