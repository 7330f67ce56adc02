#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** The interface shared by the history buffers: sized when the owner is prepared, grown only
    when a larger block or delay is needed, cleared when the owner resets. */
class AudioProcessor
{
public:
    virtual ~AudioProcessor() = default;

    /** Set-up code, allocates: channels, a value stored for the owner, and the length. */
    virtual void Setup(int channels, std::uint32_t setupValue, int length) = 0;
    /** SetLength(n) when the length is below n; otherwise nothing (and no allocation). */
    virtual void EnsureLength(int n) = 0;
    /** Zeroes every value and puts the write position after the history region. */
    virtual void Clear() noexcept = 0;
    /** Set-up code, allocates: a new length keeping the history region. */
    virtual void SetLength(int n) = 0;
};

/** A multichannel store of recent samples: per channel a history region of `extra` values
    followed by `length` values, with one write position counted from the start. Owners use it
    as a ring over all extra + length values (WriteCircular) or as an append buffer after the
    history region (Append), and read values and position directly.

    Allocate, Setup, SetLength and EnsureLength are set-up code: owners size the buffer for the
    largest block when they are prepared, and EnsureLength allocates only as a fallback when a
    larger need turns up. Append and WriteCircular are audio-thread code: they never allocate,
    and a write beyond the arrays is cut short at their end (and asserted in debug builds)
    rather than corrupting memory. One thread at a time. */
class DataTail : public AudioProcessor
{
public:
    DataTail() = default;

    /** Replaces the arrays: channels x (extra + length) floats, zeroed when clear is set; a
        length that would leave no values becomes 1. The position is left as it was. */
    void Allocate(int channels, std::uint32_t setupValue, int length, int extra, bool clear);

    void Setup(int channels, std::uint32_t setupValue, int length) override;
    void EnsureLength(int n) override;
    void Clear() noexcept override;
    void SetLength(int n) override;

    /** Copies n values per channel from inputs[c] + offset to the position; position += n. */
    void Append(const float* const* inputs, int n, int offset) noexcept;

    /** Writes n values per channel into the ring of extra + length values at the position,
        wrapping to 0; the position ends at the ring's size (not 0) when the write ends there. */
    void WriteCircular(const float* const* inputs, int n, int offset) noexcept;

    [[nodiscard]] int GetLength() const noexcept { return length; }
    [[nodiscard]] int GetExtra() const noexcept { return extra; }
    [[nodiscard]] int GetChannelCount() const noexcept { return channelCount; }
    [[nodiscard]] std::uint32_t GetSetupValue() const noexcept { return setupValue; }
    [[nodiscard]] int GetPosition() const noexcept { return position; }
    void SetPosition(int p) noexcept { position = p; }
    /** extra + length values of channel c. */
    [[nodiscard]] float* GetChannel(int c) noexcept { return data[std::size_t(c)].data(); }
    [[nodiscard]] const float* GetChannel(int c) const noexcept { return data[std::size_t(c)].data(); }

private:
    [[nodiscard]] int Capacity() const noexcept { return extra + length; }

    int length = 1;
    int channelCount = 0;
    std::uint32_t setupValue = 0;
    std::vector<std::vector<float>> data;
    int extra = 0;
    int position = 0;
};

/** The single-channel history buffer, with the same contract as DataTail. */
class DataTail1D : public AudioProcessor
{
public:
    /** A zeroed array of n values (1 when n < 2). Set-up code. */
    explicit DataTail1D(int n = 1);

    /** Ignores channels and the setup value. */
    void Setup(int channels, std::uint32_t setupValue, int length) override;
    void EnsureLength(int n) override;
    void Clear() noexcept override;
    void SetLength(int n) override;

    /** Every value becomes value; position = extra. */
    void Fill(float value) noexcept;

    [[nodiscard]] int GetLength() const noexcept { return length; }
    [[nodiscard]] int GetExtra() const noexcept { return extra; }
    [[nodiscard]] int GetPosition() const noexcept { return position; }
    void SetPosition(int p) noexcept { position = p; }
    [[nodiscard]] float* GetData() noexcept { return data.data(); }
    [[nodiscard]] const float* GetData() const noexcept { return data.data(); }

private:
    int length = 1;
    std::vector<float> data;
    int extra = 0;
    int position = 0;
};

} // namespace qel
