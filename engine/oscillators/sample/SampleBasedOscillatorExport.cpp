// Writing the sample of a sample oscillator to files: the export (WriteSample), save-as, and the
// sample steps of a document save (collection into the copy folder, edited samples). Message or
// saving thread; nothing here asks the user except SaveSampleAs and OfferToKeepTemporarySample.

#include "engine/oscillators/sample/SampleBasedOscillator.h"

#include <algorithm>
#include <memory>

#include <juce_core/juce_core.h>

#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleCollection.h"
#include "engine/oscillators/sample/SampleExportNames.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/MultiFileSampleWriter.h"
#include "engine/sample/SampleEditor.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/SampleSavePrompts.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Keygroup.h"
#include "vfs/Volume.h"

namespace qel
{

namespace
{

constexpr const char* chooseFolderTitle = "Browse the directory you want to save the sample in";

// The path is resolved before its volume is looked up, and a path without a volume counts as not
// on the device, so SaveSampleAs then asks for a folder.
bool OnDevice(const Path& path)
{
    const Volume* const volume = path.Resolve().GetVolume();
    return volume != nullptr && volume->GetKind() == Volume::Kind::NativeRoot;
}

/** One memory-mode use of a sample for the length of an export. */
class MemoryUse
{
public:
    explicit MemoryUse(const Path& path) : reference(SampleRef::Get(path, SampleRef::memoryMode)) {}
    // Releases with the same mode that the constructor asked for; a null reference was never taken
    // and is skipped.
    ~MemoryUse()
    {
        if (reference != nullptr)
            SampleRef::Release(reference, SampleRef::memoryMode);
    }

    // A copy would release the one reference a second time.
    MemoryUse(const MemoryUse&) = delete;
    MemoryUse& operator=(const MemoryUse&) = delete;

    // Null when there is no reference or its sample is not loaded, so callers need only this one
    // test.
    [[nodiscard]] const MemorySample* GetSample() const
    {
        return reference != nullptr && reference->IsLoaded() ? reference->GetMemorySample() : nullptr;
    }
    // Dereferences the reference unchecked: call it only after GetSample has returned a sample.
    [[nodiscard]] const SampleProperties& GetProperties() const { return reference->GetProperties(); }

private:
    SampleRef* reference;
};

// The order matters: header, then sample data, then Finish. The first step that fails ends the
// chain, so Finish is not reached after a failed write.
bool WriteAll(SampleWriter& writer, const SampleProperties& properties, const MemorySample& sample)
{
    return writer.WriteHeader(properties) && SampleWriter::WriteMemorySample(writer, sample) && writer.Finish();
}

} // namespace

// The target is both input and output. It comes in as the wanted path and, on success only, is
// replaced by the name really written, which the naming step may have changed. After a failure it
// still holds the wanted path, which callers put in their message.
bool SampleBasedOscillator::WriteSample(Path& target, bool withOptions, bool forceWavName)
{
    if (samplePath.IsEmpty())
        return false;

    // Must outlive the writing below, because the sample pointer belongs to this reference.
    const MemoryUse use(samplePath);
    const MemorySample* const sample = use.GetSample();
    if (sample == nullptr)
        return false;

    // The slicer's analysis of the sample travels as its loop data; the stretch analysis is taken
    // by the writer itself (WriteMemorySample).
    SampleProperties properties(use.GetProperties());
    // Works on a copy of the properties, so the loaded sample's own stay unchanged. If the loop
    // cannot be turned into bytes, the export goes on with the loop data the copy already had.
    if (const std::shared_ptr<SampleAnalysis> loop = sample->GetAttachedLoop())
    {
        std::vector<std::uint8_t> bytes;
        if (loop->WriteChunkData(bytes))
            properties.SetLoopData(std::move(bytes));
    }
    // The loaded sample decides between one file and several, not the look of the target name.
    const bool multiFile = properties.GetFileFormat() == SampleProperties::FileFormat::MultiFile;
    const std::optional<SampleExportNames> names =
        MakeSampleExportNames(target, multiFile, properties.GetChannelCount(), forceWavName);
    if (! names)
        return false;

    SampleWriterOptions options;
    if (withOptions)
    {
        options = SampleWriterOptions::WithPlaybackData();
        AddExportOptions(properties);
    }

    bool written = false;
    if (multiFile)
    {
        // The writer lives inside the callback, so it is destroyed before WriteFilesCompletely
        // moves the finished files over their targets.
        written = sample_collection::WriteFilesCompletely(names->files, [&](const std::vector<Path>& paths) {
            MultiFileSampleWriter writer(paths, options);
            return WriteAll(writer, properties, *sample);
        });
    }
    else
    {
        written = sample_collection::WriteFileCompletely(names->target, [&](OutputStream& out) {
            const std::unique_ptr<SampleWriter> writer = SampleWriter::Create(&out, SampleWriter::wavFormat, options);
            return writer != nullptr && WriteAll(*writer, properties, *sample);
        });
    }

    if (written)
        target = names->target;
    return written;
}

void SampleBasedOscillator::AddExportOptions(SampleProperties& properties) const
{
    // Starts from the instrument data already present, so fields not set here keep their values.
    SampleProperties::Instrument instrument = properties.GetInstrument();
    instrument.rootKey = static_cast<std::uint8_t>(GetBaseNote());
    if (const Keygroup* const keygroup = GetKeygroup())
    {
        // Clamps before narrowing to a byte: 130 becomes 127 and -1 becomes 0, where a bare cast
        // would turn -1 into 255.
        const auto key = [](int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 127)); };
        instrument.lowKey = key(keygroup->GetLowKey());
        instrument.highKey = key(keygroup->GetHighKey());
        instrument.lowVelocity = key(keygroup->GetLowVelocity());
        instrument.highVelocity = key(keygroup->GetHighVelocity());
    }
    properties.SetInstrument(instrument);

    // Only oscillators that also implement this interface have such options; for others the
    // properties stay as they were.
    if (const auto* const options = dynamic_cast<const HandleSamplePlaybackOptions*>(this))
    {
        const ScopedSpinLock hold(sampleLock);
        properties.SetPlaybackOptions(options->GetPlaybackOptions());
    }
}

// Takes the path by value because WriteSample may change it; the comparison and the load below
// need the name really written.
bool SampleBasedOscillator::SaveSampleTo(Path target, bool withOptions)
{
    const bool written = WriteSample(target, withOptions, false);
    if (written && target != samplePath)
    {
        // Taken only after the export is over, so the file writing does not run under this lock.
        const ScopedSpinLock hold(GetLock());
        LoadSample(target);
    }
    return written;
}

String SampleBasedOscillator::GetOwnSampleFileName() const
{
    if (const SampleRef* const reference = GetSampleRef())
        return reference->GetPath().GetFileName();
    return samplePath.GetFileName();
}

// A sample on the device is written over its own path without a question; any other goes to a
// folder the user picks, under its own file name. False stands for a cancelled choice as well as a
// failed write.
bool SampleBasedOscillator::SaveSampleAs(bool withOptions)
{
    Path target = samplePath;
    if (! OnDevice(samplePath))
    {
        const std::optional<Path> folder = SampleSavePrompts::Get().ChooseFolder(chooseFolderTitle);
        if (! folder)
            return false;
        target = *folder / Path(GetOwnSampleFileName());
    }
    return SaveSampleTo(target, withOptions);
}

bool SampleBasedOscillator::OfferToKeepTemporarySample()
{
    const SampleRef* const reference = GetSampleRef();
    if (reference == nullptr || ! IsTemporarySample())
        return false;

    SampleSavePrompts& prompts = SampleSavePrompts::Get();
    // Whether the sample is loaded is tested after the question has been answered, just before the
    // answer is acted on.
    if (! prompts.AskToSaveTemporarySample(samplePath) || ! reference->IsLoaded())
        return false;

    // Only an unwritable folder leads to another round. A cancelled choice, a failed write and a
    // success each leave the loop.
    for (;;)
    {
        const std::optional<Path> folder = prompts.ChooseFolder(chooseFolderTitle);
        if (! folder)
            return false;

        // The chosen folder is tried with a probe file of its own first (never the target, which
        // may hold a file the user keeps), so that an unwritable folder is answered at once.
        const Path probe = *folder / Path(String(".qel-write-test-") + String(juce::Uuid().toString()));
        // The stream returned here is a temporary that dies with the condition, so the probe file
        // is closed before it is deleted below.
        if (probe.CreateOutputStream() == nullptr)
        {
            prompts.ShowError("Error", "Could not write in directory");
            continue;
        }
        probe.Delete(false);

        Path target = *folder / Path(GetOwnSampleFileName());

        if (! WriteSample(target, false, true) || target.IsEmpty())
        {
            ReportErrorMessage(sample_collection::failureTitle, sample_collection::FailureMessage(target));
            return false;
        }
        const ScopedSpinLock hold(GetLock());
        LoadSample(target);
        return true;
    }
}

// Compares the text of the parent folder with the start of the temporary folder's path, so samples
// in its subfolders count too.
bool SampleBasedOscillator::IsTemporarySample() const
{
    const String temporary = Path::GetTemporaryFolder().GetString();
    return ! samplePath.IsEmpty() && samplePath.GetParent().GetString().StartsWith(temporary.CStr());
}

bool SampleBasedOscillator::IsSampleEdited() const
{
    const SampleRef* const reference = GetSampleRef();
    return reference != nullptr && SampleEditor::GetInstance().IsModified(*reference);
}

// Combined with IsSampleEdited in CollectSample: a true result would make the sample count as
// edited, and so be collected whatever its volume. This implementation adds nothing.
bool SampleBasedOscillator::CollectsAsEdited() const
{
    return false;
}

void SampleBasedOscillator::SaveSampleForDocument(ElementSaveContext& context)
{
    if (context.copyFiles)
    {
        CollectSample(context);
        return;
    }

    // An edited sample is saved by its editor; a temporary one is offered to be kept. Whether
    // that asks is the installed prompts' choice: a host's state save never does.
    SampleRef* const reference = GetSampleRef();
    if (reference == nullptr)
        return;
    Path edited;
    // Success with an empty path does not count as saved here; control then falls through to the
    // offer for temporary samples.
    if (SampleEditor::GetInstance().SaveModifiedSample(*reference, edited) && ! edited.IsEmpty())
    {
        const ScopedSpinLock hold(GetLock());
        LoadSample(edited);
        return;
    }
    (void) OfferToKeepTemporarySample();
}

void SampleBasedOscillator::CollectSample(ElementSaveContext& context)
{
    const bool edited = IsSampleEdited() || CollectsAsEdited();
    // Handled before Collect is called, since Collect does nothing without a copy folder and an
    // edit would go unsaved.
    if (context.copyFolder.IsEmpty())
    {
        // Nowhere to collect to: an edited (or sliced) sample that must be kept is saved as: over
        // its own file on the device, through a temporary file; from another volume into a
        // folder the user chooses.
        if (edited && sample_collection::MustCollect(samplePath, edited, context) && ! SaveSampleAs(false))
            ReportErrorMessage(sample_collection::failureTitle, sample_collection::FailureMessage(samplePath));
        return;
    }

    // Reads the format under the sample lock and lets go at once, so the lock is not held during
    // the collection. Without a loaded sample the naming assumes a single WAV file.
    const SampleProperties::FileFormat format = [this] {
        const ScopedSpinLock hold(sampleLock);
        const SampleRef* const reference = GetSampleRef();
        return reference != nullptr && reference->IsLoaded() ? reference->GetProperties().GetFileFormat()
                                                             : SampleProperties::FileFormat::Wav;
    }();
    const std::uint32_t channels = sampleChannels.load(std::memory_order_relaxed);
    // Has to predict the name WriteSample will choose, so both pass true for the forced WAV name.
    // If no names can be made, the wanted path is kept.
    const auto naming = [&](const Path& wanted) {
        const auto names = MakeSampleExportNames(wanted, format == SampleProperties::FileFormat::MultiFile,
                                                 channels, true);
        return names ? names->target : wanted;
    };
    // A file written under another name than the one asked for counts as a failure, because
    // Collect records the asked-for path as the copy that later uses of this source share.
    const auto writer = [this](const Path& target) {
        Path written = target;
        return WriteSample(written, true, true) && written == target;
    };

    const sample_collection::Result result =
        sample_collection::Collect(samplePath, edited, context, naming, writer);
    // Any other outcome leaves the oscillator on its present path. A collected path equal to the
    // present one needs no new load.
    if (result.outcome == sample_collection::Result::Outcome::Failed)
        ReportErrorMessage(sample_collection::failureTitle, sample_collection::FailureMessage(result.path));
    else if (result.outcome == sample_collection::Result::Outcome::Collected && result.path != samplePath)
    {
        const ScopedSpinLock hold(GetLock());
        LoadSample(result.path);
    }
}

} // namespace qel
