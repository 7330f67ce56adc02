#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/LuaReference.h"
#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A file browser on the script page (Lua "FileSelector"), rooted at a base folder and filtered
    by wildcard patterns; the user's selections and activations reach the script's
    "pathSelected" and "pathActivated" with "filepath" already set. 350 x 95, no name label.

    Paths the script gives are checked when set: the base path must be an existing folder, the
    file path an existing entry, on the device or in the script's own container (or found
    relative to the script). Refused paths are logged and change nothing. */
class FileSelector : public Widget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x20006000;
    static constexpr std::int32_t kTextColourId = 0x20006003;
    static constexpr std::int32_t kHighlightColourId = 0x20006004;
    static constexpr std::int32_t kScrollBarBackgroundColourId = 0x20006005;
    static constexpr std::int32_t kScrollBarThumbColourId = 0x20006006;
    static constexpr std::int32_t kScrollBarTrackColourId = 0x20006007;
    static constexpr std::int32_t kArrowColourId = 0x20006008;

    /** Update kinds of prev() and next(); change kinds of a selection and an activation. */
    static constexpr std::int32_t kSelectPrevious = 10;
    static constexpr std::int32_t kSelectNext = 11;
    static constexpr std::int32_t kPathSelected = 12;
    static constexpr std::int32_t kPathActivated = 13;

    explicit FileSelector(const String& name);

    [[nodiscard]] String GetBasePath() const noexcept { return basePath.Get(); }
    [[nodiscard]] String GetFilePath() const noexcept { return filePath.Get(); }
    [[nodiscard]] String GetFileTypes() const noexcept { return fileTypes.Get(); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetColumnWidth() const noexcept { return columnWidth.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetRowHeight() const noexcept { return rowHeight.load(std::memory_order_relaxed); }
    [[nodiscard]] bool GetDisplayExtension() const noexcept { return displayExtension.load(std::memory_order_relaxed); }
    [[nodiscard]] bool IsSolid() const noexcept { return solid.load(std::memory_order_relaxed); }
    [[nodiscard]] bool GetInvertColourOnSelection() const noexcept { return invert.load(std::memory_order_relaxed); }
    [[nodiscard]] bool GetAllowDnD() const noexcept { return allowDnD.load(std::memory_order_relaxed); }

    /** Each answers whether the path was taken (refused ones are logged). */
    bool SetBasePath(const String& path);
    bool SetFilePath(const String& path);
    void SetFileTypes(const String& patterns);
    void SetFont(const String& name);
    void SetFontSize(float size);
    void SetColumnWidth(int width);
    void SetRowHeight(int height);
    void SetDisplayExtension(bool on);
    /** "gloss..." or "solid..." (the first five letters count); throws otherwise. */
    void SetFillStyle(const String& style);
    [[nodiscard]] String GetFillStyle() const { return IsSolid() ? "solid" : "gloss"; }
    void SetInvertColourOnSelection(bool on);
    void SetAllowDnD(bool on);

    [[nodiscard]] LuaReference& GetPathSelected() noexcept { return pathSelected; }
    [[nodiscard]] LuaReference& GetPathActivated() noexcept { return pathActivated; }

    /** prev() and next(): the view steps to the previous / next matching file. */
    void Previous() { PostUpdate(kSelectPrevious); }
    void Next() { PostUpdate(kSelectNext); }

    /** Whether the text names a path a script may point at (see the class comment). */
    [[nodiscard]] bool IsValidPath(const String& path, bool folderRequired) const;
    /** The path resolved against the script's places (when relative) and normalised. */
    [[nodiscard]] String Resolve(const String& path) const;

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void HandleViewEvent(const ChangeRecord& record, WidgetWrapper& view) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    bool Accept(const String& path, bool folderRequired);
    void CallPathFunction(LuaReference& function);

    SharedProperty<String> basePath;
    SharedProperty<String> filePath;
    SharedProperty<String> fileTypes;
    SharedProperty<String> font;
    std::atomic<float> fontSize { 0.0f };
    std::atomic<int> columnWidth { 120 };
    std::atomic<int> rowHeight { 20 };
    std::atomic<bool> displayExtension { true };
    LuaReference pathSelected;
    LuaReference pathActivated;
    std::atomic<bool> solid { false };
    std::atomic<bool> invert { false };
    std::atomic<bool> allowDnD { true };
};

/** "FileSelector" and "_FileSelector". */
void RegisterFileSelectors(lua_State* L);

} // namespace qel::ScriptUI
