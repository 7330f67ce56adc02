#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/framework/EngineProxy.h"

namespace qel
{

/** Tells the user what went wrong while loading: the errors of the engine's tree, which a program
    that loaded with problems (samples not found, values refused or clamped) reports as it is
    installed. The errors that arrive together (an install reports all of its program's at once)
    make one warning box over the editor, as the app shows its other errors; each error also goes
    to the trace with the path of the element that reported it.

    Registered with the engine proxy for its lifetime. The engine keeps the errors reported while
    nobody listens and hands them over at registration, so a program loaded while the editor was
    closed is reported when it opens.

    Thread safety: ErrorReported on the reporting thread (any thread but the audio thread, which
    reports nothing); the box and the trace on the message thread. */
class LoadMessageAlert final : public EngineProxy::ErrorListener, private juce::AsyncUpdater
{
public:
    /** One error as the box and the trace take it. */
    struct Message
    {
        juce::String path;
        juce::String title;
        juce::String text;
    };

    /** What one box says. */
    struct Box
    {
        juce::String title;
        juce::String text;
    };

    /** The box names this many messages one by one; one last line counts the rest. */
    static constexpr std::size_t shownMessages = 8;

    /** The editor is where the box is centred; both outlive this. */
    LoadMessageAlert(EngineProxy& proxy, juce::Component& editor);
    ~LoadMessageAlert() override;

    LoadMessageAlert(const LoadMessageAlert&) = delete;
    LoadMessageAlert& operator=(const LoadMessageAlert&) = delete;

    /** The box for messages that arrived together: their common title (else "Error", each line
        then led by its own title); the messages of elements nearest the root first (an importer's
        summary before the players' own reports), repeats once. */
    [[nodiscard]] static Box Compose(const std::vector<Message>& messages);

    void ErrorReported(Error* error) override;

private:
    void handleAsyncUpdate() override;

    EngineProxy& proxy;
    juce::Component::SafePointer<juce::Component> editor;
    std::mutex pendingLock; // guards pending: reporting thread and message thread
    std::vector<Message> pending;
};

} // namespace qel
