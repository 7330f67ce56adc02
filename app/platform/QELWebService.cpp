/*
 * Sends form posts and file downloads over an HttpTransport and turns its callbacks into signals.
 * Both starting methods run CheckUrl first, build the request with Authorised, and then hand it to
 * the transport with their callbacks. A post is tracked only by the inFlight counter, while a
 * download has an entry in fileTransfers that its callbacks look up by id, so removing the entry
 * stops its signals. Callbacks reach the client through a weak pointer to alive and leave it alone
 * once that has expired.
 */
#include "app/platform/QELWebService.h"

#include "app/platform/CurlHttpTransport.h"
#include "foundation/TraceLog.h"
#include "vfs/Base64.h"

namespace qel
{

// alive holds this object's address for the callbacks; the class cannot be copied, so the address
// stays right for the client's whole life.
QELWebService::QELWebService(std::unique_ptr<HttpTransport> transportToUse, WebServiceConfig configToUse)
    : transport(std::move(transportToUse)), config(std::move(configToUse)), alive(std::make_shared<QELWebService*>(this))
{
}

// alive is the last member declared and so the first destroyed: a callback made while the
// transport is being destroyed already finds the weak pointer expired. Declaring alive above
// transport would undo that.
QELWebService::~QELWebService() = default;

QELWebService& QELWebService::getInstance()
{
    // Built on the first call, so the configuration file is read once per process and later edits
    // to it take effect only after a restart.
    static QELWebService instance(std::make_unique<CurlHttpTransport>(),
                                  WebServiceConfig::Read(WebServiceConfig::DefaultFile()));
    return instance;
}

// Gives the first reason for refusal, or an empty string when the URL passes. The tests run from
// configuration to scheme to host, and both request methods call this before they touch the
// credentials.
juce::String QELWebService::CheckUrl(const juce::String& url) const
{
    if (! config.IsComplete())
        return "the web service is not configured";
    const juce::URL parsed(url);
    const bool https = url.startsWithIgnoreCase("https://");
    const bool http = url.startsWithIgnoreCase("http://");
    const juce::String domain = parsed.getDomain();
    // These names excuse plain http only; the host comparison below still applies, so loopback
    // works only when it is also the configured host.
    const bool loopback = domain == "127.0.0.1" || domain.equalsIgnoreCase("localhost") || domain == "[::1]";
    if (! https && ! (http && loopback))
        return "only https is allowed";
    // The domain must be the configured host itself: no user-info part, no other host.
    const juce::String authority = url.fromFirstOccurrenceOf("://", false, false).upToFirstOccurrenceOf("/", false, false);
    // The authority is the text between "://" and the next "/". With "a@b" there, "a" is user info
    // and "b" the real host, so an "@" is refused outright instead of relying on how the URL is
    // split. Host names compare without regard to case.
    if (authority.containsChar('@') || ! domain.equalsIgnoreCase(config.host))
        return "the host is not the configured web service";
    return {};
}

// Expects a URL that CheckUrl has accepted, since it attaches the credentials without looking at
// the host. The method stays at HttpRequest's default unless the caller changes it.
HttpRequest QELWebService::Authorised(const juce::String& url) const
{
    HttpRequest request;
    request.url = url;
    // Basic authentication joins name and password with a colon before encoding. The length passed
    // on is in UTF-8 bytes, not characters: a password with one "ü" counts two bytes for it, and a
    // character count would cut off the end.
    const juce::String credentials = config.userName + ":" + config.password;
    request.headers.set("Authorization",
                        "Basic " + Base64Encode(credentials.toRawUTF8(),
                                                 static_cast<std::uint32_t>(credentials.getNumBytesAsUTF8()))
                                        .ToJuce());
    return request;
}

bool QELWebService::postRequest(const juce::String& url, const juce::String& postData, int typeId,
                                const juce::String& customInfo)
{
    if (const juce::String refusal = CheckUrl(url); refusal.isNotEmpty())
    {
        TraceStream() << "Web request refused: " << refusal << std::endl;
        return false;
    }

    HttpRequest request = Authorised(url);
    if (postData.isNotEmpty())
    {
        request.method = "POST";
        // The byte count leaves out the terminating zero, so the body holds just the text.
        request.body.append(postData.toRawUTF8(), postData.getNumBytesAsUTF8());
    }

    std::weak_ptr<QELWebService*> weak = alive;
    // The type id and custom info are captured by value because the reply can come long after this
    // method has returned; they go back out with the signal so that listeners can recognise their
    // own request.
    auto onDone = [weak, typeId, customInfo](const HttpResponse& response) {
        const auto owner = weak.lock();
        if (owner == nullptr)
            return;
        QELWebService& self = **owner;
        // Counted down before the signal goes out, so a listener that reads GetNumRequestsInFlight
        // no longer sees this request.
        --self.inFlight;
        if (response.status < 200 || response.status > 299)
        {
            TraceStream() << "HTTP error code " << response.status << std::endl;
            self.requestFailed.Emit(typeId, customInfo);
            return;
        }
        const auto* data = static_cast<const char*>(response.body.getData());
        const auto size = static_cast<int>(response.body.getSize());
        // The bytes are checked before a string is made of them. An empty or invalid body still
        // counts as success and goes out as an empty text, so a 204 reply ends in requestDone.
        const juce::String text = size > 0 && juce::CharPointer_UTF8::isValidString(data, size)
                                      ? juce::String::fromUTF8(data, size)
                                      : juce::String();
        self.requestDone.Emit(text, typeId, customInfo);
    };
    auto onFail = [weak, typeId, customInfo](const juce::String& description, int code) {
        TraceStream() << description << "  " << code << std::endl;
        const auto owner = weak.lock();
        if (owner == nullptr)
            return;
        QELWebService& self = **owner;
        --self.inFlight;
        self.requestFailed.Emit(typeId, customInfo);
    };

    if (transport == nullptr || ! transport->Send(request, std::move(onDone), std::move(onFail)))
        return false;
    // Only a request the transport accepted is counted, which matches the one decrement in
    // whichever callback ends it.
    ++inFlight;
    return true;
}

bool QELWebService::downloadFile(const juce::String& url, const juce::String& fileName, int typeId,
                                 const juce::String& customInfo, std::uint64_t resumeFrom)
{
    if (const juce::String refusal = CheckUrl(url); refusal.isNotEmpty())
    {
        TraceStream() << "Web request refused: " << refusal << std::endl;
        return false;
    }
    // A transfer is a duplicate only when name, custom info and type id all match. The same file
    // name with other custom info may run alongside, though the download signals carry the name
    // alone.
    for (const FileTransfer& transfer : fileTransfers)
        if (transfer.fileName == fileName && transfer.customInfo == customInfo && transfer.typeId == typeId)
            return false;

    HttpRequest request = Authorised(url);
    // An open-ended range: resumeFrom 500 sends "bytes=500-", meaning everything from byte 500 on.
    // At 0 the header is left out and the whole file is requested.
    if (resumeFrom > 0)
        request.headers.set("Range", "bytes=" + juce::String(static_cast<juce::int64>(resumeFrom)) + "-");

    // The transport may call back before it returns the id: the callbacks find the transfer by
    // an id they share with the list.
    auto id = std::make_shared<HttpTransport::TransferId>(0);
    std::weak_ptr<QELWebService*> weak = alive;
    const auto owner = [weak]() -> QELWebService* {
        const auto alive = weak.lock();
        return alive != nullptr ? *alive : nullptr;
    };
    HttpTransferCallbacks callbacks;
    callbacks.onResponse = [owner, id](int status, const juce::StringPairArray& headers, std::int64_t length) {
        if (auto* self = owner())
            self->OnFileResponse(*id, status, headers, length);
    };
    callbacks.onData = [owner, id](const void* data, std::size_t size) {
        // Data that arrives after a cancel finds no entry and is dropped.
        if (auto* self = owner(); self != nullptr)
            if (const FileTransfer* transfer = self->FindFileTransfer(*id))
                self->downloadData.Emit(transfer->fileName, static_cast<std::uint64_t>(size), data);
    };
    callbacks.onFinish = [owner, id] {
        auto* self = owner();
        const FileTransfer* transfer = self != nullptr ? self->FindFileTransfer(*id) : nullptr;
        if (transfer == nullptr)
            return;
        // The name is copied first because EndFileTransfer destroys the entry that transfer points
        // to. The entry goes before the signal, so a listener may start the same file again
        // without being refused as a duplicate.
        const juce::String name = transfer->fileName;
        self->EndFileTransfer(*id);
        self->downloadFinished.Emit(name);
    };
    callbacks.onFail = [owner, id](const juce::String& description, int code) {
        TraceStream() << description << "  " << code << std::endl;
        auto* self = owner();
        const FileTransfer* transfer = self != nullptr ? self->FindFileTransfer(*id) : nullptr;
        if (transfer == nullptr)
            return;
        const juce::String name = transfer->fileName;
        self->EndFileTransfer(*id);
        self->downloadFailed.Emit(name, false);
    };

    if (transport == nullptr)
        return false;
    *id = transport->StartTransfer(request, std::move(callbacks));
    // An id of 0 means the transport did not start the transfer, so nothing is added to the list.
    if (*id == 0)
        return false;
    fileTransfers.push_back({ *id, typeId, fileName, customInfo });
    return true;
}

void QELWebService::OnFileResponse(HttpTransport::TransferId id, int status, const juce::StringPairArray& headers,
                                   std::int64_t expectedLength)
{
    const FileTransfer* transfer = FindFileTransfer(id);
    if (transfer == nullptr)
        return;
    const juce::String name = transfer->fileName;
    // A length of zero or less counts as unknown and is reported as 0.
    std::uint64_t total = expectedLength > 0 ? static_cast<std::uint64_t>(expectedLength) : 0;
    std::uint64_t start = 0;
    // A 206 reply carries only part of the file, so its total comes from Content-Range and not
    // from the body length. For "bytes 500-999/1000" the signal reports total 1000 and start 500.
    // A plain 200 means the file is sent from the beginning, so start stays 0 even if a resume was
    // asked for.
    if (status == 206)
    {
        const juce::String range = headers.getValue("Content-Range", {});
        if (headers.containsKey("Content-Range"))
        {
            const ContentRange parsed = ParseContentRange(range);
            start = parsed.start;
            total = parsed.total;
        }
    }
    else if (status != 200)
    {
        // Any status other than 200 or 206 ends the transfer here: it is traced and cancelled, and
        // neither downloadStarted nor downloadFailed is emitted.
        TraceStream() << "HTTP error code " << status << std::endl;
        (void) cancelDownloadFile(name);
        return;
    }
    downloadStarted.Emit(name, total, start);
}

bool QELWebService::cancelDownloadFile(const juce::String& fileName)
{
    const auto it = std::find_if(fileTransfers.begin(), fileTransfers.end(),
                                 [&](const FileTransfer& transfer) { return transfer.fileName == fileName; });
    if (it == fileTransfers.end())
        return false;
    // The id is saved because erasing invalidates the iterator. The entry is gone before the
    // transport is told, so a callback made during the cancel finds no transfer to report.
    const HttpTransport::TransferId id = it->id;
    fileTransfers.erase(it);
    if (transport != nullptr)
        transport->CancelTransfer(id);
    return true;
}

int QELWebService::getNumberOfFileTransfert() const noexcept
{
    return static_cast<int>(fileTransfers.size());
}

// The result points into the vector: adding or erasing a transfer can invalidate it, so callers
// copy what they need first.
const QELWebService::FileTransfer* QELWebService::FindFileTransfer(HttpTransport::TransferId id) const
{
    for (const FileTransfer& transfer : fileTransfers)
        if (transfer.id == id)
            return &transfer;
    return nullptr;
}

void QELWebService::EndFileTransfer(HttpTransport::TransferId id)
{
    std::erase_if(fileTransfers, [id](const FileTransfer& transfer) { return transfer.id == id; });
}

QELWebService::ContentRange QELWebService::ParseContentRange(const juce::String& header)
{
    // "bytes <start>-<end>/<total>": a part that is not there or not digits reads as 0.
    ContentRange range;
    if (! header.startsWithIgnoreCase("bytes "))
        return range;
    const auto number = [](const juce::String& text) -> std::uint64_t {
        if (text.isEmpty() || ! text.containsOnly("0123456789") || text.length() > 19)
            return 0;
        return static_cast<std::uint64_t>(text.getLargeIntValue());
    };
    const juce::String rest = header.substring(6);
    const juce::String first = rest.upToFirstOccurrenceOf("-", false, false);
    const juce::String afterDash = rest.fromFirstOccurrenceOf("-", false, false);
    const juce::String total = afterDash.fromFirstOccurrenceOf("/", false, false);
    // Without both the dash and the slash the header is not taken apart at all, and start and
    // total both stay 0.
    if (! rest.containsChar('-') || ! afterDash.containsChar('/'))
        return range;
    range.start = number(first);
    range.total = number(total.upToFirstOccurrenceOf(" ", false, false));
    return range;
}

// Looks only at the addresses of this machine's interfaces and contacts nothing, so true does not
// mean that the service answers.
bool QELWebService::hasConnectivity()
{
    for (const juce::IPAddress& address : juce::IPAddress::getAllAddresses(true))
    {
        // The IPv6 loopback address is compared in both its short and its long spelling.
        const juce::String text = address.toString();
        if (! address.isNull() && ! text.startsWith("127.") && text != "::1" && text != "0:0:0:0:0:0:0:1")
            return true;
    }
    return false;
}

} // namespace qel
