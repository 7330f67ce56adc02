/*
 * Carries out an indexing job on its own thread and reduces whatever happens there to a progress
 * value and an outcome. The thread takes the roots in order while handlers on the database's
 * signals poll the cancel flag; an exception carries a cancelled or failed walk out to the code
 * that stores the outcome.
 */
#include "database/FileDatabaseIndexer.h"

#include "database/FileDatabase.h"
#include "vfs/Volume.h"

#include <chrono>

namespace qel
{

// The new thread can be running before this constructor returns, so the atomics it writes must be
// initialised first: keep thread the last member declared in the class.
FileDatabaseIndexer::FileDatabaseIndexer(std::string databasePath, std::vector<Path> paths)
    : thread([this, path = std::move(databasePath), roots = std::move(paths)] { Run(path, roots); })
{
}

FileDatabaseIndexer::~FileDatabaseIndexer()
{
    Cancel();
    Wait();
}

void FileDatabaseIndexer::Wait()
{
    if (thread.joinable())
        thread.join();
}

void FileDatabaseIndexer::Run(const std::string& databasePath, const std::vector<Path>& roots)
{
    try
    {
        FileDatabase database(databasePath);
        // Polls the cancel flag on every file and every 100 SQLite steps.
        std::atomic<double> volumeStart { 0.0 };
        const double share = roots.empty() ? 1.0 : 1.0 / static_cast<double>(roots.size());
        database.indexingProgress.Connect(this, [&](double at) {
            progress.store(volumeStart.load() + at * share);
            if (cancelled.load())
                database.RequestInterrupt();
        });
        database.progressSignal.Connect(this, [&](Database*) {
            if (cancelled.load())
                database.RequestInterrupt();
        });
        for (std::size_t i = 0; i < roots.size(); ++i)
        {
            if (cancelled.load())
                throw IndexingCancelled();
            // With 4 roots share is 0.25, so halfway through the third root (i = 2) progress reads
            // 0.5 + 0.5 * 0.25 = 0.625.
            volumeStart.store(static_cast<double>(i) * share);
            auto* volume = roots[i].GetVolume();
            if (volume != nullptr && volume->GetKind() == Volume::Kind::Container && roots[i] == volume->GetRootPath())
                database.IndexVolume(*volume);
            else
            {
                sqlite3x::sqlite3_txn transaction(database.Connection());
                database.IndexFolder(roots[i], 0.0, 1.0);
                transaction.commit();
            }
        }
        progress.store(1.0);
        outcome.store(Outcome::Finished);
    }
    catch (const IndexingCancelled&)
    {
        outcome.store(Outcome::Cancelled);
    }
    catch (...)
    {
        // An interrupted statement surfaces as a database_error, so the flag, not the exception's
        // type, tells a cancel from a failure.
        outcome.store(cancelled.load() ? Outcome::Cancelled : Outcome::Failed);
    }
}

} // namespace qel
