#pragma once

#include <atomic>
#include <memory>

#include "script/ScriptCommandBase.h"
#include "script/ScriptCommandBudget.h"
#include "script/ScriptCommandHooks.h"

namespace qel
{

/** _browseForFile: asks the file chooser of ScriptCommandHooks for a file. The dialog runs on its
    own thread; the command thread waits for its answer in short slices and stops waiting when the
    script cancels the command or the command thread is told to exit (shut-down), so a dialog that
    never answers cannot hang the program. */
class AsyncBrowseForFileCmd : public ScriptCommand<AsyncBrowseForFileCmd>
{
public:
    AsyncBrowseForFileCmd(LuaManager* owner, ScriptFileChooser::Mode mode, const char* title, const char* initial,
                          const char* patterns) noexcept;

    /** The chosen file's full path; "" until one was chosen. */
    [[nodiscard]] const char* GetResult() const noexcept { return result.CStr(); }
    [[nodiscard]] ScriptFileChooser::Mode GetMode() const noexcept { return mode; }

    /** The initial file or folder offered: an absolute path naming an existing folder or file, or a
        name with an extension in an existing folder; else empty (the chooser's default place). */
    [[nodiscard]] static Path ChooseInitial(const char* initial);

protected:
    void Execute() override;

private:
    // Shared with the chooser's callback, which may outlive the command.
    struct Answer
    {
        std::atomic<bool> done { false };
        String chosen; // written before done is set
    };

    ScriptFileChooser::Mode mode;
    CommandText title;
    CommandText initial;
    CommandText patterns;
    CommandText result;
};

/** _loadData: reads a text file beside the script. A missing file is no error: success with data
    nil (scripts rely on it to tell "no saved data yet"). A text that the script's command budget
    or the command pool cannot hold is not kept: success false, data nil. */
class AsyncDataLoadCmd : public ScriptCommand<AsyncDataLoadCmd>
{
public:
    /** The largest file read (the command pool's growth limit). */
    static constexpr std::size_t kMaxBytes = 10 * 1'024'000 - 4096;

    AsyncDataLoadCmd(LuaManager* owner, const char* path) noexcept;

    /** The text read up to its first NUL byte; null while nothing has been read. */
    [[nodiscard]] const char* GetData() const noexcept { return data.Get(); }

protected:
    void Execute() override;

private:
    CommandText path;
    BudgetedPayload data; // set by Execute
    std::weak_ptr<ScriptProcessor> processor;
};

/** _saveData: writes a copy of the text (up to its first NUL) to a file scripts may write. The file
    is replaced whole or not at all; success only when every byte was written. */
class AsyncDataSaveCmd : public ScriptCommand<AsyncDataSaveCmd>
{
public:
    /** Copies data into the command pool, counted against the owner's command budget. A copy that
        the budget or the pool refuses is not made: the command then writes nothing and ends with
        success false, and its data is nil. Script thread: never waits for the pool lock. */
    AsyncDataSaveCmd(LuaManager* owner, const char* data, const char* path) noexcept;

    /** The copy being written; null when it was refused. */
    [[nodiscard]] const char* GetData() const noexcept { return data.Get(); }

protected:
    void Execute() override;

private:
    CommandText path;
    BudgetedPayload data;
    std::weak_ptr<ScriptProcessor> processor;
};

} // namespace qel
