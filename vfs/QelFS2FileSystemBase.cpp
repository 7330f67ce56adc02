#include "vfs/QelFS2FileSystemBase.h"

namespace qel::fs2
{
FileSystemBase::FileSystemBase(const juce::File& containerFile, int openMode) : file(containerFile), mode(openMode)
{
    if (!IsReadWrite())
        return;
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
    if (output != nullptr)
        output->flush();

    std::lock_guard<std::recursive_mutex> guard(inputLock);
    auto& entry = inputs[std::this_thread::get_id()];
    if (entry == nullptr)
    {
        auto stream = std::make_shared<juce::FileInputStream>(file);
        if (stream->openedOk())
            entry = std::move(stream);
    }
    return entry.get();
}

} // namespace qel::fs2
