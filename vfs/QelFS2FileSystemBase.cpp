/*
 * Opens the container's streams and hands each thread its own buffered reader, matching the
 * output's write count against the one seen when that buffer was made.
 */
#include "vfs/QelFS2FileSystemBase.h"

namespace qel::fs2
{
FileSystemBase::FileSystemBase(const juce::File& containerFile, int openMode) : file(containerFile), mode(openMode)
{
    if (!IsReadWrite())
        return;
    // The output stream opens only an existing file, so a missing one is created first.
    if (!file.existsAsFile())
        file.create();
    output = std::make_unique<FileOutputStream>(file);
    if (!output->openedOk())
        output.reset();
}

FileSystemBase::~FileSystemBase()
{
    CloseStreams();
}

void FileSystemBase::CloseStreams()
{
    {
        std::lock_guard<std::recursive_mutex> guard(inputLock);
        inputs.clear();
    }
    output.reset();
}

juce::InputStream* FileSystemBase::GetInputStream()
{
    std::uint64_t writes = 0;
    if (output != nullptr)
    {
        output->flush();
        writes = output->GetWriteCount();
    }

    std::lock_guard<std::recursive_mutex> guard(inputLock);
    Input& entry = inputs[std::this_thread::get_id()];
    if (entry.file == nullptr)
    {
        auto stream = std::make_unique<juce::FileInputStream>(file);
        // The entry stays without a file after a failed open, so the thread's next call tries
        // again.
        if (!stream->openedOk())
            return nullptr;
        entry.file = std::move(stream);
    }
    // Only this thread reads through its entry, so replacing the buffer here is safe.
    if (entry.buffered == nullptr || entry.writesSeen != writes)
    {
        // The buffer does not own the file stream, so it can be replaced while the file stays
        // open. In read-only mode the count stays 0 and the first buffer is kept.
        entry.buffered = std::make_unique<juce::BufferedInputStream>(entry.file.get(), readBufferBytes, false);
        entry.writesSeen = writes;
    }
    return entry.buffered.get();
}

} // namespace qel::fs2
