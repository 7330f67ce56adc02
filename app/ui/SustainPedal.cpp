#include "app/ui/SustainPedal.h"

namespace qel
{

RenderEvent SustainPedal::MakeEvent(int value) noexcept
{
    RenderEvent event {};
    event.type = EventType::Controller;
    event.input = -1;
    event.channel = -1;
    event.layer = -1;
    event.data1 = controller;
    event.data2 = value;
    return event;
}

void SustainPedal::ButtonChanged(bool on)
{
    const int value = on ? 127 : 0;
    if (value == current.load(std::memory_order_relaxed))
        return;
    current.store(value, std::memory_order_relaxed);
    // A newer value replaces one still waiting: only the last pedal position matters.
    pending = true;
    pendingValue = value;
    Retry();
}

void SustainPedal::Retry()
{
    if (! pending || ! post)
        return;
    if (post(MakeEvent(pendingValue)))
        pending = false;
}

} // namespace qel
