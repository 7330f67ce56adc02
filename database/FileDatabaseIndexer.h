#pragma once

#include "vfs/Path.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qel
{

/** Indexes volumes into a file database on a thread of its own, so the message thread never
    waits on the walk. Progress (0 to 1 over all volumes) and the outcome are read through atomics;
    Cancel stops the walk at the next file or statement, rolling back the folder being indexed.

    The thread opens its own connection to the database file. Each path is a container's root
    (indexed by its manifest folders, IndexVolume) or a folder (indexed whole, in one transaction). Thread safety: construct, poll and cancel from one thread
    (the message thread); the destructor cancels and joins. */
class FileDatabaseIndexer
{
public:
    enum class Outcome
    {
        Running,
        Finished,
        Cancelled,
        Failed,
    };

    FileDatabaseIndexer(std::string databasePath, std::vector<Path> paths);
    ~FileDatabaseIndexer();

    FileDatabaseIndexer(const FileDatabaseIndexer&) = delete;
    FileDatabaseIndexer& operator=(const FileDatabaseIndexer&) = delete;

    [[nodiscard]] double GetProgress() const noexcept { return progress.load(); }
    [[nodiscard]] Outcome GetOutcome() const noexcept { return outcome.load(); }
    void Cancel() noexcept { cancelled.store(true); }
    /** Blocks until the thread ends. */
    void Wait();

private:
    void Run(const std::string& databasePath, const std::vector<Path>& roots);

    std::atomic<double> progress { 0.0 };
    std::atomic<Outcome> outcome { Outcome::Running };
    std::atomic<bool> cancelled { false };
    std::thread thread;
};

} // namespace qel
