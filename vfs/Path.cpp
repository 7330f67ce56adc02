/*
 * Splits, joins and folds path text, and passes file operations on to the volume that serves the
 * path. A forwarded call asks VFSHolder for the volume, cuts the text down with RelativeTo and
 * hands the rest to that volume; where none serves the path, the method answers by itself, with
 * "$" as a special case. Resolve repeats the look-up to replace favourites, and MakeRelativeTo
 * compares two resolved paths. The text is the only state of a Path, so mounting a volume later
 * changes what the same Path reaches.
 */
#include "vfs/Path.h"

#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <new>

namespace qel
{

namespace
{
// Favourites of favourites are followed at most this far; a longer chain is a loop.
constexpr int maxResolveSteps = 32;

// Copies are made in pieces of this size.
constexpr std::int32_t copyChunkBytes = 4096;

// Both constructors from text go through here, so the other methods need to search for '/' only.
String WithSlashes(const String& text)
{
    // ReplaceChar turns a null text into an empty buffer; keep null as null.
    return text.IsNull() ? text : text.ReplaceChar('\\', '/');
}

// The text without one trailing '/'.
std::string_view WithoutTrailingSlash(std::string_view text) noexcept
{
    // Only one slash goes: "/a/" becomes "/a", but "/a//" becomes "/a/" and so still differs from
    // "/a" in operator==.
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// The text without a trailing '/' when it is longer than one byte (the rule of GetParent and
// MakeRelativeTo, which keeps "/" itself).
String CutTrailingSlash(const String& text)
{
    // "$V/" becomes "$V" while "/" stays whole, so GetParent still finds a slash in "/" and
    // answers "/".
    if (text.GetLength() > 1 && text.EndsWith("/"))
        return text.Left(text.GetLength() - 1);
    return text;
}

// True when the text after position start ends with a whole ".." component.
bool EndsWithParentComponent(const std::string& result, std::size_t start)
{
    // With start 0, "../.." has before = 3 and a '/' at index 2, so it ends in a component; "x.."
    // has before = 1 and an 'x' at index 0, so it is a plain name.
    if (result.size() < start + 2 || result.compare(result.size() - 2, 2, "..") != 0)
        return false;
    const std::size_t before = result.size() - 2;
    return before == start || (before > start && result[before - 1] == '/');
}

// Posted rather than shown directly, because LoadProgram may run on any thread and windows belong
// to the message thread. The caller does not wait for the user.
void ShowOutOfMemoryAlert()
{
    juce::MessageManager::callAsync([] {
        juce::AlertWindow::showMessageBoxAsync(
            juce::MessageBoxIconType::WarningIcon, "Out of memory",
            "An out of memory exception was thrown while performing this action. Please save your work "
            "and restart the application as soon as possible");
    });
}
} // namespace

//==================================================================================================
// Text

Path::Path(const char* t) : text(WithSlashes(String(t))) {}

Path::Path(const String& t) : text(WithSlashes(t)) {}

String Path::GetFileName() const
{
    // The length test spares "/", which would otherwise be cut to "" after its own slash.
    if (text.GetLength() >= 2)
        if (const auto slash = text.LastIndexOf('/'))
            return text.Mid(*slash + 1);
    if (const auto dollar = text.LastIndexOf('$'))
        return text.Mid(*dollar + 1);
    return text;
}

String Path::GetFileNameWithoutExtension() const
{
    const String fileName = GetFileName();
    if (const auto dot = fileName.LastIndexOf('.'))
        return fileName.Left(*dot);
    return fileName;
}

String Path::GetExtension() const
{
    const String fileName = GetFileName();
    const auto dot = fileName.LastIndexOf('.');
    // An index of 0 is the leading dot of a hidden name: ".hidden" has no extension, although
    // GetFileNameWithoutExtension cuts the same name to "".
    if (!dot || *dot == 0)
        return String::Empty;
    return fileName.Mid(*dot);
}

String Path::WithoutExtension() const
{
    const auto dot = text.LastIndexOf('.');
    if (!dot)
        return text;
    // A slash behind the last dot means that the dot belongs to a folder, so "/a.b/c" stays whole.
    if (const auto slash = text.LastIndexOf('/'); slash && *slash > *dot)
        return text;
    return text.Left(*dot);
}

Path Path::GetParent() const
{
    const String cut = CutTrailingSlash(text);
    const auto slash = cut.LastIndexOf('/');
    if (!slash)
        return {};
    // Cutting at index 0 would leave the empty path, so the parent of "/a" is spelled out.
    if (*slash == 0)
        return Path("/");
    return Path(cut.Left(*slash));
}

String Path::GetVolumeName() const
{
    const bool onVolume = text.StartsWith("$");
    const std::size_t start = onVolume ? 1 : 0;
    // In "$Drums/x" the search starts at 1 and finds the slash at 6, giving the five bytes
    // "Drums". In "$/a" it finds the slash at 1, so end equals start and the name is empty.
    const auto slash = text.IndexOf('/', start);
    const std::size_t end = slash ? *slash : text.GetLength();
    return end > start ? text.Mid(start, end - start) : String::Empty;
}

bool Path::IsAbsolute() const noexcept
{
    const char first = text[0];
    if (first == '/' || first == '$')
        return true;
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && text[1] == ':';
}

Path& Path::operator/=(const Path& other)
{
    const bool endsWithSlash = !text.IsEmpty() && text.EndsWith("/");
    const bool otherStartsWithSlash = other.text.StartsWith("/");

    // With "a/" and "/b" the left side gives up its slash, giving "a/b".
    if (endsWithSlash && otherStartsWithSlash)
        text = text.Left(text.GetLength() - 1) + other.text;
    else if (endsWithSlash || otherStartsWithSlash)
        text = text + other.text;
    else
        text = text + "/" + other.text;
    return *this;
}

Path Path::operator/(const Path& other) const
{
    Path joined(*this);
    joined /= other;
    return joined;
}

bool Path::operator==(const Path& other) const noexcept
{
    // Compares views of the two texts, so nothing is copied.
    return WithoutTrailingSlash(text.CStr()) == WithoutTrailingSlash(other.text.CStr());
}

void Path::Normalize(bool keepRoot)
{
    // This view points into the text itself, so text may be replaced only after the loop has
    // finished reading.
    const std::string_view all = text.CStr();

    std::size_t protectedLength = 0;
    if (keepRoot)
        if (const Volume* volume = GetVolume())
        {
            // The min keeps position inside the text, since substr throws when it starts past the
            // end. For "$V/a" on a volume rooted at "$V" the protected part is "$V/", three bytes.
            protectedLength = std::min(volume->GetRootPath().GetString().GetLength(), all.size());
            if (protectedLength < all.size() && all[protectedLength] == '/')
                ++protectedLength;
        }

    std::string result(all.substr(0, protectedLength));
    std::size_t position = protectedLength;
    for (;;)
    {
        const std::size_t slash = all.find('/', position);
        const std::string_view component = all.substr(position, slash == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : slash - position);
        if (component == ".")
        {
        }
        else if (component == "..")
        {
            // Reached only without a protected prefix, since otherwise the result is never empty.
            // A ".." on a kept root therefore goes to the last branch and stops there:
            // "$V/a/../../b" becomes "$V/b".
            if (result.empty())
                result = "..";
            // Only a whole ".." component stacks up; "x.." is a name that ".." folds away.
            else if (EndsWithParentComponent(result, protectedLength))
            {
                if (result.size() > protectedLength)
                    result += '/';
                result += "..";
            }
            else
            {
                // Drops the last component with the slash before it: "a/b" becomes "a". Where no
                // slash lies past the prefix, as in "a" or "$V/a", the result shrinks to the
                // prefix alone.
                const std::size_t lastSlash = result.rfind('/');
                const bool insideFoldable = lastSlash != std::string::npos && lastSlash >= protectedLength;
                result.resize(insideFoldable ? lastSlash : protectedLength);
            }
        }
        else
        {
            // An empty component adds just its separator, which is how "a//b" and a trailing '/'
            // survive. Nothing is added directly after the prefix, which brings its own slash.
            if (result.size() > protectedLength)
                result += '/';
            result.append(component);
        }

        if (slash == std::string_view::npos)
            break;
        position = slash + 1;
    }

    text = String(std::move(result));
}

bool Path::ClimbsAboveStart() const
{
    // Works on a copy, so this path keeps its text. Unfoldable ".." components gather at the
    // front, so looking there is enough: "a/../../b" folds to "../b" and climbs, "a/../b" folds to
    // "b" and does not.
    Path folded(*this);
    folded.Normalize(false);
    const String& t = folded.text;
    return t == ".." || t.StartsWith("../");
}

bool Path::MakeRelativeTo(const Path& base)
{
    // The trailing slash is cut first so that it does not add an empty last part, which would
    // upset the counts below.
    const std::vector<String> parts = CutTrailingSlash(Resolve().text).Split('/');
    const std::vector<String> baseParts = CutTrailingSlash(base.Resolve().text).Split('/');
    // A file's own name is not a level to climb out of, but a folder's is; this 1 makes up for the
    // -1 in ups.
    const int baseIsFolder = base.GetInfo().isDirectory ? 1 : 0;

    std::size_t common = 0;
    while (common < parts.size() && common < baseParts.size() && parts[common] == baseParts[common])
        ++common;

    if (common == 0)
        return false;
    // A shared first part is only the volume or device root, too little for a path of more than
    // two parts.
    if (common == 1 && parts.size() > 2)
        return false;

    Path relative("./");
    // For "/a/b/c.wav" against the file "/a/x/doc", two of four parts are shared, so ups is 4 + 0
    // - 1 - 2 = 1 and the result is "./../b/c.wav". The type is signed because a path measured
    // against itself as a file gives -1, which must run the loop zero times.
    const auto ups = static_cast<long>(baseParts.size()) + baseIsFolder - 1 - static_cast<long>(common);
    for (long i = 0; i < ups; ++i)
        relative /= Path("../");
    for (std::size_t i = common; i < parts.size(); ++i)
        relative /= Path(parts[i]);

    *this = relative;
    return true;
}

void Path::NormalizeVolumePrefix()
{
    if (!text.StartsWith("$"))
        return;
    if (const Volume* volume = GetVolume(); volume && volume->GetKind() == Volume::Kind::NativeRoot)
        text = text.Mid(1);
}

Path Path::Resolve() const
{
    Path current(*this);
    for (int step = 0; step < maxResolveSteps; ++step)
    {
        const Volume* volume = current.GetVolume();
        if (volume == nullptr || volume->GetKind() != Volume::Kind::Favorite)
            return current;

        // For the favourite's own root the relative part is empty, so the join leaves a '/' at the
        // end of the target; MakeRelativeTo cuts it off again.
        Path target = volume->GetLocation() / current.RelativeTo(*volume);
        if (target.GetVolume() == nullptr)
            return target;
        current = target;
    }
    return {};
}

//==================================================================================================
// Forwarding

Volume* Path::GetVolume() const
{
    return VFSHolder::GetInstance().GetVolumeForPath(*this);
}

Path Path::RelativeTo(const Volume& volume) const
{
    // For "$Name/a/b" and the root "$Name" the cut is 5, moves to 6 past the slash, and leaves
    // "a/b". The root path itself leaves the empty path. The volume must be the one serving this
    // path, as the prefix is not compared.
    std::size_t cut = volume.GetRootPath().GetString().GetLength();
    if (text[cut] == '/')
        ++cut;
    return Path(cut < text.GetLength() ? text.Mid(cut) : String::Empty);
}

Path Path::GetRelativePath() const
{
    const Volume* volume = GetVolume();
    return volume != nullptr ? RelativeTo(*volume) : Path();
}

Path::Info Path::GetInfo() const
{
    if (Volume* volume = GetVolume())
        return volume->GetInfo(RelativeTo(*volume));
    if (text == "$")
        return { true, true, true, true };
    return {};
}

Path Path::GetNativePath() const
{
    if (Volume* volume = GetVolume())
        return volume->GetNativePath(RelativeTo(*volume));
    return *this;
}

void Path::GetChildren(std::vector<Path>& children) const
{
    if (Volume* volume = GetVolume())
        volume->GetChildren(RelativeTo(*volume), children);
    else if (text == "$")
        VFSHolder::GetInstance().AppendRootPaths(children);
}

std::unique_ptr<InputStream> Path::CreateInputStream() const
{
    if (Volume* volume = GetVolume())
        return volume->CreateInputStream(RelativeTo(*volume));
    return nullptr;
}

std::unique_ptr<OutputStream> Path::CreateOutputStream(int flags) const
{
    if (Volume* volume = GetVolume())
        return volume->CreateOutputStream(RelativeTo(*volume), flags);
    return nullptr;
}

bool Path::CreateDirectory(int flag) const
{
    if (Volume* volume = GetVolume())
        return volume->CreateDirectory(RelativeTo(*volume), flag);
    return false;
}

bool Path::Delete(bool recursive) const
{
    if (Volume* volume = GetVolume())
        return volume->Delete(RelativeTo(*volume), recursive);
    return false;
}

SampleReader* Path::CreateSampleReader() const
{
    if (Volume* volume = GetVolume())
        return volume->CreateSampleReader(RelativeTo(*volume));
    return nullptr;
}

Program* Path::LoadProgram(bool option, ElementLoadListener* listener) const
{
    Volume* volume = GetVolume();
    if (volume == nullptr)
        return nullptr;
    // Only running out of memory is turned into null here; other exceptions pass through to the
    // caller.
    try
    {
        return volume->LoadProgram(RelativeTo(*volume), option, listener);
    }
    catch (const std::bad_alloc&)
    {
        ShowOutOfMemoryAlert();
        return nullptr;
    }
}

//==================================================================================================
// Other operations

bool Path::Mount(int flags, String& error) const
{
    VFSHolder& registry = VFSHolder::GetInstance();
    // The volume is looked at again only after the registry has refused it, and the code below
    // relies on it still being held here. A volume that never got in is destroyed at the end of
    // this block.
    if (std::unique_ptr<Volume> volume = registry.CreateVolume(*this, flags))
    {
        // A later part of a split bank goes into its first part's volume and is not mounted itself.
        if (registry.Mount(volume) || volume->IsMergedIntoAnother())
            return true;
        if (!volume->IsValid())
        {
            error = volume->GetErrorText();
            if (error.IsEmpty())
                error = String("Unable to mount the Volume from '%1' (Invalid file)").Arg(text);
        }
        // A valid volume was refused because its name is taken: that container is mounted already.
        return volume->IsValid();
    }

    error = String(GetInfo().exists ? "Unable to mount the Volume from '%1' (Invalid file)"
                                    : "Unable to mount the Volume from '%1' (File not found)")
                .Arg(text);
    return false;
}

bool Path::CopyTo(const Path& destination) const
{
    const Info info = GetInfo();
    // The isDirectory test is not redundant: "$" reports itself as both file and folder, and must
    // not be copied.
    if (!info.exists || !info.isFile || info.isDirectory)
        return false;

    // The source is opened first, so one that cannot be read leaves an existing destination as it
    // was; opening the target with flags 0 replaces its content.
    std::unique_ptr<InputStream> source = CreateInputStream();
    if (source == nullptr)
        return false;
    std::unique_ptr<OutputStream> target = destination.CreateOutputStream(0);
    if (target == nullptr)
        return false;

    char buffer[copyChunkBytes];
    bool written = true;
    while (written && !source->IsExhausted())
    {
        const std::int32_t count = source->Read(buffer, copyChunkBytes);
        // A stream that delivers nothing before it reports its end would loop here for ever.
        if (count <= 0)
            return source->IsExhausted();
        written = target->Write(buffer, count);
    }
    return written;
}

namespace
{
/** A folder of our own below the system's temporary directory: created readable by this user
    only, and taken as it is only when it is a real folder (no link) owned by this user, with
    no access for others. A folder of that name planted by someone else is passed over for a new
    one with a unique name. */
juce::File PrivateTemporaryFolder()
{
    const juce::File system = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const juce::String name = "qel-" + juce::String(static_cast<juce::int64>(::getuid()));
    const juce::File own = system.getChildFile(name);
    const std::string where = own.getFullPathName().toStdString();
    (void) ::mkdir(where.c_str(), 0700);
    // From the second run on, mkdir normally fails because the folder exists, so its result is
    // ignored and this check decides. lstat describes a link itself rather than its target, so a
    // link fails S_ISDIR.
    struct stat info {};
    if (::lstat(where.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
    {
        // The mask picks the group and other bits: mode 0755 leaves 055 and is tightened, 0700
        // leaves 0 and is not touched.
        if ((info.st_mode & 077) != 0)
            (void) ::chmod(where.c_str(), 0700);
        return own;
    }
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // pattern holds the real folder name afterwards.
    std::string pattern = system.getChildFile(name + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp(pattern.data()) != nullptr)
        return juce::File(juce::String(pattern));
    return system; // nothing of our own could be made: the shared folder, as before
}
} // namespace

Path Path::GetTemporaryFolder()
{
    // Initialised once even when several threads call at the same time, so the process keeps one
    // folder, also when a unique name had to be made up.
    static const juce::File folder = PrivateTemporaryFolder();
    return Path(String(folder.getFullPathName().toRawUTF8()));
}

} // namespace qel
