/*
 * Keeps an image path and placement set by the script and shows them in an ImageDisplay on the
 * message thread. A changed property requests a refresh, which reaches ShowImage through
 * ApplyToView and loads the picture again. While the widget still follows its image, the picture's
 * size goes back as a change record, and HandleViewEvent gives it to the model.
 */
#include "scriptui/Image.h"

#include <algorithm>

#include "scriptui/ImageDisplay.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

Image::Image(const String& name) : Widget(name)
{
    SetShowLabel(false);
}

void Image::SetImage(const String& path)
{
    if (path == GetImage())
        return;
    image.Set(path);
    RequestRefresh();
}

void Image::SetPlacement(int flags)
{
    if (flags == GetPlacement())
        return;
    placement.store(flags, std::memory_order_relaxed);
    RequestRefresh();
}

void Image::OnSizeChanged()
{
    followImage.store(false, std::memory_order_relaxed);
}

// Shows the image at once, so a new view does not depend on a later refresh.
std::shared_ptr<WidgetWrapper> Image::CreateView(EngineProxy&, const String&)
{
    auto view = MakeView(GetCaption(), std::make_shared<ImageDisplay>());
    ShowImage(*view);
    return view;
}

void Image::ShowImage(WidgetWrapper& view)
{
    auto* display = dynamic_cast<ImageDisplay*>(view.GetInner());
    if (display == nullptr)
        return;
    // Stays invalid without a path or an owner; the display then draws nothing and reports 0 x 0.
    juce::Image picture;
    if (const String path = GetImage(); ! path.IsEmpty() && GetOwner() != nullptr)
        picture = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(path);
    display->SetImage(picture);
    display->SetPlacement(GetPlacement());

    const juce::Point<int> natural = display->GetNaturalSize();
    if (SizeFollowsImage())
    {
        view.setSize(natural.x, natural.y);
        // The model takes the size on the script thread; the view shows it meanwhile.
        if (natural.x != GetWidth() || natural.y != GetHeight())
        {
            // The limits keep the packed value reversible: the width leaves the sign bit clear and
            // the height cannot spill into the width. 640 x 480 packs to 41943520, which unpacks
            // to 640 and 480.
            const int w = std::clamp(natural.x, 0, 0x7fff);
            const int h = std::clamp(natural.y, 0, 0xffff);
            (void) PostChange(kNaturalSizeChange, view.shared_from_this(), (w << 16) | h);
        }
    }
    else
        view.setSize(GetWidth(), GetHeight());
}

void Image::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    if (record.kind == UpdateKind::Refresh)
        ShowImage(view);
}

// Following is checked again here because the script may have set a size after the view posted its
// record.
void Image::HandleViewEvent(const ChangeRecord& record, WidgetWrapper&)
{
    // Only the first image that loads with another size sizes the widget.
    if (record.kind == kNaturalSizeChange && SizeFollowsImage())
        SetSize(record.value >> 16, record.value & 0xffff);
}

void Image::PushToLua(lua_State* L)
{
    lua::Stack<Image*>::Push(L, this);
}

namespace
{
namespace image
{
Image* Make(lua_State* L, String name)
{
    return AdoptWidget(L, std::make_shared<Image>(name));
}
String Path(Image& i) { return i.GetImage(); }
void SetPath(Image& i, String p) { i.SetImage(p); }
int Placement(Image& i) { return i.GetPlacement(); }
void SetPlacement(Image& i, int flags) { i.SetPlacement(flags); }
} // namespace image
} // namespace

// Both properties go through the comparing setters, so a script that assigns the current value
// again causes no refresh.
void RegisterImages(lua_State* L)
{
    lua::Class<Image, Widget>(L, "Image")
        .Property("image", &image::Path, &image::SetPath)
        .Property("rectanglePlacement", &image::Placement, &image::SetPlacement)
        .Commit();
    lua::DefGlobal(L, "_Image", &image::Make);
}

} // namespace qel::ScriptUI
