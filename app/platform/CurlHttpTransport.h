#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/HttpTransport.h"

namespace qel
{

/** The desktop's transport, over libcurl: each request runs on a thread of its own and its
    callbacks are posted to the message thread in order. http and https only, no redirects
    followed (the credentials stay with the host they were meant for), no retries: a host that
    cannot be reached within the connect timeout, or a transfer that stalls, is reported once as
    a failure. Cancelling stops the transfer within a block of data.

    Thread safety: Send, StartTransfer and CancelTransfer from the message thread. */
class CurlHttpTransport final : public HttpTransport
{
public:
    struct Timeouts
    {
        long connectMs = 10000;
        long stalledSeconds = 30; // below one byte a second for this long is a failure
    };

    CurlHttpTransport();
    explicit CurlHttpTransport(Timeouts timeouts);
    /** Cancels what is in flight and waits for its threads. */
    ~CurlHttpTransport() override;

    bool Send(const HttpRequest& request, DoneCallback onDone, FailCallback onFail) override;
    TransferId StartTransfer(const HttpRequest& request, HttpTransferCallbacks callbacks) override;
    void CancelTransfer(TransferId id) override;

    /** Transfers whose thread has not ended yet. Any thread. */
    [[nodiscard]] int GetNumRunning() const noexcept { return running.load(); }

    struct Transfer;

private:
    void ReapFinished();

    Timeouts timeouts;
    std::atomic<int> running { 0 };
    TransferId nextId = 1;
    std::mutex lock; // guards transfers: the message thread and the ending threads
    std::vector<std::shared_ptr<Transfer>> transfers;
};

} // namespace qel
