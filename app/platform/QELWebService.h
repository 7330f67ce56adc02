#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

#include "app/platform/HttpTransport.h"
#include "app/platform/WebServiceConfig.h"
#include "foundation/SignalN.h"

namespace qel
{

/** The app's small asynchronous web client: form posts to the maker's web service with HTTP Basic
    credentials, outcomes reported through signals.

    Credentials come from the configuration and go only to the configured host over https: a
    request to any other URL, over plain http, or without a complete configuration is refused
    before anything is built. A reply whose status is not 2xx is a failure (requestFailed), not a
    reply.

    Thread safety: message thread only; the transport calls back on the message thread. */
class QELWebService
{
public:
    QELWebService(std::unique_ptr<HttpTransport> transport, WebServiceConfig config);
    ~QELWebService();

    QELWebService(const QELWebService&) = delete;
    QELWebService& operator=(const QELWebService&) = delete;

    /** The process-wide client: configuration from WebServiceConfig::DefaultFile, and on the
        desktop a transport that sends nothing. */
    static QELWebService& getInstance();

    /** 0, 1, 2... one per client of the service, which filters the signals by it. */
    int getNewTypeId() noexcept { return static_cast<int>(typeCounter++); }

    /** Starts a request: POST with the data as UTF-8 body when there is data, else GET without
        body. False when the request was refused or the transport did not start it. */
    bool postRequest(const juce::String& url, const juce::String& postData, int typeId, const juce::String& customInfo);

    /** Why a URL may not carry the credentials; empty when it may. */
    [[nodiscard]] juce::String CheckUrl(const juce::String& url) const;

    [[nodiscard]] const WebServiceConfig& GetConfig() const noexcept { return config; }
    /** Requests started and not yet finished or failed. */
    [[nodiscard]] int GetNumRequestsInFlight() const noexcept { return inFlight; }

    /** A form post finished with a 2xx status: the body as UTF-8 (empty when it is not UTF-8). */
    SignalN<dummy_mutex, juce::String, int, juce::String> requestDone;
    /** A form post failed at transport level or was answered with another status. */
    SignalN<dummy_mutex, int, juce::String> requestFailed;

private:
    std::unique_ptr<HttpTransport> transport;
    WebServiceConfig config;
    std::uint32_t typeCounter = 0;
    int inFlight = 0;
    // Callbacks that arrive after the client is gone find this expired.
    std::shared_ptr<QELWebService*> alive;
};

} // namespace qel
