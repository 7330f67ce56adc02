#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <memory>

namespace qel
{

class SequencerBase;

/** A change prepared on the message thread and carried out by the audio thread at the start of
    the track's next block; whatever it displaces it keeps, so that it is freed with the command
    back on the message thread. */
class SequencerCommand
{
public:
    virtual ~SequencerCommand() = default;
    /** Audio thread: no allocation, no freeing, no lock. */
    virtual void Execute(SequencerBase& sequencer) noexcept = 0;
};

/** The one path for commands into the audio thread, and the way back for spent ones.

    Thread safety: Post and CollectSpent on the message thread (one producer); ExecuteAll on the
    audio thread (one consumer). Lock-free, fixed capacity, no allocation after construction.
*/
class SequencerCommandRing
{
public:
    static constexpr std::size_t capacity = 1024;

    SequencerCommandRing() = default;
    ~SequencerCommandRing();

    SequencerCommandRing(const SequencerCommandRing&) = delete;
    SequencerCommandRing& operator=(const SequencerCommandRing&) = delete;

    /** False when the ring is full (the command is then freed unexecuted). Frees the spent
        commands first. Message thread. */
    bool Post(std::unique_ptr<SequencerCommand> command);
    /** Frees the commands the audio thread has finished with. Message thread. */
    void CollectSpent();
    /** Executes every posted command in order and hands it back. Audio thread. */
    void ExecuteAll(SequencerBase& sequencer) noexcept;

private:
    boost::lockfree::spsc_queue<SequencerCommand*, boost::lockfree::capacity<capacity>> posted;
    boost::lockfree::spsc_queue<SequencerCommand*, boost::lockfree::capacity<capacity>> spent;
    // A spent command that found the return ring full waits here for the next block.
    SequencerCommand* held = nullptr;
};

} // namespace qel
