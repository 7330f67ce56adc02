/*
 * Turns the registered factory into one process-wide holder when the first window opens, and
 * withdraws the toolkit default when that holder is destroyed.
 */
#include "plugin/framework/PluginLookAndFeel.h"

namespace qel
{
namespace
{
PluginLookAndFeel::Factory& RegisteredFactory()
{
    // Built on first use, so registration also works during another file's static initialisation.
    static PluginLookAndFeel::Factory factory;
    return factory;
}

PluginLookAndFeel* holder = nullptr;
bool firstWindowSeen = false;
} // namespace

void PluginLookAndFeel::SetFactory(Factory factory)
{
    RegisteredFactory() = std::move(factory);
}

void PluginLookAndFeel::InstallForFirstWindow()
{
    if (firstWindowSeen)
        return;
    // Set before the factory runs: a missing factory or null result is not retried later.
    firstWindowSeen = true;

    if (holder == nullptr && RegisteredFactory())
        if (auto lookAndFeel = RegisteredFactory()())
            holder = new PluginLookAndFeel(std::move(lookAndFeel));

    if (holder != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel(holder->lookAndFeel.get());
}

juce::LookAndFeel* PluginLookAndFeel::GetInstalled() noexcept
{
    return holder != nullptr ? holder->lookAndFeel.get() : nullptr;
}

PluginLookAndFeel::PluginLookAndFeel(std::unique_ptr<juce::LookAndFeel> l) : lookAndFeel(std::move(l)) {}

PluginLookAndFeel::~PluginLookAndFeel()
{
    // Resets the default only if it is still this object, before the member is destroyed.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    holder = nullptr;
}

} // namespace qel
