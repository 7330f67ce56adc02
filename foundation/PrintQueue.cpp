#include "foundation/PrintQueue.h"

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qel
{

namespace
{

struct QueuedLine
{
    const char* format;
    std::size_t value;
};

struct PrintState
{
    boost::lockfree::queue<QueuedLine, boost::lockfree::capacity<64>> lines;
    std::mutex printing; // the print thread and Flush, so lines come out whole and in order
};

// Made by Start and never destroyed: the print thread and Queue may still run while the
// process's statics are destroyed.
std::atomic<PrintState*> printState{nullptr};
std::once_flag started;

void PrintPending(PrintState& state)
{
    const std::lock_guard<std::mutex> hold(state.printing);
    bool printed = false;
    QueuedLine line{};
    while (state.lines.pop(line))
    {
        std::printf(line.format, line.value);
        printed = true;
    }
    if (printed)
        std::fflush(stdout);
}

// The print thread belongs to the library that holds this code: a host that unloads a plug-in
// runs the library's static destructors, and a thread left running its code after that would
// crash the host. The destructor stops and joins the thread, then prints what is left.
class PrintThread
{
public:
    explicit PrintThread(PrintState& s) : state(s), thread([this] { Run(); }) {}

    ~PrintThread()
    {
        {
            const std::lock_guard<std::mutex> hold(wake);
            stopping = true;
        }
        woken.notify_all();
        thread.join();
        PrintPending(state);
    }

    PrintThread(const PrintThread&) = delete;
    PrintThread& operator=(const PrintThread&) = delete;

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(wake);
        while (! stopping)
        {
            woken.wait_for(hold, std::chrono::milliseconds(50));
            hold.unlock();
            PrintPending(state);
            hold.lock();
        }
    }

    PrintState& state;
    std::mutex wake;
    std::condition_variable woken;
    bool stopping = false;
    std::thread thread;
};

} // namespace

void PrintQueue::Start()
{
    std::call_once(started, [] {
        auto* state = new PrintState();
        printState.store(state, std::memory_order_release);
        static PrintThread printer(*state);
    });
}

bool PrintQueue::Queue(const char* format, std::size_t value) noexcept
{
    PrintState* state = printState.load(std::memory_order_acquire);
    return state != nullptr && state->lines.bounded_push(QueuedLine{format, value});
}

void PrintQueue::Flush()
{
    if (PrintState* state = printState.load(std::memory_order_acquire))
        PrintPending(*state);
}

} // namespace qel
