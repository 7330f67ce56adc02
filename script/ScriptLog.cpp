#include "script/ScriptLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace qel
{

LogLineRing::LogLineRing() noexcept
{
    for (std::size_t i = 0; i < kSlots; ++i)
        slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool LogLineRing::Push(const char* text, std::size_t length, std::time_t stamp) noexcept
{
    std::size_t position = head.load(std::memory_order_relaxed);
    for (;;)
    {
        Slot& slot = slots[position % kSlots];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0)
        {
            if (head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                const std::size_t n = std::min(length, kLineBytes);
                if (n > 0)
                    std::memcpy(slot.text.data(), text, n);
                slot.length = static_cast<std::uint32_t>(n);
                slot.stamp = stamp;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        else
            position = head.load(std::memory_order_relaxed);
    }
}

bool LogLineRing::Pop(std::string& text, std::time_t& stamp)
{
    const std::size_t position = tail.load(std::memory_order_relaxed);
    Slot& slot = slots[position % kSlots];
    if (slot.sequence.load(std::memory_order_acquire) != position + 1)
        return false;
    text.assign(slot.text.data(), slot.length);
    stamp = slot.stamp;
    tail.store(position + 1, std::memory_order_relaxed);
    slot.sequence.store(position + kSlots, std::memory_order_release);
    return true;
}

namespace
{
struct ScriptLogWriter
{
    LogLineRing ring;
    std::mutex fileMutex; // writer thread and Flush; never taken by producers
    std::mutex folderMutex;
    std::string folder;
    std::thread thread;
    std::atomic<bool> started { false };
    std::atomic<bool> stopping { false };

    static ScriptLogWriter& Get()
    {
        static ScriptLogWriter writer;
        return writer;
    }

    ~ScriptLogWriter()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        WritePending();
    }

    void EnsureThread()
    {
        bool expected = false;
        if (started.compare_exchange_strong(expected, true))
            thread = std::thread([this] {
                while (! stopping.load())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    WritePending();
                }
            });
    }

    std::string Folder()
    {
        std::lock_guard lock(folderMutex);
        if (! folder.empty())
            return folder;
        std::filesystem::path base;
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != 0)
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
            base = std::filesystem::path(home) / ".local" / "share";
        else
            base = std::filesystem::temp_directory_path();
        return (base / "KestrovaZellZezud").string();
    }

    std::string File()
    {
        const std::filesystem::path dir = Folder();
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        return (dir / "ScriptProcessor.log").string();
    }

    void WritePending()
    {
        std::lock_guard lock(fileMutex);
        std::string text;
        std::time_t stamp = 0;
        std::ofstream out;
        while (ring.Pop(text, stamp))
        {
            if (! out.is_open())
                out.open(File(), std::ios::app);
            if (out)
                out << ScriptLog::FormatLine(stamp, text) << '\n';
        }
    }
};
} // namespace

void ScriptLog::Append(const char* text) noexcept
{
    ScriptLogWriter& writer = ScriptLogWriter::Get();
    const char* line = text != nullptr ? text : "<no error message>";
    writer.ring.Push(line, std::strlen(line), std::time(nullptr));
}

void ScriptLog::Flush()
{
    ScriptLogWriter& writer = ScriptLogWriter::Get();
    writer.EnsureThread();
    writer.WritePending();
}

std::string ScriptLog::GetLogFile()
{
    ScriptLogWriter& writer = ScriptLogWriter::Get();
    writer.EnsureThread();
    return writer.File();
}

void ScriptLog::SetFolder(const std::string& folder)
{
    ScriptLogWriter& writer = ScriptLogWriter::Get();
    writer.WritePending();
    std::lock_guard lock(writer.folderMutex);
    writer.folder = folder;
}

std::string ScriptLog::FormatLine(std::time_t stamp, const std::string& text)
{
    static constexpr const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm local {};
    localtime_r(&stamp, &local);
    char head[64];
    std::snprintf(head, sizeof head, "%d %s %d %d:%02d:%02d: ", local.tm_mday, months[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return head + text;
}

} // namespace qel
