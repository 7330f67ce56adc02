#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** What the plug-in sets up once per process before its first processor: the element types and
    sample readers it links, the implicit modulation sources, the product definition, the plugin
    factory and the file locations (the shared XDG data folder, resources from the bundle).

    Resources of a bundle: an LV2 bundle holds them beside its library; a VST3 bundle in
    "Contents/Resources", two folders up from "Contents/<arch>-linux/". The environment variable
    KESTROVA_ZELL_RESOURCES names another folder.

    Thread safety: Ensure may be called from any thread; the first call does the work. */
struct ExtensionStartup
{
    static void Ensure();

    /** The resource folder for a plug-in library at libraryFile. */
    [[nodiscard]] static juce::File ResourceFolderFor(const juce::File& libraryFile);
};

} // namespace qel
