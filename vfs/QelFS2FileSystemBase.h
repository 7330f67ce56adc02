#pragma once

#include "vfs/QelFS2FileOutputStream.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qel::fs2
{

/** The streams over a version-2 container file: one input stream per calling thread, and in
    read-write mode one buffered output stream.

    Every reader seeks its thread's stream right before it reads, so threads never share a file
    position. Reads go through a buffer, since the tree is walked in fields of a few bytes (a
    system call each, unbuffered). In read-write mode the output is flushed before a thread's
    stream is handed out, and a thread's buffer is dropped when the output wrote since, so reads
    see everything written.

    Thread safety: GetInputStream from any thread (the map of streams is guarded); the output
    stream is for the one thread that uses a read-write container.
*/
class FileSystemBase
{
public:
    /** mode 0 (low byte) opens read-write: the file is created when missing, and the output stream
        (buffered, flushed without a disk sync) is opened without truncating. Any other mode opens read-only and never creates a file. */
    FileSystemBase(const juce::File& file, int mode);
    virtual ~FileSystemBase();

    FileSystemBase(const FileSystemBase&) = delete;
    FileSystemBase& operator=(const FileSystemBase&) = delete;

    /** The calling thread's stream over the container file, made on first use and kept until
        closing; null when the file cannot be opened for reading. */
    [[nodiscard]] juce::InputStream* GetInputStream();

    /** The output stream; null in read-only mode or when the file cannot be written. */
    [[nodiscard]] juce::OutputStream* GetOutputStream() noexcept { return output.get(); }

    [[nodiscard]] bool IsReadWrite() const noexcept { return (mode & 0xFF) == 0; }
    [[nodiscard]] const juce::File& GetFile() const noexcept { return file; }

protected:
    /** Drops every per-thread stream and the output stream (which flushes it). */
    void CloseStreams();

    juce::File file;
    int mode;
    std::unique_ptr<FileOutputStream> output;

private:
    static constexpr int readBufferBytes = 16384;

    /** One thread's reading: the file, and a buffer over it made again after the output wrote. */
    struct Input
    {
        std::unique_ptr<juce::FileInputStream> file;
        std::unique_ptr<juce::BufferedInputStream> buffered;
        std::uint64_t writesSeen = 0;
    };

    std::recursive_mutex inputLock; // guards inputs
    std::map<std::thread::id, Input> inputs;
};

} // namespace qel::fs2
