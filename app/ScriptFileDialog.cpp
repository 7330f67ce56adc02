#include "app/ScriptFileDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>

namespace qel
{

void ScriptFileDialog::Browse(Mode mode, const String& title, const Path& initial, const String& patterns,
                              std::function<void(const String& chosen)> done)
{
    auto finish = std::make_shared<std::function<void(const String&)>>(std::move(done));
    const juce::String dialogTitle = title.ToJuce();
    const juce::String start = initial.GetNativePath().GetString().ToJuce();
    const juce::String filters = patterns.IsEmpty() ? juce::String("*") : patterns.ToJuce();

    const bool posted = juce::MessageManager::callAsync([=] {
        const int flags = mode == Mode::save
                              ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting
                              : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        // The chooser keeps itself alive through its own callback, which the toolkit drops once
        // it has run.
        auto chooser = std::make_shared<juce::FileChooser>(dialogTitle, juce::File(start), filters);
        chooser->launchAsync(flags, [chooser, finish](const juce::FileChooser& shown) {
            const juce::File result = shown.getResult();
            (*finish)(result == juce::File() ? String() : String(result.getFullPathName().toRawUTF8()));
        });
    });
    if (! posted)
        (*finish)(String());
}

} // namespace qel
