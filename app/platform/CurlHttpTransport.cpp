#include "app/platform/CurlHttpTransport.h"

#include <curl/curl.h>
#include <juce_events/juce_events.h>

namespace qel
{

struct CurlHttpTransport::Transfer
{
    // Copied, not assigned: the toolkit's block assignment copies from null when it is empty.
    explicit Transfer(const HttpRequest& toSend) : request(toSend) {}

    TransferId id = 0;
    HttpRequest request;
    HttpTransferCallbacks callbacks; // message thread only
    std::atomic<bool> cancelled { false };
    std::atomic<bool> ended { false };
    std::thread thread;

    // The transfer's own thread only.
    CURL* curl = nullptr;
    juce::StringPairArray headers;
    bool responsePosted = false;
};

namespace
{
using Transfer = CurlHttpTransport::Transfer;

/** Runs on the message thread unless the transfer was cancelled before the call got there. */
template <typename Call>
void CurlPost(const std::shared_ptr<Transfer>& transfer, Call&& call)
{
    juce::MessageManager::callAsync([transfer, call = std::forward<Call>(call)]() mutable {
        if (! transfer->cancelled.load())
            call(*transfer);
    });
}

void CurlPostResponse(const std::shared_ptr<Transfer>& transfer)
{
    if (transfer->responsePosted)
        return;
    transfer->responsePosted = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    CurlPost(transfer, [status, length, headers = transfer->headers](Transfer& t) {
        if (t.callbacks.onResponse)
            t.callbacks.onResponse(static_cast<int>(status), headers, static_cast<std::int64_t>(length));
    });
}

std::size_t CurlWriteBody(char* data, std::size_t size, std::size_t count, void* user)
{
    const auto& transfer = *static_cast<std::shared_ptr<Transfer>*>(user);
    if (transfer->cancelled.load())
        return 0; // ends the transfer
    CurlPostResponse(transfer);
    const std::size_t bytes = size * count;
    CurlPost(transfer, [chunk = juce::MemoryBlock(data, bytes)](Transfer& t) {
        if (t.callbacks.onData)
            t.callbacks.onData(chunk.getData(), chunk.getSize());
    });
    return bytes;
}

std::size_t CurlReadHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = **static_cast<std::shared_ptr<Transfer>*>(user);
    const std::size_t bytes = size * count;
    const juce::String line = juce::String::fromUTF8(data, static_cast<int>(bytes)).trimEnd();
    if (line.startsWith("HTTP/"))
        transfer.headers.clear(); // a new response (after an interim one) starts its own headers
    else if (line.containsChar(':'))
        transfer.headers.set(line.upToFirstOccurrenceOf(":", false, false).trim(),
                             line.fromFirstOccurrenceOf(":", false, false).trim());
    return bytes;
}

int CurlProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<std::shared_ptr<Transfer>*>(user);
    return transfer->cancelled.load() ? 1 : 0;
}

void CurlRun(std::shared_ptr<Transfer> transfer, CurlHttpTransport::Timeouts timeouts)
{
    CURL* curl = curl_easy_init();
    transfer->curl = curl;
    curl_slist* headerList = nullptr;
    CURLcode result = CURLE_FAILED_INIT;
    if (curl != nullptr)
    {
        const HttpRequest& request = transfer->request;
        for (const juce::String& key : request.headers.getAllKeys())
            headerList = curl_slist_append(headerList, (key + ": " + request.headers[key]).toRawUTF8());
        curl_easy_setopt(curl, CURLOPT_URL, request.url.toRawUTF8());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeouts.stalledSeconds);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
        if (request.method == "POST")
        {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.getSize()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.getData());
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlReadHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        result = curl_easy_perform(curl);
    }

    if (! transfer->cancelled.load())
    {
        if (result == CURLE_OK)
        {
            CurlPostResponse(transfer);
            CurlPost(transfer, [](Transfer& t) {
                if (t.callbacks.onFinish)
                    t.callbacks.onFinish();
            });
        }
        else
        {
            CurlPost(transfer, [description = juce::String(curl_easy_strerror(result)),
                                code = static_cast<int>(result)](Transfer& t) {
                if (t.callbacks.onFail)
                    t.callbacks.onFail(description, code);
            });
        }
    }
    curl_slist_free_all(headerList);
    if (curl != nullptr)
        curl_easy_cleanup(curl);
    transfer->curl = nullptr;
    transfer->ended.store(true);
}
} // namespace

CurlHttpTransport::CurlHttpTransport() : CurlHttpTransport(Timeouts {}) {}

CurlHttpTransport::CurlHttpTransport(Timeouts timeoutsToUse) : timeouts(timeoutsToUse)
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void) initialised;
}

CurlHttpTransport::~CurlHttpTransport()
{
    std::vector<std::shared_ptr<Transfer>> all;
    {
        const std::scoped_lock scope(lock);
        all.swap(transfers);
    }
    for (const auto& transfer : all)
        transfer->cancelled.store(true);
    for (const auto& transfer : all)
        if (transfer->thread.joinable())
            transfer->thread.join();
}

bool CurlHttpTransport::Send(const HttpRequest& request, DoneCallback onDone, FailCallback onFail)
{
    auto body = std::make_shared<HttpResponse>();
    HttpTransferCallbacks callbacks;
    callbacks.onResponse = [body](int status, const juce::StringPairArray&, std::int64_t) {
        body->status = status;
        body->body.reset(); // a second response discards what came before
    };
    callbacks.onData = [body](const void* data, std::size_t size) { body->body.append(data, size); };
    callbacks.onFinish = [body, onDone = std::move(onDone)] {
        if (onDone)
            onDone(*body);
    };
    callbacks.onFail = std::move(onFail);
    return StartTransfer(request, std::move(callbacks)) != 0;
}

HttpTransport::TransferId CurlHttpTransport::StartTransfer(const HttpRequest& request, HttpTransferCallbacks callbacks)
{
    ReapFinished();
    auto transfer = std::make_shared<Transfer>(request);
    transfer->id = nextId++;
    transfer->callbacks = std::move(callbacks);
    {
        const std::scoped_lock scope(lock);
        transfers.push_back(transfer);
    }
    ++running;
    transfer->thread = std::thread([this, transfer] {
        CurlRun(transfer, timeouts);
        --running;
    });
    return transfer->id;
}

void CurlHttpTransport::CancelTransfer(TransferId id)
{
    const std::scoped_lock scope(lock);
    for (const auto& transfer : transfers)
        if (transfer->id == id)
            transfer->cancelled.store(true);
}

void CurlHttpTransport::ReapFinished()
{
    std::vector<std::shared_ptr<Transfer>> done;
    {
        const std::scoped_lock scope(lock);
        std::erase_if(transfers, [&done](const std::shared_ptr<Transfer>& transfer) {
            if (! transfer->ended.load())
                return false;
            done.push_back(transfer);
            return true;
        });
    }
    for (const auto& transfer : done)
        if (transfer->thread.joinable())
            transfer->thread.join();
}

} // namespace qel
