#pragma once

#include "engine/sample/MemorySample.h"

#include <type_traits>
#include <vector>

namespace qel
{

/** The memory sample with values of type T (short or float); see MemorySample for the layout.

    Thread safety: as MemorySample.
*/
template <typename T>
class MemorySampleImpl final : public MemorySample
{
    static_assert(std::is_same_v<T, short> || std::is_same_v<T, float>);

public:
    /** Zero-filled buffer for the properties' channel and frame counts. Throws std::bad_alloc. */
    explicit MemorySampleImpl(SampleProperties sampleProperties);

    /** Takes a buffer already laid out with its guard frames: channels x (frames + 3) values.
        Throws std::invalid_argument for any other size. */
    MemorySampleImpl(SampleProperties sampleProperties, std::vector<T>&& bufferWithGuardFrames);

    [[nodiscard]] bool HoldsInt16() const noexcept override { return std::is_same_v<T, short>; }
    void ReadFrames(std::uint32_t startFrame, float* destination, std::uint32_t frameCount) const noexcept override;
    [[nodiscard]] const void* GetFirstFrame() const noexcept override { return GetData(); }
    [[nodiscard]] void* GetFirstFrame() noexcept override { return GetData(); }
    void UpdateGuardFrames() noexcept override;

    /** The first real frame. */
    [[nodiscard]] const T* GetData() const noexcept { return buffer.data() + channels; }
    [[nodiscard]] T* GetData() noexcept { return buffer.data() + channels; }
    /** The whole buffer, leading guard frame first. */
    [[nodiscard]] const std::vector<T>& GetBuffer() const noexcept { return buffer; }

private:
    std::vector<T> buffer;
};

extern template class MemorySampleImpl<short>;
extern template class MemorySampleImpl<float>;

} // namespace qel
