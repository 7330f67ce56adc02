#pragma once

#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2Builder.h"
#include "vfs/QelFS2FileSystem.h"
#include "VfsTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace containertest
{

/** Seeded filler for fixture files: the same seed gives the same bytes on every run. */
inline std::string SeededBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline std::string ManifestXml()
{
    return "<Manifest><Main><ContentVersion>2</ContentVersion></Main>"
           "<Sounds><Samples> Samples </Samples><Instruments>Programs</Instruments></Sounds></Manifest>";
}

/** The fixture tree: relative path -> content. Sizes straddle the 512-byte chunks; one folder
    has enough entries to need inner tree nodes at small node capacities. */
inline std::map<std::string, std::string> FixtureFiles()
{
    std::map<std::string, std::string> files;
    files[qel::ContainerManifest::fileName] = qel::ContainerManifest::BuildFile(ManifestXml(), { std::string("\0bin", 4) });
    files["Samples/piano_C3.wav"] = SeededBytes(70001, 1);
    files["Samples/piano_D3.wav"] = SeededBytes(512, 2);
    files["Samples/release/rel_C3.wav"] = SeededBytes(1000, 3);
    files["Programs/Zezud.prog"] = "<Program name=\"Zezud\"/>";
    files["Programs/Grand \xC3\x9C.prog"] = "unicode name";
    files["empty.bin"] = "";
    files["Bass"] = SeededBytes(511, 4);
    files["piano"] = SeededBytes(513, 5);
    for (int i = 0; i < 23; ++i)
        files["Many/f" + std::to_string(100 + i * 7)] = SeededBytes(static_cast<std::size_t>(i * 61), static_cast<std::uint32_t>(10 + i));
    return files;
}

/** Writes the fixture tree into folder. */
inline void WriteTree(const vfstest::TempFolder& folder, const std::map<std::string, std::string>& files)
{
    for (const auto& [relative, content] : files)
        folder.Write(relative.c_str(), content);
}

/** Packs a folder through the packing tool's code path; fails the test when that fails. */
inline void Pack(const juce::File& folder, const juce::File& container, const qel::fs2::Builder::Options& options)
{
    std::string error;
    ASSERT_TRUE(qel::fs2::Builder::Build(folder, container, options, error)) << error;
}

inline std::string ReadJuce(juce::InputStream& stream)
{
    juce::MemoryBlock block;
    stream.readIntoMemoryBlock(block);
    return block.getSize() == 0 ? std::string() : std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** Every byte of an engine stream (the stream's own text readers stop pieces at zero bytes). */
inline std::string ReadBinary(qel::InputStream& stream)
{
    std::string bytes;
    char buffer[4096];
    for (std::int32_t got; (got = stream.Read(buffer, sizeof(buffer))) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

inline std::string ReadPath(const qel::Path& path)
{
    auto stream = path.CreateInputStream();
    return stream != nullptr ? ReadBinary(*stream) : std::string("<no stream>");
}

inline std::string FileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.getSize() == 0 ? std::string() : std::string(static_cast<const char*>(block.getData()), block.getSize());
}

inline void WriteBytes(const juce::File& file, const std::string& bytes)
{
    file.replaceWithData(bytes.data(), bytes.size());
}

inline void PatchInt64(std::string& bytes, std::int64_t offset, std::int64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(offset + i)] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

inline void PatchInt32(std::string& bytes, std::int64_t offset, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(offset + i)] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
}

inline std::int64_t ReadInt64(const std::string& bytes, std::int64_t offset)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(offset + i)]);
    return static_cast<std::int64_t>(value);
}

} // namespace containertest
