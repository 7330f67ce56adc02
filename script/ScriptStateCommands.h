#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "script/ScriptCommandBase.h"

namespace qel
{

class Element;
struct ScriptElementLocksImpl;

/** The script state file: text XML, root "QEL4" holding one "ScriptProcessor" element. */
namespace scriptstate
{
inline constexpr const char* kRoot = "QEL4";
inline constexpr const char* kProcessor = "ScriptProcessor";
/** The largest state file read. */
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

/** The "ScriptProcessor" element of a state file's text, copied into a new document as its root
    (entities processed, whitespace preserved); null when the text is no well-formed XML or has no
    "QEL4" root child holding a "ScriptProcessor" child. Anything else in the file is ignored.
    Any thread; outside data: never crashes on malformed input. */
std::unique_ptr<tinyxml2::XMLDocument> ParseStateFile(const char* text, std::size_t length);

/** The printed text of a state document (indented form, no declaration, no trailing NUL). */
std::string PrintStateDocument(const tinyxml2::XMLDocument& document);
} // namespace scriptstate

/** _saveState: the processor's state as a state file. The element is composed under the
    message-manager lock and the processor's lock (the script's _onSave runs there); the file is
    written after both are released, replacing the target whole or not at all. */
class AsyncSaveStateCmd : public ScriptCommand<AsyncSaveStateCmd>
{
public:
    AsyncSaveStateCmd(LuaManager* owner, const char* path) noexcept;

protected:
    void Execute() override;

private:
    CommandText path;
    std::weak_ptr<ScriptProcessor> processor;
};

/** _loadState: parses a state file before taking any lock, then hands the processor its
    "ScriptProcessor" element under the locks (applied at the processor's next block). */
class AsyncLoadStateCmd : public ScriptCommand<AsyncLoadStateCmd>
{
public:
    AsyncLoadStateCmd(LuaManager* owner, const char* path) noexcept;

protected:
    void Execute() override;

private:
    CommandText path;
    std::weak_ptr<ScriptProcessor> processor;
};

/** Holds the message-manager lock (when a message thread exists and this is not it) and then the
    element's lock, released in the opposite order. Gives up on the message-manager lock when the
    calling thread is asked to exit. */
class ScriptElementLocks
{
public:
    explicit ScriptElementLocks(const Element& element);
    ~ScriptElementLocks();
    ScriptElementLocks(const ScriptElementLocks&) = delete;
    ScriptElementLocks& operator=(const ScriptElementLocks&) = delete;

private:
    std::unique_ptr<ScriptElementLocksImpl> impl;
};

} // namespace qel
