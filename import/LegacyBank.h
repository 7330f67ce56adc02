#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel
{

class InputStream;

/** The header of a legacy soundbank file (magic "QEL " or "TavR", big-endian). version is the
    effective one: 3 when there is no program tree. */
struct LegacyBankHeader
{
    std::int32_t version = 0;
    std::int64_t programTreePosition = 0;
    std::int64_t dataBase = 0;
    std::int64_t fileTablePosition = 0;
};

/** One folder or program of a bank's program tree. A program carries the byte position of its
    multi record; a folder does not. Children keep the bank's order. */
struct LegacyProgramNode
{
    std::string name;
    bool isProgram = false;
    std::int64_t offset = 0;
    std::vector<LegacyProgramNode> children;

    /** The first child of that exact name, or null. */
    [[nodiscard]] const LegacyProgramNode* FindChild(const std::string& childName) const;
};

/** What one bank file (or one part of a split bank) holds. */
struct LegacyBankPart
{
    LegacyBankHeader header;
    LegacyProgramNode programs; // the root, "Programs"; filled for versions 0 to 2 only
    /** Escaped file name and absolute data position, in file-table order. */
    std::vector<std::pair<std::string, std::int64_t>> files;
};

/** Folders nest at most this deep in a program tree; deeper lists are not read. */
inline constexpr int maxLegacyTreeDepth = 32;

/** True when the stream starts with a bank magic and a version below 4. */
[[nodiscard]] bool IsLegacyBank(InputStream& stream);

/** Reads one bank file from its start. False when the magic or version is refused. Damage after
    the header (lying counts, positions past the end, deep trees) ends the reading of that list or
    table early and keeps what was read before it; every count is bounded by the bytes that
    remain, so time and memory stay within the file's size. */
bool ReadLegacyBankPart(InputStream& stream, LegacyBankPart& part);

/** A file-table name as the bank's file map keys it: "/" -> "slash", backslash -> "antislash",
    "*" -> "star", "?" -> "question", in that order. */
[[nodiscard]] std::string EscapeLegacyFileName(std::string name);

} // namespace qel
