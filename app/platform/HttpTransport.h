#pragma once

#include <juce_core/juce_core.h>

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

/** Sends requests for the web client. Send returns whether the request was started; a started
    request ends with exactly one of the two callbacks, on the message thread, after Send returned.
    The failure carries a description and a code. */
class HttpTransport
{
public:
    using DoneCallback = std::function<void(const HttpResponse&)>;
    using FailCallback = std::function<void(const juce::String& description, int code)>;

    virtual ~HttpTransport() = default;
    virtual bool Send(const HttpRequest& request, DoneCallback onDone, FailCallback onFail) = 0;
};

/** The desktop build's transport: it starts nothing, so no request ever leaves the machine. */
class NoNetworkHttpTransport final : public HttpTransport
{
public:
    bool Send(const HttpRequest&, DoneCallback, FailCallback) override { return false; }
};

} // namespace qel
