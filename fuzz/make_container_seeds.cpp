// Writes the container fuzz targets' seeds through the containers' own writers (run by
// fuzz/corpus/make-seeds): version-2 containers packed with plain and enciphered names, the older
// format version, files under the content cipher the fuzzer registers ("fuzz"), and small tree
// nodes; version-1 containers, whole and without the header the fuzzer puts in front.
// Usage: make_container_seeds FOLDER2 FOLDER1   (the corpora of fuzz_container and fuzz_container_v1)

#include "tests/vfs/QelFS1Fixture.h"
#include "vfs/ContainerManifest.h"
#include "vfs/Path.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/QelFS2Builder.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{

std::string Filler(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 7) & 0xFF);
    return bytes;
}

std::string Manifest()
{
    return qel::ContainerManifest::BuildFile("<Manifest><Main><ContentVersion>2</ContentVersion></Main>"
                                             "<Sounds><Samples>Samples</Samples><Instruments>Programs</Instruments>"
                                             "</Sounds></Manifest>");
}

/** The seeds' file tree: a manifest, a sample folder with a nested one, programs, an empty file
    and one a little over a 512-byte chunk. */
std::map<std::string, std::string> Files()
{
    return { { qel::ContainerManifest::fileName, Manifest() },
             { "Samples/piano.wav", Filler(600, 1) },
             { "Samples/release/rel.wav", Filler(40, 2) },
             { "Programs/Zezud.prog", "<Program Name=\"Zezud\"/>" },
             { "Programs/Grand \xC3\x9C.prog", "unicode name" },
             { "empty.bin", "" },
             { "a", "x" },
             { "b", "y" },
             { "c", "z" } };
}

bool Save(const juce::File& file, const std::string& bytes)
{
    if (file.replaceWithData(bytes.data(), bytes.size()))
        return true;
    std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
    return false;
}

std::string Load(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

bool Pack(const juce::File& tree, const juce::File& scratch, const juce::File& seed,
          const qel::fs2::Builder::Options& options)
{
    // The header takes the container's name from its file name: "fuzz", the fuzzer's cipher entry.
    const juce::File container = scratch.getChildFile("fuzz.qfs2");
    std::string error;
    if (! qel::fs2::Builder::Build(tree, container, options, error))
    {
        std::fprintf(stderr, "%s: %s\n", seed.getFileName().toRawUTF8(), error.c_str());
        return false;
    }
    return Save(seed, Load(container));
}

bool WriteVersion2(const juce::File& scratch, const juce::File& folder)
{
    const juce::File tree = scratch.getChildFile("tree");
    for (const auto& [relative, content] : Files())
    {
        const juce::File file = tree.getChildFile(relative);
        if (! file.getParentDirectory().createDirectory() || ! Save(file, content))
            return false;
    }
    qel::fs2::Builder::Options plain;
    plain.namesEnciphered = false;
    qel::fs2::Builder::Options enciphered;
    enciphered.cipherMode = 1;
    enciphered.nodeCapacity = 2;
    qel::fs2::Builder::Options older;
    older.version = 2;
    older.namesEnciphered = false;
    qel::fs2::Builder::Options content;
    content.cipherMode = 2;
    content.contentCipherName = "light";
    content.contentKey = "fuzz key";
    content.namesEnciphered = false;
    return Pack(tree, scratch, folder.getChildFile("plain-names.qfs2"), plain)
           && Pack(tree, scratch, folder.getChildFile("enciphered-small-nodes.qfs2"), enciphered)
           && Pack(tree, scratch, folder.getChildFile("version2.qfs2"), older)
           && Pack(tree, scratch, folder.getChildFile("content-cipher.qfs2"), content);
}

bool WriteVersion1(const juce::File& scratch, const juce::File& folder)
{
    const juce::File container = scratch.getChildFile("bank.qfs");
    if (! Save(container, fs1test::EmptyContainer()))
        return false;
    const qel::Path path(qel::String(container.getFullPathName().toRawUTF8()));
    auto write = [](qel::Volume& volume, const std::string& relative, const std::string& text) {
        auto stream = volume.CreateOutputStream(qel::Path(qel::String(relative.c_str())), 0);
        return stream != nullptr && (text.empty() || stream->Write(text.data(), static_cast<int>(text.size())));
    };
    {
        // The manifest first: the volume reads it when it opens.
        qel::QelFS1Volume volume(path, 0);
        if (! volume.IsValid() || ! write(volume, qel::ContainerManifest::fileName, Manifest()))
            return false;
    }
    {
        qel::QelFS1Volume volume(path, 0);
        if (! volume.IsValid() || ! volume.CreateDirectory("Samples/release", 1)
            || ! volume.CreateDirectory("Instruments", 1))
            return false;
        // Sizes that reach an index block at the 512-byte block size (14 direct blocks).
        if (! write(volume, "Samples/piano.wav", Filler(15 * 512 + 3, 1)) || ! write(volume, "Samples/release/rel.wav", Filler(40, 2))
            || ! write(volume, "Instruments/Zezud.prog", "<Program Name=\"Zezud\"/>") || ! write(volume, "empty.bin", ""))
            return false;
    }
    const std::string bytes = Load(container);
    // Zero first: the whole file. One first: the file after its 512-byte header, which the fuzzer
    // puts back (the same geometry, without the header's text).
    return Save(folder.getChildFile("whole.qfs"), std::string(1, '\0') + bytes)
           && Save(folder.getChildFile("behind-header.qfs"), std::string(1, '\1') + bytes.substr(512))
           && Save(folder.getChildFile("empty-behind-header.qfs"), std::string(1, '\1') + fs1test::EmptyContainer().substr(512));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_container_seeds FOLDER2 FOLDER1\n");
        return 2;
    }
    qel::VFSHolder::GetInstance().MountNativeRoot();
    const juce::File folder2 = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File folder1 = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    const juce::File scratch = juce::File::createTempFile("container-seeds");
    bool ok = scratch.createDirectory() && folder2.createDirectory() && folder1.createDirectory();
    ok = ok && WriteVersion2(scratch, folder2) && WriteVersion1(scratch, folder1);
    scratch.deleteRecursively();
    return ok ? 0 : 1;
}
