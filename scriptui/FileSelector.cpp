#include "scriptui/FileSelector.h"

#include <stdexcept>

#include "script/ScriptProcessor.h"
#include "scriptui/ButtonLook.h"
#include "scriptui/FileSelectorComponent.h"
#include "script/LuaManager.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"
#include "vfs/Volume.h"

namespace qel::ScriptUI
{

FileSelector::FileSelector(const String& name) : Widget(name)
{
    SetShowLabel(false);
    SetSize(350, 95);
}

String FileSelector::Resolve(const String& text) const
{
    Path path(text);
    if (! path.IsAbsolute() && GetOwner() != nullptr)
        path = Path(ScriptResources(GetOwner()->GetProcessor()).ResolveScriptPath(text));
    path.Normalize(true);
    return path.GetString();
}

bool FileSelector::IsValidPath(const String& text, bool folderRequired) const
{
    if (text.IsEmpty())
        return true;
    if (GetOwner() == nullptr)
        return false;
    ScriptProcessor& processor = GetOwner()->GetProcessor();
    Path path(text);
    if (path.IsAbsolute() && path.GetInfo().exists)
    {
        if (Volume* volume = path.GetVolume())
            return volume->GetKind() == Volume::Kind::NativeRoot || volume == processor.GetScriptPath().GetVolume();
    }
    else if (! path.IsAbsolute())
        path = Path(Resolve(text));
    if (! path.IsAbsolute())
        return false;
    const Path::Info info = path.GetInfo();
    if (! info.exists || (folderRequired && ! info.isDirectory))
        return false;
    const Volume* volume = path.GetVolume();
    return volume != nullptr
           && (volume->GetKind() == Volume::Kind::NativeRoot || volume->GetKind() == Volume::Kind::Container);
}

bool FileSelector::Accept(const String& path, bool folderRequired)
{
    if (IsValidPath(path, folderRequired))
        return true;
    if (GetOwner() != nullptr)
    {
        const std::string line = "FilesSelector invalid path: " + path.ToStdString() + "\n";
        GetOwner()->GetProcessor().Log(line.c_str());
    }
    return false;
}

bool FileSelector::SetBasePath(const String& path)
{
    if (! Accept(path, true))
        return false;
    basePath.Set(path);
    RequestRefresh();
    return true;
}

bool FileSelector::SetFilePath(const String& path)
{
    if (! Accept(path, false))
        return false;
    filePath.Set(path);
    RequestRefresh();
    return true;
}

void FileSelector::SetFileTypes(const String& patterns)
{
    fileTypes.Set(patterns);
    RequestRefresh();
}

void FileSelector::SetFont(const String& name)
{
    font.Set(name);
    RequestRefresh();
}

void FileSelector::SetFontSize(float size)
{
    fontSize.store(size, std::memory_order_relaxed);
    RequestRefresh();
}

void FileSelector::SetColumnWidth(int width)
{
    columnWidth.store(width, std::memory_order_relaxed);
    RequestRefresh();
}

void FileSelector::SetRowHeight(int height)
{
    rowHeight.store(height, std::memory_order_relaxed);
    RequestRefresh();
}

void FileSelector::SetDisplayExtension(bool on)
{
    displayExtension.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

void FileSelector::SetFillStyle(const String& style)
{
    const std::string text = style.ToStdString();
    if (text.rfind("gloss", 0) == 0)
        solid.store(false, std::memory_order_relaxed);
    else if (text.rfind("solid", 0) == 0)
        solid.store(true, std::memory_order_relaxed);
    else
        throw std::runtime_error("not a valid fillStyle: 'gloss' or 'solid'");
    RequestRefresh();
}

void FileSelector::SetInvertColourOnSelection(bool on)
{
    invert.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

void FileSelector::SetAllowDnD(bool on)
{
    allowDnD.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> FileSelector::CreateView(EngineProxy&, const String&)
{
    auto view = std::make_shared<FileSelectorComponent>(*this, Path(GetBasePath()), GetFileTypes());
    view->setName(GetCaption().ToJuce());
    return MakeView(GetCaption(), view);
}

void FileSelector::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    auto* browser = dynamic_cast<FileSelectorComponent*>(view.GetInner());
    if (browser == nullptr)
        return;
    switch (record.kind)
    {
        case kSelectPrevious: browser->SelectPrevious(); return;
        case kSelectNext: browser->SelectNext(); return;
        case UpdateKind::Refresh: break;
        default: return;
    }
    const Path base(Resolve(GetBasePath()));
    const String file = GetFilePath().IsEmpty() ? String() : Resolve(GetFilePath());
    browser->SetRoot(base);
    const bool underBase = ! file.IsEmpty() && file.ToStdString().rfind(base.GetString().ToStdString(), 0) == 0;
    browser->SelectPath(Path(underBase ? file : base.GetString()), false);
    browser->SetRowHeight(GetRowHeight());
    browser->SetDisplayExtension(GetDisplayExtension());
    if (GetFileTypes() != browser->GetFileTypes())
        browser->SetFileTypes(GetFileTypes());
    browser->SetSolid(IsSolid());
    if (const auto f = ButtonLook::MakeFont(*browser, *this, GetFont(), GetFontSize()))
        browser->SetItemFont(*f);
}

void FileSelector::CallPathFunction(LuaReference& function)
{
    if (! function.IsFunction())
        return;
    lua_State* L = function.GetState();
    function.Push(L);
    PushToLua(L);
    LuaManager::BudgetedCall(L, 1, 0);
}

void FileSelector::HandleViewEvent(const ChangeRecord& record, WidgetWrapper& view)
{
    if (record.kind != kPathSelected && record.kind != kPathActivated)
        return;
    if (auto* browser = dynamic_cast<FileSelectorComponent*>(view.GetInner()))
    {
        // Taken without a refresh: the view shows it already.
        const String path = browser->GetSelectedPath();
        if (Accept(path, false))
            filePath.Set(path);
    }
    CallPathFunction(record.kind == kPathSelected ? pathSelected : pathActivated);
}

void FileSelector::PushToLua(lua_State* L)
{
    lua::Stack<FileSelector*>::Push(L, this);
}

namespace
{
namespace fileselector
{
FileSelector* Make(lua_State* L, String name)
{
    return AdoptWidget(L, std::make_shared<FileSelector>(name));
}
template <std::int32_t Id> String GetColourOf(FileSelector& f) { return f.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(FileSelector& f, String c) { f.SetColour(Id, c); }
String BasePath(FileSelector& f) { return f.GetBasePath(); }
void SetBasePath(FileSelector& f, String p) { (void) f.SetBasePath(p); }
String FilePath(FileSelector& f) { return f.GetFilePath(); }
void SetFilePath(FileSelector& f, String p) { (void) f.SetFilePath(p); }
String FileType(FileSelector& f) { return f.GetFileTypes(); }
void SetFileType(FileSelector& f, String p) { f.SetFileTypes(p); }
String Font(FileSelector& f) { return f.GetFont(); }
void SetFont(FileSelector& f, String n) { f.SetFont(n); }
float FontSize(FileSelector& f) { return f.GetFontSize(); }
void SetFontSize(FileSelector& f, float s) { f.SetFontSize(s); }
int ColumnWidth(FileSelector& f) { return f.GetColumnWidth(); }
void SetColumnWidth(FileSelector& f, int w) { f.SetColumnWidth(w); }
int RowHeight(FileSelector& f) { return f.GetRowHeight(); }
void SetRowHeight(FileSelector& f, int h) { f.SetRowHeight(h); }
bool DisplayExtension(FileSelector& f) { return f.GetDisplayExtension(); }
void SetDisplayExtension(FileSelector& f, bool on) { f.SetDisplayExtension(on); }
String FillStyle(FileSelector& f) { return f.GetFillStyle(); }
void SetFillStyle(FileSelector& f, String s) { f.SetFillStyle(s); }
bool Invert(FileSelector& f) { return f.GetInvertColourOnSelection(); }
void SetInvert(FileSelector& f, bool on) { f.SetInvertColourOnSelection(on); }
bool AllowDnD(FileSelector& f) { return f.GetAllowDnD(); }
void SetAllowDnD(FileSelector& f, bool on) { f.SetAllowDnD(on); }
StoredValue Selected(FileSelector& f) { return { &f.GetPathSelected() }; }
void SetSelected(FileSelector& f, lua::Value v) { f.GetPathSelected().Assign(v.state, v.index); }
StoredValue Activated(FileSelector& f) { return { &f.GetPathActivated() }; }
void SetActivated(FileSelector& f, lua::Value v) { f.GetPathActivated().Assign(v.state, v.index); }
void Previous(FileSelector& f) { f.Previous(); }
void Next(FileSelector& f) { f.Next(); }
} // namespace fileselector
} // namespace

void RegisterFileSelectors(lua_State* L)
{
    namespace fs = fileselector;
    using F = FileSelector;
    lua::Class<F, Widget>(L, "FileSelector")
        .Property("basepath", &fs::BasePath, &fs::SetBasePath)
        .Property("filepath", &fs::FilePath, &fs::SetFilePath)
        .Property("filetype", &fs::FileType, &fs::SetFileType)
        .Property("font", &fs::Font, &fs::SetFont)
        .Property("fontSize", &fs::FontSize, &fs::SetFontSize)
        .Property("columnWidth", &fs::ColumnWidth, &fs::SetColumnWidth)
        .Property("rowHeight", &fs::RowHeight, &fs::SetRowHeight)
        .Property("displayExtension", &fs::DisplayExtension, &fs::SetDisplayExtension)
        .Property("fillStyle", &fs::FillStyle, &fs::SetFillStyle)
        .Property("invertColourOnSelection", &fs::Invert, &fs::SetInvert)
        .Property("allowDnD", &fs::AllowDnD, &fs::SetAllowDnD)
        .Property("pathSelected", &fs::Selected, &fs::SetSelected)
        .Property("pathActivated", &fs::Activated, &fs::SetActivated)
        .Def("prev", &fs::Previous)
        .Def("next", &fs::Next)
        .Property("backgroundColour", &fs::GetColourOf<F::kBackgroundColourId>, &fs::SetColourOf<F::kBackgroundColourId>)
        .Property("textColour", &fs::GetColourOf<F::kTextColourId>, &fs::SetColourOf<F::kTextColourId>)
        .Property("highlightColour", &fs::GetColourOf<F::kHighlightColourId>, &fs::SetColourOf<F::kHighlightColourId>)
        .Property("scrollBarBackgroundColour", &fs::GetColourOf<F::kScrollBarBackgroundColourId>,
                  &fs::SetColourOf<F::kScrollBarBackgroundColourId>)
        .Property("scrollBarThumbColour", &fs::GetColourOf<F::kScrollBarThumbColourId>,
                  &fs::SetColourOf<F::kScrollBarThumbColourId>)
        .Property("scrollBarTrackColour", &fs::GetColourOf<F::kScrollBarTrackColourId>,
                  &fs::SetColourOf<F::kScrollBarTrackColourId>)
        .Property("arrowColour", &fs::GetColourOf<F::kArrowColourId>, &fs::SetColourOf<F::kArrowColourId>)
        .Commit();
    lua::DefGlobal(L, "_FileSelector", &fs::Make);
}

} // namespace qel::ScriptUI
