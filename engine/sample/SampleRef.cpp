/*
 * Shares loaded samples between users by path, with separate user counts for the memory and the
 * streamed form. Get finds or creates the reference, counts the user under the registry lock and
 * then loads under the reference's own loadLock; Release counts down, takes the data out and
 * deletes a registered reference when both counts reach 0. A new sample is put in place under
 * dataLock, after which revision moves on. References built from a memory sample never enter the
 * table and cannot be reloaded.
 */
#include "engine/sample/SampleRef.h"

#include "engine/sample/SampleException.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamingEngine.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <new>

namespace qel
{

/** The process-wide table of registered references by path text, under one recursive spin lock
    that also guards every load and release. */
class SampleRegistry
{
public:
    static SampleRegistry& GetInstance()
    {
        // Never destroyed: elements held by other statics may release their samples during
        // exit, after a function-local registry would already be gone.
        static SampleRegistry* const registry = new SampleRegistry;
        return *registry;
    }

    RecursiveSpinLock lock;
    std::map<String, SampleRef*> references; // under lock
};

namespace
{
const SampleProperties& NoProperties()
{
    // One shared default object, so GetProperties can return a reference even when nothing is
    // loaded.
    static const SampleProperties none;
    return none;
}
} // namespace

SampleRef* SampleRef::Get(const Path& path, std::int32_t mode)
{
    SampleRegistry& registry = SampleRegistry::GetInstance();
    SampleRef* reference = nullptr;
    {
        const ScopedSpinLock guard(registry.lock);
        // The subscript inserts a null entry for an unknown path; if construction throws, the
        // handler must erase it, or GetRegisteredCount would count a reference that does not
        // exist.
        SampleRef*& slot = registry.references[path.GetString()];
        if (slot == nullptr)
        {
            try
            {
                slot = new SampleRef(path);
            }
            catch (...)
            {
                registry.references.erase(path.GetString());
                throw;
            }
            slot->registered = true;
        }
        reference = slot;
        // Counted before the lock goes, so no release can delete the reference while it loads.
        ++(mode == streamedMode ? reference->streamedUsers : reference->memoryUsers);
    }
    // Loaded outside the registry lock, so a slow file does not hold up other paths. A failed load
    // still returns the counted reference, which the caller has to release; GetErrorText holds the
    // reason.
    reference->LoadData(mode);
    return reference;
}

void SampleRef::Release(SampleRef* reference, std::int32_t mode)
{
    if (reference == nullptr)
        return;
    SampleRegistry& registry = SampleRegistry::GetInstance();
    // Declared outside the locked block so that their destructors run after the guard's. The
    // reference goes first, then the data taken from it.
    FreedData freed;
    std::unique_ptr<SampleRef> deleted;
    {
        const ScopedSpinLock guard(registry.lock);
        std::int32_t& users = mode == streamedMode ? reference->streamedUsers : reference->memoryUsers;
        // A release without a matching user is ignored instead of driving the count below 0.
        if (users == 0)
            return;
        if (--users == 0)
            freed = reference->TakeData(mode);

        // Both counts must be 0. With one user of each form, releasing the streamed one frees only
        // the streamed data; the reference stays until the memory user goes as well. Unregistered
        // references are not deleted here.
        if (reference->registered && reference->memoryUsers == 0 && reference->streamedUsers == 0)
        {
            registry.references.erase(reference->path.GetString());
            // Cleared so that the destructor, which runs after the lock is given back, does not
            // search the table again.
            reference->registered = false;
            deleted.reset(reference);
        }
    }
    // The data and the reference are freed after the registry lock: closing a streamed file may
    // wait for the streaming engine.
}

std::size_t SampleRef::GetRegisteredCount()
{
    SampleRegistry& registry = SampleRegistry::GetInstance();
    const ScopedSpinLock guard(registry.lock);
    return registry.references.size();
}

SampleRef::SampleRef(const Path& samplePath) : path(samplePath)
{
}

SampleRef::SampleRef(std::unique_ptr<MemorySample> sample)
    : path(sample != nullptr ? Path(sample->GetProperties().GetFilePath()) : Path()),
      fromMemory(true),
      memorySample(std::move(sample))
{
    loaded.store(memorySample != nullptr, std::memory_order_release);
}

SampleRef::~SampleRef()
{
    if (! registered)
        return;
    // A registered reference deleted by hand must not stay in the table.
    SampleRegistry& registry = SampleRegistry::GetInstance();
    const ScopedSpinLock guard(registry.lock);
    const auto found = registry.references.find(path.GetString());
    // The pointer is compared so that an entry of another reference under the same path is left
    // alone.
    if (found != registry.references.end() && found->second == this)
        registry.references.erase(found);
}

bool SampleRef::Load(std::int32_t mode)
{
    {
        SampleRegistry& registry = SampleRegistry::GetInstance();
        const ScopedSpinLock guard(registry.lock);
        // The user is counted even when loading fails, so a failed Load still leaves a count for
        // Release in the same mode to take back.
        ++(mode == streamedMode ? streamedUsers : memoryUsers);
    }
    return LoadData(mode);
}

bool SampleRef::LoadData(std::int32_t mode)
{
    // Loads of one reference run one after another: a second caller waits, then finds the sample
    // present and returns at once.
    const std::lock_guard loading(loadLock);
    const bool success = mode == streamedMode ? LoadStreamed() : LoadMemory();
    if (success)
        errorText = String();
    loaded.store(success, std::memory_order_release);
    return success;
}

// Opens a reader for the path and hands its ownership to use. Failures to open, sample exceptions
// and lack of memory, including those raised inside use, become false with errorText set. The
// caller must hold loadLock, which guards errorText.
template <typename UseReader>
bool SampleRef::ReadWithReader(UseReader&& use)
{
    try
    {
        std::unique_ptr<SampleReader> reader(path.CreateSampleReader());
        if (reader == nullptr)
        {
            errorText = String("Cannot open the sample file '") + path.GetString() + "'";
            return false;
        }
        return use(std::move(reader));
    }
    catch (const SampleException& error)
    {
        errorText = error.GetMessage();
    }
    catch (const std::bad_alloc&)
    {
        errorText = String("Not enough memory for the sample '") + path.GetString() + "'";
    }
    return false;
}

bool SampleRef::LoadMemory()
{
    if (memorySample != nullptr)
        return true;
    // A sample given at construction has no file to be read again, so the load fails here.
    if (fromMemory)
    {
        errorText = "The in-memory sample is gone";
        return false;
    }

    std::unique_ptr<MemorySample> sample;
    const bool read = ReadWithReader([&](std::unique_ptr<SampleReader> reader) {
        // The reader dies with this lambda, so its error text has to be copied out now.
        sample = reader->ReadMemorySample();
        if (sample == nullptr)
            errorText = reader->GetErrorText();
        return sample != nullptr;
    });
    if (! read)
        return false;

    {
        // Only the pointer change is locked, not the file read before it, so GetMemoryUsageMB is
        // not held up by a slow load.
        const std::lock_guard writing(dataLock);
        memorySample = std::move(sample);
    }
    // Raised after the new sample is in place, so whoever sees the new number can find the new
    // data.
    revision.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool SampleRef::LoadStreamed()
{
    if (streamedSample != nullptr)
        return true;
    // This shared pointer keeps the engine alive while the file is opened, and the streamed sample
    // then takes it over.
    std::shared_ptr<StreamingEngine> engine = StreamingEngine::GetInstance();
    if (engine == nullptr)
    {
        errorText = String("Cannot stream the sample '") + path.GetString() + "': the streaming engine is not running";
        return false;
    }
    if (fromMemory)
    {
        errorText = "An in-memory sample cannot be streamed";
        return false;
    }

    std::shared_ptr<StreamedSample> sample;
    const bool opened = ReadWithReader([&](std::unique_ptr<SampleReader> reader) {
        sample = std::make_shared<StreamedSample>(std::move(reader), std::move(engine));
        return true;
    });
    if (! opened)
        return false;

    {
        const std::lock_guard writing(dataLock);
        streamedSample = std::move(sample);
    }
    revision.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

SampleRef::FreedData SampleRef::TakeData(std::int32_t mode)
{
    FreedData freed;
    // Release calls this with the registry lock held, so code that holds dataLock must not ask for
    // the registry lock, or the two could deadlock. The data is only moved out here; the caller
    // destroys it later.
    const std::lock_guard writing(dataLock);
    if (mode == streamedMode)
        freed.streamed = std::move(streamedSample);
    else if (! fromMemory)
        freed.memory = std::move(memorySample);
    return freed;
}

std::int32_t SampleRef::GetUserCount(std::int32_t mode) const noexcept
{
    SampleRegistry& registry = SampleRegistry::GetInstance();
    const ScopedSpinLock guard(registry.lock);
    return mode == streamedMode ? streamedUsers : memoryUsers;
}

const SampleProperties& SampleRef::GetProperties() const noexcept
{
    // The memory form wins when both are loaded. The result points into the sample, so it is valid
    // only while that sample stays loaded.
    if (const MemorySample* sample = memorySample.get())
        return sample->GetProperties();
    if (const StreamedSample* sample = streamedSample.get())
        return sample->GetProperties();
    return NoProperties();
}

double SampleRef::GetMemoryUsageMB() const noexcept
{
    const std::shared_lock reading(dataLock);
    return memorySample != nullptr ? memorySample->GetMemoryUsageMB() : 0.0;
}

String SampleRef::GetErrorText() const
{
    // Waits for a running load to finish, so the text belongs to a completed attempt; it is
    // returned as a copy.
    const std::lock_guard loading(loadLock);
    return errorText;
}

void SampleRef::NotifyModified(const Sample::SampleModification& modification)
{
    // Raised before the signal, so listeners that compare revisions already see the new one.
    revision.fetch_add(1, std::memory_order_acq_rel);
    modified.Emit(this, modification);
}

} // namespace qel
