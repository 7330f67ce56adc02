#pragma once

#include <cstdint>
#include <utility>

#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** The product's description of itself as a plugin: names that build its identifiers, whether
    its formats share one settings domain, its channel configurations and its editor.

    The product installs its definition once at start-up (Install); until then, and for programs
    without a product (tests, tools), the base class's neutral answers apply: a generic
    identifier, separate settings per format, MIDI accepted, one configuration without input and
    with a stereo output, a 1024 x 768 editor.

    Thread safety: the queries are const and may run on any thread; Install at start-up only.
*/
class PluginDefinition
{
public:
    /** Input layout, then output layout. */
    using ChannelConfig = std::pair<ChannelSetType, ChannelSetType>;

    PluginDefinition() = default;
    virtual ~PluginDefinition() = default;

    /** The reverse-domain manufacturer prefix, the first part of every identifier. */
    [[nodiscard]] virtual const char* GetManufacturerDomain() const { return "org.qel"; }
    /** The product's identifier word, the second part of every identifier. */
    [[nodiscard]] virtual const char* GetProductIdentifier() const { return "Plugin"; }
    [[nodiscard]] virtual const char* GetProductName() const { return "Plugin"; }
    [[nodiscard]] virtual const char* GetVersionString() const { return "1.0.0"; }

    /** True: every format uses one settings domain; false: each format has its own. */
    [[nodiscard]] virtual bool UsesSharedSettings() const { return false; }
    [[nodiscard]] virtual bool AcceptsMidi() const { return true; }

    [[nodiscard]] virtual std::uint32_t GetNumChannelConfigurations() const { return 1; }
    /** GetNumChannelConfigurations pairs. */
    [[nodiscard]] virtual const ChannelConfig* GetChannelConfigurations() const;

    [[nodiscard]] virtual int GetEditorWidth() const { return 1024; }
    [[nodiscard]] virtual int GetEditorHeight() const { return 768; }
    /** The smallest editor a resizable window or host may make (the starting size by default). */
    [[nodiscard]] virtual int GetMinimumEditorWidth() const { return GetEditorWidth(); }
    [[nodiscard]] virtual int GetMinimumEditorHeight() const { return GetEditorHeight(); }
    /** The toolkit's display-orientation bits. */
    [[nodiscard]] virtual int GetSupportedOrientations() const { return 15; }
    [[nodiscard]] virtual bool HasVirtualKeyboard() const { return false; }
    [[nodiscard]] virtual bool HasSessionMenu() const { return false; }
    [[nodiscard]] virtual bool IsResizable() const { return false; }
    [[nodiscard]] virtual bool IsFullScreen() const { return false; }

    /** The installed definition, or the neutral one when none was installed. Any thread. */
    [[nodiscard]] static const PluginDefinition& Get() noexcept;

    /** Installs the product's definition (not owned; it must outlive every plugin); nullptr
        restores the neutral one. Start-up, before any plugin exists. */
    static void Install(const PluginDefinition* definition) noexcept;
};

} // namespace qel
