#include "vfs/MultiFile.h"

#include "vfs/Volume.h"

#include <algorithm>

namespace qel
{

MultiFile::MultiFile(const Path& base, std::uint64_t size, Mode mode)
    : partSize(std::max<std::uint64_t>(size, 1)), basePath(base)
{
    const Path native = basePath.GetNativePath();
    for (std::uint64_t k = 0;; ++k)
    {
        const Path part = PartPath(native, k);
        if (!part.GetInfo().exists)
            break;
        if (mode == Mode::Read)
            inputParts.push_back(part.CreateInputStream());
        else if (mode == Mode::Append)
            outputParts.push_back(part.CreateOutputStream(Volume::KeepExistingContent));
        else
            part.Delete(false);
    }
    if (mode == Mode::Write)
        outputParts.push_back(basePath.CreateOutputStream(0));
}

MultiFile::~MultiFile()
{
    outputParts.clear();
    inputParts.clear();
}

Path MultiFile::PartPath(const Path& base, std::uint64_t part)
{
    if (part == 0)
        return base;
    return base.GetParent() / Path(String("%1%2").Arg(base.GetFileName()).Arg(static_cast<unsigned long long>(part)));
}

void MultiFile::Flush()
{
    const auto index = position / partSize;
    if (index < outputParts.size() && outputParts[index] != nullptr)
        outputParts[index]->Flush();
}

void MultiFile::FlushAll()
{
    for (auto& part : outputParts)
        if (part != nullptr)
            part->Flush();
}

bool MultiFile::SetPosition(std::int64_t newPosition)
{
    position = static_cast<std::uint64_t>(std::max<std::int64_t>(newPosition, 0));
    return true;
}

bool MultiFile::Write(const void* bytes, std::int32_t count)
{
    auto* source = static_cast<const char*>(bytes);
    std::uint64_t remaining = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    while (remaining > 0)
    {
        if (outputParts.empty())
            return false;
        const auto index = position / partSize;
        // The list only grows by the next part, so part numbers and indexes stay equal.
        if (index == outputParts.size())
            outputParts.push_back(PartPath(basePath, index).CreateOutputStream(Volume::KeepExistingContent));
        if (index >= outputParts.size() || outputParts[index] == nullptr)
            return false;
        const auto chunk = std::min(remaining, (index + 1) * partSize - position);
        auto& part = *outputParts[index];
        if (!part.SetPosition(static_cast<std::int64_t>(position % partSize))
            || !part.Write(source, static_cast<std::int32_t>(chunk)))
            return false;
        source += chunk;
        position += chunk;
        remaining -= chunk;
    }
    return true;
}

bool MultiFile::IsExhausted()
{
    if (inputParts.empty() || inputParts.back() == nullptr)
        return true;
    return inputParts.back()->IsExhausted();
}

bool MultiFile::Skip(std::int64_t count)
{
    position += static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    return true;
}

std::int64_t MultiFile::GetTotalLength()
{
    if (inputParts.empty())
        return 0;
    const auto last = inputParts.back() != nullptr ? std::max<std::int64_t>(inputParts.back()->GetTotalLength(), 0) : 0;
    return static_cast<std::int64_t>((inputParts.size() - 1) * partSize) + last;
}

std::int32_t MultiFile::Read(void* buffer, std::int32_t count)
{
    auto* destination = static_cast<char*>(buffer);
    std::int32_t total = 0;
    std::uint64_t remaining = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    while (remaining > 0)
    {
        const auto index = position / partSize;
        if (index >= inputParts.size() || inputParts[index] == nullptr)
            break;
        auto& part = *inputParts[index];
        if (!part.SetPosition(static_cast<std::int64_t>(position % partSize)))
            break;
        const auto chunk = std::min(remaining, (index + 1) * partSize - position);
        const auto got = part.Read(destination, static_cast<std::int32_t>(chunk));
        if (got <= 0)
            break;
        destination += got;
        position += static_cast<std::uint64_t>(got);
        total += got;
        remaining -= static_cast<std::uint64_t>(got);
    }
    return total;
}

} // namespace qel
