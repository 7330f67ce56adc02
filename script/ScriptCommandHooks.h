#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <lua.hpp>
#include <tinyxml2.h>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class Element;
class ScriptProcessor;
class ScriptTreeAccess;

/** The file dialog behind _browseForFile. Browse returns at once; the dialog runs on its own
    (the message thread in the app) and calls done exactly once: with the confirmed file's full
    path, or with an empty text when it was dismissed or could not be shown (at shut-down).
    done may be called on any thread, also from inside Browse. */
class ScriptFileChooser
{
public:
    enum class Mode
    {
        open = 0,
        save = 1
    };

    virtual ~ScriptFileChooser() = default;
    virtual void Browse(Mode mode, const String& title, const Path& initial, const String& patterns,
                        std::function<void(const String& chosen)> done) = 0;
};

/** What the background commands need of the layers above the script host, filled in once at
    start-up (before any script runs) by whoever assembles the engine; tests set stand-ins.
    Every entry may stay empty: the commands then do without (see each entry). */
struct ScriptCommandHooks
{
    /** The element behind a Lua argument, or null when the value is no element or a deleted one.
        Empty: no Lua value is an element. Script thread. */
    std::function<Element*(lua_State*, int)> toElement;

    /** A script-given path looked up beside the script, its program and the performance. Empty:
        the path itself, else the path in the script's folder. Command thread. */
    std::function<Path(ScriptProcessor&, const Path&)> resolveScriptRelativePath;

    /** Appends the processor's "ScriptProcessor" state element under root; the script's _onSave
        runs in it. Called with the processor's lock held. Empty: state saves fail. */
    std::function<void(ScriptProcessor&, tinyxml2::XMLElement& root)> saveState;

    /** Hands a loaded state document (root "ScriptProcessor") to the processor, which applies it
        at its next block. Called with the processor's lock held. Empty: state loads fail. */
    std::function<void(ScriptProcessor&, std::unique_ptr<tinyxml2::XMLDocument>)> setPendingState;

    /** Folders below which scripts may write (and read) native files besides their own folder:
        the app's data folder, the user's documents. */
    std::vector<Path> allowedRoots;

    /** The engine classes above the script host; null: element commands do nothing (success
        false) and element arguments are refused. */
    std::shared_ptr<ScriptTreeAccess> tree;

    /** The dialog of _browseForFile; null: every browse ends dismissed. */
    std::shared_ptr<ScriptFileChooser> fileChooser;

    /** The process-wide hooks. Written at start-up, read by any thread afterwards. */
    static ScriptCommandHooks& Get();
};

} // namespace qel
