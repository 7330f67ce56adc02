/*
 * Holds one process-wide form in an atomic: standalone until Set replaces it, read back by Get.
 */
#include "app/ui/UiVariant.h"

#include <atomic>

namespace qel
{
namespace
{

std::atomic<UiVariant::Form> currentUiForm { UiVariant::Form::standalone };

} // namespace

void UiVariant::Set(Form newForm) noexcept
{
    currentUiForm.store(newForm);
}

UiVariant::Form UiVariant::Get() noexcept
{
    return currentUiForm.load();
}

} // namespace qel
