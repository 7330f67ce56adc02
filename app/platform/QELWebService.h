#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/platform/HttpTransport.h"
#include "app/platform/WebServiceConfig.h"
#include "foundation/SignalN.h"

namespace qel
{

/** The app's small asynchronous web client: form posts and file transfers to the maker's web
    service with HTTP Basic credentials, outcomes reported through signals. A file transfer streams
    its data to the caller as it arrives and can be resumed from a byte offset (the service
    answers 206 with the range it sends).

    Credentials come from the configuration and go only to the configured host over https (plain
    http only to this machine's loopback address): a request to any other URL, or without a
    complete configuration, is refused before anything is built. A form post's reply whose status
    is not 2xx is a failure (requestFailed), not a reply.

    Thread safety: message thread only; the transport calls back on the message thread. */
class QELWebService
{
public:
    QELWebService(std::unique_ptr<HttpTransport> transport, WebServiceConfig config);
    ~QELWebService();

    QELWebService(const QELWebService&) = delete;
    QELWebService& operator=(const QELWebService&) = delete;

    /** The process-wide client: configuration from WebServiceConfig::DefaultFile (without one it
        sends nothing), libcurl as the transport. */
    static QELWebService& getInstance();

    /** 0, 1, 2... one per client of the service, which filters the signals by it. */
    int getNewTypeId() noexcept { return static_cast<int>(typeCounter++); }

    /** Starts a request: POST with the data as UTF-8 body when there is data, else GET without
        body. False when the request was refused or the transport did not start it. */
    bool postRequest(const juce::String& url, const juce::String& postData, int typeId, const juce::String& customInfo);

    /** Starts a file transfer named fileName in the signals. resumeFrom > 0 asks for the file from
        that byte on. False when refused (the URL, or a transfer of the same file name and custom
        info of this type id in flight) or not started. */
    bool downloadFile(const juce::String& url, const juce::String& fileName, int typeId,
                      const juce::String& customInfo, std::uint64_t resumeFrom = 0);
    /** Stops the first transfer of that file name in flight, without a signal; false when none. */
    bool cancelDownloadFile(const juce::String& fileName);
    /** File transfers in flight. */
    [[nodiscard]] int getNumberOfFileTransfert() const noexcept;
    /** Whether this machine has a network interface besides loopback: without one nothing can be
        reached, and a caller need not try. */
    [[nodiscard]] static bool hasConnectivity();

    /** What a "Content-Range" header of a 206 reply says, matched case-insensitively against
        "bytes (start)-(end)/(total)" from its start: a missing or non-numeric part reads as 0. */
    struct ContentRange
    {
        std::uint64_t start = 0;
        std::uint64_t total = 0;
    };
    [[nodiscard]] static ContentRange ParseContentRange(const juce::String& header);

    /** Why a URL may not carry the credentials; empty when it may. */
    [[nodiscard]] juce::String CheckUrl(const juce::String& url) const;

    [[nodiscard]] const WebServiceConfig& GetConfig() const noexcept { return config; }
    /** Requests started and not yet finished or failed. */
    [[nodiscard]] int GetNumRequestsInFlight() const noexcept { return inFlight; }

    /** A form post finished with a 2xx status: the body as UTF-8 (empty when it is not UTF-8). */
    SignalN<dummy_mutex, juce::String, int, juce::String> requestDone;
    /** A form post failed at transport level or was answered with another status. */
    SignalN<dummy_mutex, int, juce::String> requestFailed;
    /** A file transfer got its response: file name, expected total length, start offset. */
    SignalN<dummy_mutex, juce::String, std::uint64_t, std::uint64_t> downloadStarted;
    /** A chunk of a file transfer: file name, length, bytes (valid only during the call). */
    SignalN<dummy_mutex, juce::String, std::uint64_t, const void*> downloadData;
    /** A file transfer failed at transport level; the flag is always false. */
    SignalN<dummy_mutex, juce::String, bool> downloadFailed;
    SignalN<dummy_mutex, juce::String> downloadFinished;

private:
    struct FileTransfer
    {
        HttpTransport::TransferId id = 0;
        int typeId = 0;
        juce::String fileName;
        juce::String customInfo;
    };
    [[nodiscard]] HttpRequest Authorised(const juce::String& url) const;
    void OnFileResponse(HttpTransport::TransferId id, int status, const juce::StringPairArray& headers,
                        std::int64_t expectedLength);
    void EndFileTransfer(HttpTransport::TransferId id);
    [[nodiscard]] const FileTransfer* FindFileTransfer(HttpTransport::TransferId id) const;

    std::unique_ptr<HttpTransport> transport;
    WebServiceConfig config;
    std::uint32_t typeCounter = 0;
    int inFlight = 0;
    std::vector<FileTransfer> fileTransfers; // in the order they were started
    // Callbacks that arrive after the client is gone find this expired.
    std::shared_ptr<QELWebService*> alive;
};

} // namespace qel
