#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "import/LegacyBank.h"
#include "vfs/Volume.h"
#include "vfs/VolumeCreator.h"

namespace qel
{

/** Recognises legacy soundbank files ("QEL " or "TavR", version below 4). Registered third,
    after the two container formats. Any thread; no state. */
class Qel1VolumeCreator final : public VolumeCreator
{
public:
    bool CanOpen(const Path& path) override;
    std::unique_ptr<Volume> Create(const Path& path, int flags) override;
};

/** A legacy soundbank as a read-only volume named by the bank file's name ($Keys1.dat/...).

    Banks of versions 0 to 2 list their program tree; programs are read from the bank file.
    Version-3 banks hold only files, possibly split over numbered parts (Keys1.dat, Keys2.dat,
    ...), and their programs are preset files in bank-folder/"<bank> Presets"/"Presets". The first
    part's volume serves the files of every part: a later part mounted after it adds its files to
    it (and is then not mounted itself), and the first part mounted after later ones takes theirs
    in.

    Samples are found by file name alone (the folders in front of it do not count); programs are
    turned into Program elements by the legacy program conversion installed with SetConverter
    (and, for a presets file it refuses, by the program loader's legacy preset step).

    Thread safety: any thread. The file map can grow after mounting (a later part), so it is
    guarded; the program tree and the header are fixed once constructed.
*/
class Qel1Volume final : public Volume
{
public:
    /** The legacy program conversion: naming path, stream at the record, streaming flag, the
        bank's effective version, the samples folder (the volume's root) and the listener. */
    using Converter = std::function<Program*(const Path& namingPath, InputStream& stream, bool streaming,
                                             std::int32_t version, const Path& samplesFolder,
                                             ElementLoadListener* listener)>;

    /** Installs the conversion; without one, programs load as null. Start-up, message thread. */
    static void SetConverter(Converter converter);

    explicit Qel1Volume(const Path& file);

    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    Path::Info GetInfo(const Path& relative) override;
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    bool CreateDirectory(const Path& relative, int flag) override;
    bool Delete(const Path& relative, bool recursive) override;
    SampleReader* CreateSampleReader(const Path& relative) override;
    Program* LoadProgram(const Path& relative, bool streaming, ElementLoadListener* listener) override;

    /** The effective version of the bank (3 without a program tree). */
    [[nodiscard]] std::int32_t GetVersion() const noexcept { return header.version; }

    struct FileEntry
    {
        Path part;
        std::int64_t dataPosition = 0;
    };

    /** The entry of an escaped file name, or nothing. */
    [[nodiscard]] std::optional<FileEntry> FindFile(const std::string& escapedName);
    /** A copy of the file map, in name order. */
    [[nodiscard]] std::vector<std::pair<std::string, FileEntry>> ListFiles();

private:
    /** Reads the part file and adds its files to this volume's map (the last read wins). The
        first part also takes its header and program tree from it. */
    bool AddPart(const Path& partFile, bool first);
    [[nodiscard]] const LegacyProgramNode* Walk(const Path& relative) const;
    [[nodiscard]] Path PresetsPath(const Path& relative) const;

    LegacyBankHeader header;
    LegacyProgramNode programs;
    std::mutex filesLock;
    std::map<std::string, FileEntry> files;
};

} // namespace qel
