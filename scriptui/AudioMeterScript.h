#pragma once

#include <atomic>
#include <optional>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A level meter of one output bus of an engine element (Lua "AudioMeter"). Without a name
    label; 0 x 0 until the script sizes it. The element's path is taken at creation. */
class AudioMeterScript : public Widget
{
public:
    static constexpr std::int32_t kOverColourId = 0x20022000;
    static constexpr std::int32_t k0dBColourId = 0x20022001;
    static constexpr std::int32_t k3dBColourId = 0x20022002;
    static constexpr std::int32_t k6dBColourId = 0x20022003;
    static constexpr std::int32_t k10dBColourId = 0x20022004;
    static constexpr std::int32_t kBackgroundColourId = 0x20022006;
    static constexpr std::int32_t kForegroundColourId = 0x20022007;
    static constexpr std::int32_t kTextColourId = 0x20022008;

    AudioMeterScript(const String& name, const String& elementPath, bool vertical, std::uint32_t bus, bool tap);

    [[nodiscard]] const String& GetElementPath() const noexcept { return elementPath; }
    [[nodiscard]] bool IsVertical() const noexcept { return vertical; }
    [[nodiscard]] std::uint32_t GetBus() const noexcept { return bus; }
    [[nodiscard]] bool GetTap() const noexcept { return tap; }

    [[nodiscard]] bool GetDisplayScale() const noexcept { return displayScale.load(std::memory_order_relaxed); }
    void SetDisplayScale(bool on);
    [[nodiscard]] bool GetDisplayAsMono() const noexcept { return displayAsMono.load(std::memory_order_relaxed); }
    void SetDisplayAsMono(bool on);
    [[nodiscard]] String GetStripImage() const noexcept { return stripImage.Get(); }
    /** The frame count given with the strip (negative counts become 0); none before. */
    [[nodiscard]] std::optional<int> GetStripFrames() const noexcept;
    void SetStripImage(const String& path, int frames);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    const String elementPath;
    const bool vertical;
    const std::uint32_t bus;
    const bool tap;
    std::atomic<bool> displayScale { false };
    std::atomic<bool> displayAsMono { false };
    SharedProperty<String> stripImage;
    std::atomic<int> stripFrames { -1 }; // -1: absent
};

/** "AudioMeter" and "_AudioMeter". */
void RegisterAudioMeters(lua_State* L);

} // namespace qel::ScriptUI
