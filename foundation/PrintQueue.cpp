#include "foundation/PrintQueue.h"

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

} // namespace

void PrintQueue::Start()
{
    std::call_once(started, [] {
        auto* state = new PrintState();
        printState.store(state, std::memory_order_release);
        std::thread([state] {
            for (;;)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                PrintPending(*state);
            }
        }).detach();
        std::atexit([] { Flush(); });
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
