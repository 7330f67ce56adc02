#pragma once

#include "foundation/InputStream.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qel::test
{

/** A stream that passes every call to the stream it wraps: a test's reader hook overrides `Read`
    to count or probe what the volumes read. */
class ForwardingStream : public InputStream
{
public:
    explicit ForwardingStream(std::unique_ptr<InputStream> inner) : source(std::move(inner)) {}

    bool SetPosition(std::int64_t position) override { return source->SetPosition(position); }
    std::int64_t GetPosition() override { return source->GetPosition(); }
    bool IsExhausted() override { return source->IsExhausted(); }
    bool Skip(std::int64_t count) override { return source->Skip(count); }
    std::int64_t GetTotalLength() override { return source->GetTotalLength(); }
    std::int32_t Read(void* buffer, std::int32_t count) override { return source->Read(buffer, count); }

private:
    std::unique_ptr<InputStream> source;
};

} // namespace qel::test
