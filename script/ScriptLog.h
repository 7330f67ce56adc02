#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qel
{

/** A bounded lock-free queue of short text lines (Vyukov's sequence-numbered ring): any thread
    pushes without blocking or allocating, one reader drains. A line longer than a slot is cut;
    a push to a full ring is dropped and counted.

    Thread safety: Push from any thread, the audio thread included; Pop from one thread at a time.
*/
class LogLineRing
{
public:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kLineBytes = 480;

    LogLineRing() noexcept;

    /** Copies text (length bytes) and its time stamp into a free slot. False when full. */
    bool Push(const char* text, std::size_t length, std::time_t stamp) noexcept;

    /** Takes the oldest line into text and stamp. False when empty. */
    bool Pop(std::string& text, std::time_t& stamp);

    [[nodiscard]] std::uint64_t GetDropped() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        std::time_t stamp = 0;
        std::uint32_t length = 0;
        std::array<char, kLineBytes> text {};
    };
    std::array<Slot, kSlots> slots;
    alignas(64) std::atomic<std::size_t> head { 0 };
    alignas(64) std::atomic<std::size_t> tail { 0 };
    std::atomic<std::uint64_t> dropped { 0 };
};

/** The script log file "ScriptProcessor.log": one line per script error or out-of-memory report,
    "<date time>: <text>". Lines are queued without blocking by any thread (the audio thread and
    Lua's allocator included) and appended to the file by a background writer thread started on
    first use; the file is never truncated. Folder: the XDG user data folder ($XDG_DATA_HOME, else
    ~/.local/share) and the product's folder in it, created when missing; a setting can move it.
*/
class ScriptLog
{
public:
    /** Queues one line stamped now. Any thread, no allocation, no lock. */
    static void Append(const char* text) noexcept;

    /** Writes every queued line now (the writer does it on its own within about 200 ms).
        Not the audio thread. */
    static void Flush();

    /** Full path of the log file; creates the folder. Not the audio thread. */
    static std::string GetLogFile();

    /** Moves the log to another folder (tests, settings); empty restores the default. Not the
        audio thread. */
    static void SetFolder(const std::string& folder);

    /** The line shape of the file: "5 Mar 2021 9:07:03: text". */
    static std::string FormatLine(std::time_t stamp, const std::string& text);
};

} // namespace qel
