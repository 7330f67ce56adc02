/*
 * Supplies what the file system tests share: conversions of paths and streams to plain strings, a
 * disk folder that cleans up after itself, a volume held in memory, and a fixture that resets the
 * registry around a test. A test usually builds a volume, hands it to the registry through the
 * fixture and keeps a raw pointer to it. It then works through the registry or through paths, and
 * uses that pointer to check which relative paths reached the volume. The registry is shared
 * static state, so tests that touch it rely on the fixture's reset.
 */
#pragma once

#include "foundation/DefaultInputStream.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"
#include "vfs/VolumeCreator.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vfstest
{

inline qel::Path PathOf(const juce::File& file)
{
    return qel::Path(qel::String(file.getFullPathName()));
}

inline std::string ReadAll(qel::InputStream& stream)
{
    return stream.ReadEntireStreamAsString().ToStdString();
}

inline std::string ReadFile(const qel::Path& path)
{
    auto stream = path.CreateInputStream();
    // The marker text keeps a failed open apart from an empty file, which reads as "".
    return stream ? ReadAll(*stream) : std::string("<no stream>");
}

inline std::vector<std::string> Texts(const std::vector<qel::Path>& paths)
{
    std::vector<std::string> texts;
    for (const auto& path : paths)
        texts.push_back(path.GetString().ToStdString());
    return texts;
}

/** A folder with a unique name under the system's temporary folder, deleted with the object.
    The names are never reused, so archive readers kept per path never see a later folder. */
class TempFolder
{
public:
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("qel_vfs_test_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    // A copy would delete the same folder a second time, or while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const juce::File& File() const { return folder; }
    [[nodiscard]] juce::File Child(const char* relative) const { return folder.getChildFile(relative); }

    /** Writes a file (with its parent folders) below the folder. */
    juce::File Write(const char* relative, const std::string& content) const
    {
        const auto file = Child(relative);
        // The data can only be written into an existing folder: Write("a/b.txt", ...) needs "a"
        // first.
        file.getParentDirectory().createDirectory();
        if (content.empty())
            file.create(); // replaceWithData deletes the file for no bytes
        else
            file.replaceWithData(content.data(), content.size());
        return file;
    }

private:
    juce::File folder;
};

/** An in-memory volume: files by relative path, folders implied by the file names. It records
    every relative part it receives. */
class MemoryVolume : public qel::Volume
{
public:
    explicit MemoryVolume(const char* volumeName, Kind volumeKind = Kind::Container,
                          const qel::Path& volumeLocation = qel::Path(), bool isValid = true,
                          const char* error = "")
        : Volume(volumeName, volumeLocation, volumeKind)
    {
        // These members are inherited, so they are assigned here and cannot stand in the
        // initializer list.
        readable = true;
        writable = true;
        valid = isValid;
        errorText = error;
    }

    void GetChildren(const qel::Path& relative, std::vector<qel::Path>& children) override
    {
        seen.push_back(relative);
        // The added slash keeps folder "a" from matching "ab/x"; the root's empty prefix matches
        // every file.
        std::string prefix = relative.GetString().ToStdString();
        if (!prefix.empty())
            prefix += '/';
        std::vector<std::string> names;
        for (const auto& [file, content] : files)
            if (file.rfind(prefix, 0) == 0)
            {
                // Cuts out the part up to the next slash. Without one, find gives npos and substr
                // stops at the end of the text: for folder "a", "a/b/c" gives "b" and "a/d" gives
                // "d".
                const std::string name = file.substr(prefix.size(), file.find('/', prefix.size()) - prefix.size());
                // The map is sorted, so files below one subfolder are neighbours and comparing
                // with the last name is enough to list that subfolder once.
                if (names.empty() || names.back() != name)
                    names.push_back(name);
            }
        for (const auto& name : names)
            children.push_back(GetRootPath() / relative / qel::Path(name.c_str()));
    }

    qel::Path::Info GetInfo(const qel::Path& relative) override
    {
        seen.push_back(relative);
        const std::string text = relative.GetString().ToStdString();
        if (files.count(text) != 0)
            return { true, false, true, true };
        // A folder exists only through a file below it, so even the root is reported as missing
        // while the map is empty.
        for (const auto& [file, content] : files)
            if (text.empty() || file.rfind(text + "/", 0) == 0)
                return { true, true, false, true };
        return {};
    }

    std::unique_ptr<qel::InputStream> CreateInputStream(const qel::Path& relative) override
    {
        seen.push_back(relative);
        const auto found = files.find(relative.GetString().ToStdString());
        if (found == files.end())
            return nullptr;
        // The memory stream keeps its own copy of the bytes, so a later change to the map does not
        // disturb an open stream.
        return std::make_unique<qel::DefaultInputStream>(
            new juce::MemoryInputStream(found->second.data(), found->second.size(), true), true);
    }

    std::unique_ptr<qel::OutputStream> CreateOutputStream(const qel::Path& relative, int) override
    {
        seen.push_back(relative);
        // Writing is only recorded: the caller gets no stream, although the volume is marked
        // writable.
        return nullptr;
    }

    bool CreateDirectory(const qel::Path& relative, int) override
    {
        seen.push_back(relative);
        return true;
    }

    bool Delete(const qel::Path& relative, bool) override
    {
        seen.push_back(relative);
        // Reports success but leaves the map as it was, so a deleted file can still be read.
        return true;
    }

    std::map<std::string, std::string> files;
    // In order of the calls, including lookups that found nothing.
    std::vector<qel::Path> seen;
};

/** Every test of the file system starts and ends with an empty registry. */
class RegistryTest : public ::testing::Test
{
protected:
    // A derived fixture with its own SetUp must call this one before it mounts anything.
    void SetUp() override { qel::VFSHolder::DeleteInstance(); }
    void TearDown() override { qel::VFSHolder::DeleteInstance(); }

    static qel::VFSHolder& Registry() { return qel::VFSHolder::GetInstance(); }

    /** Mounts a volume and returns it (owned by the registry). */
    template <typename VolumeType>
    static VolumeType* MountVolume(std::unique_ptr<VolumeType> volume)
    {
        // Taken before the move, which leaves the original pointer null.
        VolumeType* raw = volume.get();
        std::unique_ptr<qel::Volume> base = std::move(volume);
        EXPECT_TRUE(Registry().Mount(base));
        return raw;
    }
};

} // namespace vfstest
