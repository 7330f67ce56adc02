#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace qel
{

/** One HTTP request as the web client prepares it. */
struct HttpRequest
{
    juce::String url;
    juce::String method { "GET" };
    juce::StringPairArray headers;
    juce::MemoryBlock body;
};

/** What came back: the status and the body as received. */
struct HttpResponse
{
    int status = 0;
    juce::MemoryBlock body;
};

/** What a streamed transfer reports, on the message thread, in this order: the response once,
    its data as it arrives, then the finish or the failure. */
struct HttpTransferCallbacks
{
    /** The status, the response's headers (names as sent) and the announced body length, -1 when
        the response gives none. */
    std::function<void(int status, const juce::StringPairArray& headers, std::int64_t expectedLength)> onResponse;
    /** Valid only during the call. */
    std::function<void(const void* data, std::size_t size)> onData;
    std::function<void()> onFinish;
    std::function<void(const juce::String& description, int code)> onFail;
};

/** Sends requests for the web client. Send returns whether the request was started; a started
    request ends with exactly one of the two callbacks, on the message thread, after Send returned.
    The failure carries a description and a code. */
class HttpTransport
{
public:
    using DoneCallback = std::function<void(const HttpResponse&)>;
    using FailCallback = std::function<void(const juce::String& description, int code)>;
    /** Names one streamed transfer; 0 is none. */
    using TransferId = std::uint64_t;

    virtual ~HttpTransport() = default;
    virtual bool Send(const HttpRequest& request, DoneCallback onDone, FailCallback onFail) = 0;

    /** Starts a streamed transfer; 0 when it was not started. A transport without transfers
        starts none. */
    virtual TransferId StartTransfer(const HttpRequest&, HttpTransferCallbacks) { return 0; }
    /** Stops a transfer: no callback of it runs after this returns. */
    virtual void CancelTransfer(TransferId) {}
};

/** A transport that starts nothing, so no request ever leaves the machine. */
class NoNetworkHttpTransport final : public HttpTransport
{
public:
    bool Send(const HttpRequest&, DoneCallback, FailCallback) override { return false; }
};

} // namespace qel
