/*
 * Trashing a file takes two steps: an info record with its percent-encoded path and deletion time
 * is written first, then the file is moved in under the matching name. MoveToTrash drives this and
 * asks GetTrashFolder for the place and BuildInfo for the record's text. Nothing is remembered
 * between calls, so a changed environment variable counts at the next one.
 */
#include "ui/views/FileColumnViewTrash.h"

#include <cstdlib>

namespace qel
{

namespace
{

// Percent-encodes every byte of the UTF-8 path except unreserved characters and '/'.
juce::String FileColumnViewTrashEncodePath(const juce::String& path)
{
    juce::String encoded;
    const char* bytes = path.toRawUTF8();
    for (; *bytes != 0; ++bytes)
    {
        // Unsigned, so a byte above 0x7F gives two hex digits and not a sign-extended number: "é"
        // is the bytes C3 A9 and becomes "%C3%A9", a space "%20".
        const auto c = static_cast<unsigned char>(*bytes);
        if (juce::CharacterFunctions::isLetterOrDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_'
            || c == '~' || c == '/')
            encoded << static_cast<char>(c);
        else
            encoded << "%" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
    }
    return encoded;
}

} // namespace

juce::File FileColumnViewTrash::GetTrashFolder()
{
    juce::File dataHome;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(xdg)))
        dataHome = juce::File(juce::String::fromUTF8(xdg));
    else
        dataHome = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    // The data folder itself must already exist; only the folders inside it are created later, by
    // MoveToTrash.
    if (! dataHome.isDirectory())
        return {};
    return dataHome.getChildFile("Trash");
}

juce::String FileColumnViewTrash::BuildInfo(const juce::File& file, juce::Time deletedAt)
{
    return "[Trash Info]\nPath=" + FileColumnViewTrashEncodePath(file.getFullPathName())
           + "\nDeletionDate=" + deletedAt.formatted("%Y-%m-%dT%H:%M:%S") + "\n";
}

FileColumnViewTrash::Outcome FileColumnViewTrash::MoveToTrash(const juce::File& file)
{
    const auto trash = GetTrashFolder();
    if (trash == juce::File())
        return Outcome::noTrash;
    const auto files = trash.getChildFile("files");
    const auto info = trash.getChildFile("info");
    if (! files.createDirectory() || ! info.createDirectory())
        return Outcome::noTrash;
    if (! file.existsAsFile())
        return Outcome::failed;

    // A name free in both folders; the info file is created first, as the claim on the name.
    juce::File target = files.getChildFile(file.getFileName());
    juce::File record = info.getChildFile(file.getFileName() + ".trashinfo");
    // A name counts as taken if either folder has it: after "a.txt" come "a 2.txt", then "a
    // 3.txt".
    for (int n = 2; target.exists() || record.exists(); ++n)
    {
        const auto name = file.getFileNameWithoutExtension() + " " + juce::String(n) + file.getFileExtension();
        target = files.getChildFile(name);
        record = info.getChildFile(name + ".trashinfo");
    }
    if (! record.replaceWithText(BuildInfo(file, juce::Time::getCurrentTime()), false, false, "\n"))
        return Outcome::failed;
    if (! file.moveFileTo(target))
    {
        // Takes the claim back, so that no record describes a file that never arrived.
        record.deleteFile();
        return Outcome::failed;
    }
    return Outcome::moved;
}

} // namespace qel
