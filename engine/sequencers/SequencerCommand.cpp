#include "engine/sequencers/SequencerCommand.h"

namespace qel
{

SequencerCommandRing::~SequencerCommandRing()
{
    // No block runs any more: whatever is left is freed here.
    SequencerCommand* command = nullptr;
    while (posted.pop(command))
        delete command;
    CollectSpent();
    delete held;
}

bool SequencerCommandRing::Post(std::unique_ptr<SequencerCommand> command)
{
    CollectSpent();
    if (! posted.push(command.get()))
        return false;
    (void) command.release();
    return true;
}

void SequencerCommandRing::CollectSpent()
{
    SequencerCommand* command = nullptr;
    while (spent.pop(command))
        delete command;
}

void SequencerCommandRing::ExecuteAll(SequencerBase& sequencer) noexcept
{
    if (held != nullptr && spent.push(held))
        held = nullptr;
    SequencerCommand* command = nullptr;
    // The return ring is as large as the posting ring, so it can be full only when the message
    // thread has not collected for a long while; then execution waits too.
    while (held == nullptr && posted.pop(command))
    {
        command->Execute(sequencer);
        if (! spent.push(command))
            held = command;
    }
}

} // namespace qel
