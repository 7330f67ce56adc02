#include "effects/delay-reverb/ImpulseReverbElement.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleEditor.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/SampleSavePrompts.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/Volume.h"

#include <juce_core/juce_core.h>

#include <tinyxml2.h>

// Saving an impulse reverb (the sampled reverb, the convolver): the impulse file a document
// references is copied, rescued from the temporary folder or rewritten so that whoever loads the
// document finds it. Saving thread.

namespace qel
{

namespace
{

/** The impulse is always written as WAV: a sound-file extension is replaced, anything else gets
    ".wav" appended ("room.ir" becomes "room.ir.wav"). */
Path ImpulseWavPath(const Path& path)
{
    static const juce::StringArray soundExtensions { ".wav", ".wave", ".aiff", ".aif", ".snd", ".sd2" };
    const String extension = path.GetExtension();
    if (soundExtensions.contains(extension.ToJuce(), true))
        return Path(path.WithoutExtension() + ".wav");
    return Path(path.GetString() + ".wav");
}

bool WriteWav(const MemorySample& sample, const SampleProperties& properties, OutputStream& out)
{
    auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat);
    if (writer == nullptr)
        return false;
    SampleProperties header(properties);
    return writer->WriteHeader(header) && SampleWriter::WriteMemorySample(*writer, sample) && writer->Finish();
}

/** Writes next to the target and renames over it, so a failed write never destroys the file
    that was there (on the device's file system; other volumes are written in place). */
bool WriteWavFile(const MemorySample& sample, const SampleProperties& properties, const Path& target)
{
    const Volume* const volume = target.GetVolume();
    if (volume != nullptr && volume->GetKind() == Volume::Kind::NativeRoot)
    {
        // A path the volume refuses (past the system's limit, not UTF-8) has no native form: the
        // temporary would otherwise be made beside an empty file, at the top of the file system.
        const String native = target.GetNativePath().GetString();
        if (native.IsEmpty())
            return false;
        juce::TemporaryFile temporary(juce::File(native.ToJuce()));
        {
            std::unique_ptr<juce::FileOutputStream> stream = temporary.getFile().createOutputStream();
            if (stream == nullptr || stream->failedToOpen())
                return false;
            DefaultOutputStream out(stream.get(), false);
            if (! WriteWav(sample, properties, out))
                return false;
            stream->flush();
            if (stream->getStatus().failed())
                return false;
        }
        return temporary.overwriteTargetFileWithTemporary();
    }

    std::unique_ptr<OutputStream> out = target.CreateOutputStream();
    return out != nullptr && WriteWav(sample, properties, *out);
}

/** True when a file can be created at target; a probe file that was not there is removed. */
bool CanWriteAt(const Path& target)
{
    const bool existed = target.GetInfo().exists;
    if (target.CreateOutputStream() == nullptr)
        return false;
    if (! existed)
        target.Delete(false);
    return true;
}

} // namespace

bool ImpulseReverbElement::WriteImpulseSample(Path& path)
{
    SampleRef* const reference = SampleRef::Get(Path(GetSamplePath()), SampleRef::memoryMode);
    bool written = false;
    if (reference->IsLoaded() && reference->GetMemorySample() != nullptr)
    {
        path = ImpulseWavPath(path);
        written = WriteWavFile(*reference->GetMemorySample(), reference->GetProperties(), path);
    }
    SampleRef::Release(reference, SampleRef::memoryMode);
    return written;
}

void ImpulseReverbElement::CopyImpulseForSave(const ElementSaveContext& context)
{
    const Path samplePath(GetSamplePath());
    if (samplePath.IsEmpty())
        return;

    const Volume* const volume = samplePath.Resolve().GetVolume();
    bool copy = volume == nullptr || volume->GetKind() == Volume::Kind::NativeRoot || context.copyFromAnyVolume;
    if (! copy)
    {
        SampleRef* const reference = SampleRef::Get(samplePath, SampleRef::memoryMode);
        copy = SampleEditor::GetInstance().IsModified(*reference);
        SampleRef::Release(reference, SampleRef::memoryMode);
    }
    if (! copy)
        return;

    if (context.copyFolder.IsEmpty())
    {
        // The sample is rewritten where it is, through a temporary file.
        Path target = samplePath;
        if (! WriteImpulseSample(target))
            ReportErrorMessage("Resource Writing", String("Couldn't save the file '%1'").Arg(samplePath.GetString()));
        else if (target != samplePath)
            SetSamplePath(target.GetString());
        return;
    }

    // Only the file name is taken, so the copy always lands inside the destination. The reload
    // publishes the new engine without the tree lock: audio keeps rendering while it reads.
    Path target = context.copyFolder / Path(samplePath.GetFileName());
    if (WriteImpulseSample(target))
        LoadImpulse(target);
    else
        ReportErrorMessage("Resource Writing", String("Couldn't save the file '%1'").Arg(target.GetString()));
}

void ImpulseReverbElement::RescueTemporaryImpulse()
{
    const Path samplePath(GetSamplePath());
    if (samplePath.IsEmpty())
        return;

    Path edited;
    {
        SampleRef* const reference = SampleRef::Get(samplePath, SampleRef::memoryMode);
        const bool saved = SampleEditor::GetInstance().SaveModifiedSample(*reference, edited) && ! edited.IsEmpty();
        const bool loaded = reference->IsLoaded();
        SampleRef::Release(reference, SampleRef::memoryMode);
        if (saved)
        {
            LoadImpulse(edited);
            return;
        }
        const String temporary = Path::GetTemporaryFolder().GetString();
        if (! samplePath.GetParent().GetString().StartsWith(temporary))
            return;

        SampleSavePrompts& prompts = SampleSavePrompts::Get();
        if (! prompts.AskToSaveTemporarySample(samplePath) || ! loaded)
            return;
    }

    SampleSavePrompts& prompts = SampleSavePrompts::Get();
    for (;;)
    {
        const std::optional<Path> folder = prompts.ChooseFolder("Browse the directory you want to save the sample in");
        if (! folder)
            return;
        Path target = *folder / Path(samplePath.GetFileName());
        if (! CanWriteAt(target))
        {
            prompts.ShowError("Error", "Could not write in directory");
            continue;
        }
        if (WriteImpulseSample(target))
            LoadImpulse(target);
        else
            ReportErrorMessage("Resource Writing", String("Couldn't save the file '%1'").Arg(target.GetString()));
        return;
    }
}

void ImpulseReverbElement::MakeImpulseFindable(const ElementSaveContext& context)
{
    if (context.copyFiles)
        CopyImpulseForSave(context);
    else
        RescueTemporaryImpulse();
}

} // namespace qel
