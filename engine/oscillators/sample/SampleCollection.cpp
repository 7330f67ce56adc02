/*
 * Collects samples into a save's copy folder and writes files so that a failed write leaves the
 * old device files in place. Collect decides through MustCollect, picks a free name with the
 * caller's naming callback and hands that path to the caller's writer callback, which can in turn
 * use the two writing functions here. The context's copiesMade map is shared by the calls of one
 * save: it lets a source used twice share one copy and tells which names are taken. A name
 * starting with "*" stands for several files, and the name checks look at each part.
 */
#include "engine/oscillators/sample/SampleCollection.h"

#include <memory>

#include <juce_core/juce_core.h>

#include "foundation/DefaultOutputStream.h"
#include "vfs/Volume.h"

namespace qel::sample_collection
{

namespace
{

// Judges the path as given, without resolving it.
bool OnDevice(const Path& path)
{
    const Volume* const volume = path.GetVolume();
    return volume != nullptr && volume->GetKind() == Volume::Kind::NativeRoot;
}

juce::File DeviceFile(const Path& path)
{
    return juce::File(juce::String::fromUTF8(path.GetNativePath().GetString().CStr()));
}

/** "name_<n>.ext" for "name.ext" (the number after the stem); each part of a "*" list alike. */
String Numbered(const String& fileName, int number)
{
    // With number 2, "a.b.wav" becomes "a.b_2.wav", as the last dot counts. A name without a dot,
    // or with its only dot in front, gets the number at the end: ".kit" becomes ".kit_2".
    const auto numberOne = [number](const String& name) {
        const String suffix = String("_%1").Arg(number);
        const std::optional<std::size_t> dot = name.LastIndexOf('.');
        if (! dot || *dot == 0)
            return name + suffix;
        return name.Left(*dot) + suffix + name.Mid(*dot);
    };

    if (! fileName.StartsWith("*"))
        return numberOne(fileName);
    String result;
    for (const String& part : ComponentNames(fileName))
        result += String("*") + numberOne(part);
    return result;
}

/** Whether a copy of another source in this save already took one of the names. */
bool NameTaken(const StoredReferenceContext& context, const Path& target)
{
    // One shared part is enough for a clash. Case is ignored because "Kick.wav" and "kick.wav" are
    // the same file on many file systems. Only copies made in this save count, not files already
    // in the folder.
    const std::vector<String> wanted = ComponentNames(target.GetFileName());
    for (const auto& [source, copy] : context.copiesMade)
        for (const String& name : ComponentNames(copy.GetFileName()))
            for (const String& candidate : wanted)
                if (name.ToLower() == candidate.ToLower())
                    return true;
    return false;
}

bool AllPlain(const Path& target)
{
    const std::vector<String> names = ComponentNames(target.GetFileName());
    if (names.empty())
        return false;
    for (const String& name : names)
        if (! IsPlainFileName(name))
            return false;
    return true;
}

} // namespace

bool MustCollect(const Path& samplePath, bool edited, const StoredReferenceContext& context)
{
    if (! context.copyFiles || samplePath.IsEmpty())
        return false;
    // Comes before the volume tests: the edit is not in the source file, so its volume does not
    // matter.
    if (edited)
        return true;
    Volume* const volume = samplePath.Resolve().GetVolume();
    if (volume == nullptr)
        return true;
    // With copyFromAnyVolume, only volumes whose samples are listed are left out; otherwise only
    // samples on the device are collected.
    if (context.copyFromAnyVolume)
        return ! volume->AreSamplesListed();
    return volume->GetKind() == Volume::Kind::NativeRoot;
}

Result Collect(const Path& samplePath, bool edited, StoredReferenceContext& context, const Naming& naming,
               const Writer& writer)
{
    if (context.copyFolder.IsEmpty() || ! MustCollect(samplePath, edited, context))
        return {};

    // The resolved path is the key, so different paths that resolve to the same place share one
    // copy.
    const String source = samplePath.Resolve().GetString();
    if (const auto copied = context.copiesMade.find(source); copied != context.copiesMade.end())
        return {Result::Outcome::Collected, copied->second};

    const String fileName = samplePath.GetFileName();
    const auto name = [&](const String& wanted) {
        const Path target = context.copyFolder / Path(wanted);
        return naming ? naming(target) : target;
    };

    Path target = name(fileName);
    // Checked before anything is written: the source name and each part of the final name must be
    // plain, and the naming callback must not have moved the target out of the copy folder.
    if (! IsPlainFileName(fileName) || ! AllPlain(target) || target.GetParent() != context.copyFolder)
        return {Result::Outcome::Failed, context.copyFolder / Path(fileName)};

    // Numbers are added to the original name, not to the last try: if "kick.wav" and "kick_2.wav"
    // are taken, the next is "kick_3.wav".
    for (int number = 2; NameTaken(context, target); ++number)
        target = name(Numbered(fileName, number));

    if (! writer(target))
        return {Result::Outcome::Failed, target};

    // Recorded only after a successful write, so a failed copy neither blocks its name nor gets
    // reused.
    context.copiesMade.emplace(source, target);
    return {Result::Outcome::Collected, target};
}

String FailureMessage(const Path& target)
{
    return String("Couldn't save the file '%1'").Arg(target.GetString());
}

std::vector<String> ComponentNames(const String& fileName)
{
    std::vector<String> names;
    if (! fileName.StartsWith("*"))
    {
        names.push_back(fileName);
        return names;
    }

    // For "*L.wav*R.wav" the search starts at 1 and finds the star at 6, giving "L.wav"; the next
    // starts at 7, finds none and takes the rest, "R.wav". A lone "*" gives one empty name, which
    // IsPlainFileName rejects.
    std::size_t start = 1;
    for (;;)
    {
        const std::optional<std::size_t> star = fileName.IndexOf('*', start);
        const std::size_t end = star ? *star : fileName.GetLength();
        names.push_back(fileName.Mid(start, end - start));
        if (! star)
            return names;
        start = *star + 1;
    }
}

bool IsPlainFileName(const String& name)
{
    // IndexOf returns an optional, so the negation means "not found", not "found at position 0".
    return ! name.IsEmpty() && name != "." && name != ".." && ! name.IndexOf('/') && ! name.IndexOf('\\');
}

bool WriteFilesCompletely(const std::vector<Path>& targets,
                          const std::function<bool(const std::vector<Path>& paths)>& write)
{
    // A temporary beside each device target: the rename replaces the target in one step, and a
    // temporary left over by a failed write is deleted with its object.
    std::vector<std::unique_ptr<juce::TemporaryFile>> temporaries;
    std::vector<Path> paths;
    for (const Path& target : targets)
    {
        if (OnDevice(target))
        {
            // A path the volume refuses has no native form; its temporary would be made at the
            // top of the file system.
            if (target.GetNativePath().GetString().IsEmpty())
                return false;
            auto temporary = std::make_unique<juce::TemporaryFile>(DeviceFile(target));
            paths.emplace_back(String(temporary->getFile().getFullPathName()));
            temporaries.push_back(std::move(temporary));
        }
        else
        {
            paths.push_back(target);
            // The null entry keeps both lists in step with the targets and marks this one as
            // written directly.
            temporaries.push_back(nullptr);
        }
    }

    if (! write(paths))
    {
        // Targets written directly may be half done and are removed; device targets have not been
        // touched yet.
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (temporaries[i] == nullptr)
                targets[i].Delete(false);
        return false;
    }

    bool replaced = true;
    // One failed replacement does not stop the rest, so after a false result some targets may
    // already be new.
    for (const auto& temporary : temporaries)
        if (temporary != nullptr && ! temporary->overwriteTargetFileWithTemporary())
            replaced = false;
    return replaced;
}

bool WriteFileCompletely(const Path& target, const std::function<bool(OutputStream& out)>& write)
{
    return WriteFilesCompletely({target}, [&](const std::vector<Path>& paths) {
        // For a device target this is the temporary's path, not the target's.
        const Path& path = paths.front();
        if (! OnDevice(path))
        {
            std::unique_ptr<OutputStream> out = path.CreateOutputStream();
            return out != nullptr && write(*out);
        }

        // On the device the stream's status tells whether the buffered bytes reached the file.
        std::unique_ptr<juce::FileOutputStream> stream = DeviceFile(path).createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            return false;
        {
            // The inner scope ends this wrapper before the flush and status check below, which
            // still need the stream.
            DefaultOutputStream out(stream.get(), false);
            if (! write(out))
                return false;
        }
        stream->flush();
        return stream->getStatus().wasOk();
    });
}

} // namespace qel::sample_collection
