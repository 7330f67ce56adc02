#include "foundation/AsyncCommandManagerChannel.h"

#include "foundation/AsyncCommandManagerHolder.h"

#include <thread>

namespace qel
{

AsyncCommandManager::Channel::Channel()
{
    AsyncCommandManagerHolder::GetManager().RegisterChannel(*this);
}

AsyncCommandManager::Channel::~Channel()
{
    // Once unregistered the thread no longer reads the to-do queue, so both queues can be emptied
    // here without waiting for it. Commands drained earlier and still pending find this channel gone
    // and are dropped unrun.
    AsyncCommandManager::UnregisterChannel(*this);
    DropAll(todo);
    DropAll(done);
}

bool AsyncCommandManager::Channel::Post(boost::intrusive_ptr<Command> command)
{
    const std::shared_ptr<Channel> self = shared_from_this();
    if (command == nullptr)
        return false;
    AsyncCommandManager* owner = manager.load(std::memory_order_acquire);
    if (owner == nullptr)
        return false;

    command->channel = self;
    PushWaiting(todo, command.detach());
    // Only the first post after the thread's last drain signals it. Deciding this after the push
    // (rather than by whether the queue was empty before it) cannot miss a drain that happens
    // between the test and the push, which would leave the command waiting out the idle timeout.
    owner->RequestWake();
    return true;
}

boost::intrusive_ptr<AsyncCommandManager::Command> AsyncCommandManager::Channel::PopDone() noexcept
{
    Command* command = nullptr;
    if (! done.pop(command))
        return {};
    return boost::intrusive_ptr<Command>(command, false);
}

void AsyncCommandManager::Channel::PushWaiting(Queue& queue, Command* command) noexcept
{
    while (! queue.push(command))
        std::this_thread::yield();
}

void AsyncCommandManager::Channel::DropAll(Queue& queue) noexcept
{
    Command* command = nullptr;
    while (queue.pop(command))
        intrusive_ptr_release(command);
}

} // namespace qel
