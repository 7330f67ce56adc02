#include "foundation/AsyncCommandManagerChannel.h"
#include "foundation/AsyncCommandManagerCommand.h"
#include "foundation/AsyncCommandManagerHolder.h"
#include "foundation/PrintQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qel::AsyncCommandManager;
using Command = AsyncCommandManager::Command;
using Channel = AsyncCommandManager::Channel;
using State = Command::State;
using namespace std::chrono_literals;

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Base of the test commands: counts live objects so leaks show, and records whether it ran.
class TestCommand : public Command
{
public:
    TestCommand() { live.fetch_add(1); }
    ~TestCommand() override { live.fetch_sub(1); }

    std::atomic<bool> executed { false };
    static inline std::atomic<int> live { 0 };

protected:
    void Execute() override
    {
        executed = true;
        Work();
    }
    virtual void Work() {}
};

// Appends its (poster, sequence) to a log that only the command thread writes, and doubles a value.
class RecordingCommand : public TestCommand
{
public:
    struct Entry
    {
        int poster;
        int sequence;
    };

    RecordingCommand(std::vector<Entry>& l, int p, int s) : poster(p), sequence(s), log(l) {}

    const int poster;
    const int sequence;
    int result = 0;

private:
    void Work() override
    {
        log.push_back({ poster, sequence });
        result = sequence * 2;
        SetSuccess(true);
    }
    std::vector<Entry>& log;
};

// Holds the command thread until opened.
struct Gate
{
    std::atomic<bool> entered { false };
    std::atomic<bool> open { false };
};

class GateCommand : public TestCommand
{
public:
    explicit GateCommand(Gate& g) : gate(g) {}

private:
    void Work() override
    {
        gate.entered = true;
        WaitFor([this] { return gate.open.load(); });
        SetSuccess(true);
    }
    Gate& gate;
};

// Runs until asked to cancel; optionally reports the cancellation.
class CancellableCommand : public TestCommand
{
public:
    explicit CancellableCommand(bool reportCancel) : report(reportCancel) {}
    std::atomic<bool> started { false };

private:
    void Work() override
    {
        started = true;
        WaitFor([this] { return IsCancelRequested(); });
        if (report)
            MarkCancelled();
    }
    const bool report;
};

// Holds the thread until the thread itself is asked to exit (shut-down).
class UntilShutdownCommand : public TestCommand
{
public:
    std::atomic<bool> started { false };

private:
    void Work() override
    {
        started = true;
        WaitFor([] { return juce::Thread::currentThreadShouldExit(); });
        SetSuccess(true);
    }
};

// Far larger than a region of the command pool.
class OversizedCommand : public TestCommand
{
    std::array<char, 1'100'000> payload {};
};

class AsyncCommandManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        channel = std::make_shared<Channel>();
        usedBlocksBefore = AsyncCommandManager::GetPoolStats().usedBlockCount;
    }

    void TearDown() override
    {
        channel.reset();
        // The thread may still hold its reference to the last command for a moment.
        EXPECT_TRUE(WaitFor([] { return TestCommand::live.load() == 0; }, 5s)) << TestCommand::live.load() << " commands leaked";
        const auto stats = AsyncCommandManager::GetPoolStats();
        EXPECT_TRUE(stats.consistent);
        EXPECT_EQ(stats.usedBlockCount, usedBlocksBefore) << "command memory not given back to the pool";
    }

    // Pops `count` commands, waiting for each; stops early (with a failure) after a long wait.
    std::vector<boost::intrusive_ptr<Command>> PopDone(Channel& from, std::size_t count)
    {
        std::vector<boost::intrusive_ptr<Command>> done;
        while (done.size() < count)
        {
            if (! WaitFor([&] { return from.HasDone(); }))
            {
                ADD_FAILURE() << "only " << done.size() << " of " << count << " commands came back";
                break;
            }
            done.push_back(from.PopDone());
        }
        return done;
    }

    template <typename C>
    static C& As(const boost::intrusive_ptr<Command>& command)
    {
        return *static_cast<C*>(command.get());
    }

    std::shared_ptr<Channel> channel;
    std::size_t usedBlocksBefore = 0;
};
} // namespace

TEST_F(AsyncCommandManagerTest, CommandsRunAndComeBackInPostingOrder)
{
    std::vector<RecordingCommand::Entry> log;
    std::vector<boost::intrusive_ptr<RecordingCommand>> posted;
    for (int i = 0; i < 3; ++i)
    {
        posted.emplace_back(new RecordingCommand(log, 0, i));
        EXPECT_EQ(posted.back()->GetState(), State::Pending);
        ASSERT_TRUE(channel->Post(posted.back()));
    }
    EXPECT_EQ(posted[1]->GetId(), posted[0]->GetId() + 1);
    EXPECT_EQ(posted[2]->GetId(), posted[1]->GetId() + 1);

    const auto done = PopDone(*channel, 3);
    ASSERT_EQ(done.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(done[i], posted[i]);
        EXPECT_EQ(done[i]->GetState(), State::Finished);
        EXPECT_STREQ(Command::GetStateName(done[i]->GetState()), "finished");
        EXPECT_TRUE(done[i]->IsFinished());
        EXPECT_TRUE(done[i]->IsSuccess());
        EXPECT_EQ(done[i]->GetProgress(), 1.0);
        EXPECT_EQ(posted[i]->result, 2 * i);
        EXPECT_EQ(log[i].sequence, i);
    }
    EXPECT_EQ(channel->PopDone(), nullptr);
    EXPECT_FALSE(channel->HasDone());
}

TEST_F(AsyncCommandManagerTest, CancelledBeforeItRunsComesBackCancelledWithoutRunning)
{
    Gate gate;
    ASSERT_TRUE(channel->Post(new GateCommand(gate)));
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));

    boost::intrusive_ptr<TestCommand> cancelled(new TestCommand());
    ASSERT_TRUE(channel->Post(cancelled));
    cancelled->Cancel();
    gate.open = true;

    const auto done = PopDone(*channel, 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1], cancelled);
    EXPECT_EQ(cancelled->GetState(), State::Cancelled);
    EXPECT_STREQ(Command::GetStateName(cancelled->GetState()), "cancelled");
    EXPECT_EQ(cancelled->GetProgress(), 1.0);
    EXPECT_FALSE(cancelled->IsSuccess());
    EXPECT_FALSE(cancelled->executed);
}

TEST_F(AsyncCommandManagerTest, WorkStoppedByCancelStaysCancelled)
{
    for (const bool reports : { true, false })
    {
        SCOPED_TRACE(reports ? "work marks itself cancelled" : "work just returns");
        boost::intrusive_ptr<CancellableCommand> command(new CancellableCommand(reports));
        ASSERT_TRUE(channel->Post(command));
        ASSERT_TRUE(WaitFor([&] { return command->started.load(); }));
        EXPECT_EQ(command->GetState(), State::Running);
        command->Cancel();

        const auto done = PopDone(*channel, 1);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(command->GetState(), reports ? State::Cancelled : State::Finished);
        EXPECT_EQ(command->GetProgress(), 1.0);
        EXPECT_FALSE(command->IsSuccess());
    }
}

TEST_F(AsyncCommandManagerTest, CommandOfADestroyedChannelIsDroppedUnrun)
{
    // Two cases: the command still queued when its channel goes, and the command already taken by
    // the thread (pending behind a gate) when its channel goes.
    Gate first, second;
    ASSERT_TRUE(channel->Post(new GateCommand(first)));
    ASSERT_TRUE(WaitFor([&] { return first.entered.load(); }));

    auto doomed = std::make_shared<Channel>();
    boost::intrusive_ptr<TestCommand> queued(new TestCommand());
    ASSERT_TRUE(channel->Post(new GateCommand(second)));
    ASSERT_TRUE(doomed->Post(queued));
    first.open = true;
    ASSERT_TRUE(WaitFor([&] { return second.entered.load(); })); // `queued` is now pending on the thread

    auto doomedToo = std::make_shared<Channel>();
    boost::intrusive_ptr<TestCommand> alsoQueued(new TestCommand());
    ASSERT_TRUE(doomedToo->Post(alsoQueued));

    doomed.reset();
    doomedToo.reset();
    second.open = true;
    ASSERT_EQ(PopDone(*channel, 2).size(), 2u);

    boost::intrusive_ptr<TestCommand> marker(new TestCommand());
    ASSERT_TRUE(channel->Post(marker));
    ASSERT_EQ(PopDone(*channel, 1).size(), 1u);

    for (const auto* command : { queued.get(), alsoQueued.get() })
    {
        EXPECT_FALSE(command->executed);
        EXPECT_EQ(command->GetState(), State::Pending);
        EXPECT_EQ(command->getReferenceCount(), 1) << "only the poster still holds it";
    }
}

TEST_F(AsyncCommandManagerTest, LastChannelReferenceDroppedOnTheCommandThreadDoesNotDeadlock)
{
    auto other = std::make_shared<Channel>();
    Gate gate;
    ASSERT_TRUE(other->Post(new GateCommand(gate)));
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    boost::intrusive_ptr<TestCommand> behind(new TestCommand());
    ASSERT_TRUE(other->Post(behind)); // keeps the channel's to-do queue non-empty

    // While the gate runs, the thread holds the only other reference to `other`.
    std::weak_ptr<Channel> watch = other;
    other.reset();
    EXPECT_FALSE(watch.expired());
    gate.open = true;

    boost::intrusive_ptr<TestCommand> marker(new TestCommand());
    ASSERT_TRUE(channel->Post(marker));
    ASSERT_EQ(PopDone(*channel, 1).size(), 1u) << "the command thread hangs in the channel's destructor";
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(behind->executed);
}

TEST_F(AsyncCommandManagerTest, PostToAnIdleThreadStartsWithoutWaitingForTheTimeout)
{
    boost::intrusive_ptr<TestCommand> warmUp(new TestCommand());
    ASSERT_TRUE(channel->Post(warmUp));
    ASSERT_EQ(PopDone(*channel, 1).size(), 1u);
    std::this_thread::sleep_for(100ms); // the thread is now in its 1,000 ms wait

    boost::intrusive_ptr<TestCommand> command(new TestCommand());
    ASSERT_TRUE(channel->Post(command));
    EXPECT_TRUE(WaitFor([&] { return channel->HasDone(); }, 600ms)) << "the post did not wake the thread";
    EXPECT_EQ(PopDone(*channel, 1).size(), 1u);
}

TEST_F(AsyncCommandManagerTest, FailedPostsAreReported)
{
    // Not owned by a shared pointer: throws and posts nothing.
    {
        auto* unshared = new Channel();
        boost::intrusive_ptr<TestCommand> command(new TestCommand());
        EXPECT_THROW(unshared->Post(command), std::bad_weak_ptr);
        EXPECT_EQ(command->getReferenceCount(), 1);
        delete unshared;
    }

    // A command the pool cannot hold: TryCreate gives null, which the post reports; `new` throws.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Command::TryCreate<OversizedCommand>(), nullptr);
    EXPECT_THROW(boost::intrusive_ptr<Command>(new OversizedCommand()), std::bad_alloc);
    EXPECT_FALSE(channel->Post(Command::TryCreate<OversizedCommand>()));
    // The pool queues its failure line for the print thread; it is the only output.
    qel::PrintQueue::Flush();
    std::fflush(stdout);
    {
        std::istringstream printed(::testing::internal::GetCapturedStdout());
        int lines = 0;
        for (std::string line; std::getline(printed, line); ++lines)
            EXPECT_EQ(line.rfind("tlsf: Impossible allocation request: size=", 0), 0u) << line;
        EXPECT_GT(lines, 0);
    }
    EXPECT_FALSE(channel->Post(nullptr));

    // The audio thread's form succeeds when the pool is free.
    auto command = Command::TryCreate<TestCommand>();
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(channel->Post(command));
    EXPECT_EQ(PopDone(*channel, 1).size(), 1u);
}

TEST_F(AsyncCommandManagerTest, PostsFromSeveralThreadsRunInEachPostersOrder)
{
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    std::vector<RecordingCommand::Entry> log;
    log.reserve(kPosters * kPerPoster);

    std::vector<std::thread> posters;
    std::atomic<int> failedPosts { 0 };
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int s = 0; s < kPerPoster; ++s)
            {
                // One poster uses the audio thread's form, retrying while the pool lock is busy.
                boost::intrusive_ptr<RecordingCommand> command;
                if (p == 0)
                    while ((command = Command::TryCreate<RecordingCommand>(log, p, s)) == nullptr)
                        std::this_thread::yield();
                else
                    command.reset(new RecordingCommand(log, p, s));
                if (! channel->Post(command))
                    ++failedPosts;
            }
        });

    const auto done = PopDone(*channel, kPosters * kPerPoster);
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(failedPosts.load(), 0);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kPosters * kPerPoster));
    ASSERT_EQ(log.size(), done.size());

    std::array<int, kPosters> nextRun {}, nextDone {};
    for (std::size_t i = 0; i < done.size(); ++i)
    {
        ASSERT_EQ(log[i].sequence, nextRun[log[i].poster]++) << "run order of poster " << log[i].poster;
        const auto& command = As<RecordingCommand>(done[i]);
        ASSERT_EQ(command.sequence, nextDone[command.poster]++) << "hand-back order of poster " << command.poster;
        ASSERT_EQ(command.GetState(), State::Finished);
        ASSERT_EQ(command.result, 2 * command.sequence);
    }
}

TEST_F(AsyncCommandManagerTest, PostIntoAFullQueueWaitsForRoom)
{
    Gate gate;
    ASSERT_TRUE(channel->Post(new GateCommand(gate)));
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));

    std::vector<RecordingCommand::Entry> log;
    log.reserve(AsyncCommandManager::kQueueCapacity + 1);
    for (std::size_t i = 0; i < AsyncCommandManager::kQueueCapacity; ++i)
        ASSERT_TRUE(channel->Post(new RecordingCommand(log, 0, static_cast<int>(i))));

    std::atomic<bool> returned { false };
    auto overflow = std::async(std::launch::async, [&] {
        const bool posted = channel->Post(new RecordingCommand(log, 0, static_cast<int>(AsyncCommandManager::kQueueCapacity)));
        returned = true;
        return posted;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "a post into a full queue must wait, not fail";

    gate.open = true;
    EXPECT_TRUE(overflow.get());
    const auto done = PopDone(*channel, AsyncCommandManager::kQueueCapacity + 2);
    ASSERT_EQ(log.size(), AsyncCommandManager::kQueueCapacity + 1);
    for (std::size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(log[i].sequence, static_cast<int>(i));
}

TEST_F(AsyncCommandManagerTest, ShutDownHandsBackQueuedCommandsAsCancelled)
{
    boost::intrusive_ptr<UntilShutdownCommand> running(new UntilShutdownCommand());
    ASSERT_TRUE(channel->Post(running));
    ASSERT_TRUE(WaitFor([&] { return running->started.load(); }));

    std::vector<boost::intrusive_ptr<TestCommand>> queued;
    for (int i = 0; i < 5; ++i)
    {
        queued.emplace_back(new TestCommand());
        ASSERT_TRUE(channel->Post(queued.back()));
    }

    qel::AsyncCommandManagerHolder::DeleteInstance();

    const auto done = PopDone(*channel, 6);
    ASSERT_EQ(done.size(), 6u);
    EXPECT_EQ(done[0], running);
    EXPECT_EQ(running->GetState(), State::Finished);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(done[i + 1], queued[i]);
        EXPECT_EQ(queued[i]->GetState(), State::Cancelled);
        EXPECT_EQ(queued[i]->GetProgress(), 1.0);
        EXPECT_FALSE(queued[i]->executed);
    }

    // The channel outlived its manager: posts fail instead of vanishing, and it goes quietly.
    EXPECT_FALSE(channel->Post(new TestCommand()));
    channel.reset();

    // A new channel brings a new manager.
    channel = std::make_shared<Channel>();
    boost::intrusive_ptr<TestCommand> after(new TestCommand());
    ASSERT_TRUE(channel->Post(after));
    ASSERT_EQ(PopDone(*channel, 1).size(), 1u);
    EXPECT_TRUE(after->executed);
}

// A command or buffer may be let go while the process exits: by a static made before the pool
// (so destroyed after it) or by a thread still winding down. The pool must still be there.
TEST(AsyncCommandPoolDeathTest, ABlockFreedWhileTheProcessExitsFindsThePoolIntact)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the pool is made below
    struct BlockHolder
    {
        void* block = nullptr;
        ~BlockHolder() { AsyncCommandManager::Free(block); }
    };
    EXPECT_EXIT(
        {
            static BlockHolder holder;
            holder.block = AsyncCommandManager::Allocate(64);
            std::exit(holder.block != nullptr ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
