#pragma once

#include <cstdint>

namespace qel
{

/** The id of the filter effects' shared float description "Freq" (20 to 20000 Hz, default 1000,
    logarithmic mapping, value texts with the nearest note: FrequencyValueText.h). It is registered once per process, during static initialisation and at
    the latest by the first call. The reader of older route XML compares a destination's id with
    it. Any thread. */
[[nodiscard]] std::uint32_t GetFilterFreqParameterId();

} // namespace qel
