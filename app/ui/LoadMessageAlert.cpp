/*
 * Collects errors reported on other threads and shows them to the user in one warning box.
 * ErrorReported copies each error into pending under a lock and asks for an update;
 * handleAsyncUpdate takes the whole list on the message thread, traces it and shows what Compose
 * makes of it. Reports that come in before that update runs share one box.
 */
#include "app/ui/LoadMessageAlert.h"

#include <algorithm>
#include <utility>

#include "engine/element/Error.h"
#include "foundation/TraceLog.h"

namespace qel
{

namespace
{
// Element paths end with "/" after each name: the fewer, the nearer the root.
int Depth(const juce::String& path)
{
    return path.retainCharacters("/").length();
}
} // namespace

LoadMessageAlert::LoadMessageAlert(EngineProxy& engineProxy, juce::Component& editorComponent)
    : proxy(engineProxy), editor(&editorComponent)
{
    proxy.AddErrorListener(*this);
}

LoadMessageAlert::~LoadMessageAlert()
{
    // Unregistering comes first: a report arriving after the cancel would ask for a new update.
    proxy.RemoveErrorListener(*this);
    cancelPendingUpdate();
}

void LoadMessageAlert::ErrorReported(Error* error)
{
    if (error == nullptr)
        return;
    {
        const std::lock_guard scope(pendingLock);
        // The texts are copied here, so the Error is not needed once this call returns.
        pending.push_back({error->GetPath().ToJuce(), error->GetTitle().ToJuce(), error->GetMessage().ToJuce()});
    }
    triggerAsyncUpdate();
}

LoadMessageAlert::Box LoadMessageAlert::Compose(const std::vector<Message>& messages)
{
    std::vector<Message> ordered(messages);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Message& a, const Message& b) { return Depth(a.path) < Depth(b.path); });

    // On an empty list all_of runs no test, so front() is not touched.
    const bool oneTitle =
        std::all_of(ordered.begin(), ordered.end(), [&](const Message& m) { return m.title == ordered.front().title; });
    Box box;
    box.title = ordered.empty() || ! oneTitle ? juce::String("Error") : ordered.front().title;
    juce::StringArray lines;
    for (const Message& message : ordered)
        lines.addIfNotAlreadyThere(oneTitle ? message.text : message.title + ": " + message.text);
    const int shown = static_cast<int>(shownMessages);
    if (lines.size() > shown)
    {
        // Counted after repeats are dropped: ten different lines leave eight, then "and 2 more
        // messages".
        const int rest = lines.size() - shown;
        lines.removeRange(shown, rest);
        lines.add("and " + juce::String(rest) + (rest == 1 ? " more message" : " more messages"));
    }
    box.text = lines.joinIntoString("\n");
    return box;
}

void LoadMessageAlert::handleAsyncUpdate()
{
    std::vector<Message> messages;
    {
        const std::lock_guard scope(pendingLock);
        messages.swap(pending);
    }
    if (messages.empty())
        return;
    // The trace gets every message, including repeats and those the box only counts.
    for (const Message& message : messages)
        TraceLog((message.path + ": " + message.title + ": " + message.text).toStdString());
    const Box box = Compose(messages);
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, box.title, box.text, "OK",
                                           editor.getComponent());
}

} // namespace qel
