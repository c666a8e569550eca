/*
 * Runs an HTTP(S) GET through a session's manager and caps the body size while it streams in,
 * keeping it in memory or in a temporary file. One shared Transfer holds the reply, the request,
 * the judged head and the body. The reply's metaDataChanged, readyRead and redirected signals
 * drive it, and a cancellation subscription calls stop. No body byte is kept until judgeHead has
 * accepted a final, non-redirect head. After the reply finishes, the coroutine maps the stop
 * reason, network error and final status to one GetOutcome, and it hands the file over only for a
 * 2xx Finished result.
 */
#include "core/net/BoundedGet.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace net {

namespace {

// A missing status attribute leaves isHttp false. Content-Type is split on ';' and its first part,
// trimmed and lower-cased, becomes the MIME type; for `Text/HTML; charset="UTF-8"` this gives
// mimeType text/html and charset UTF-8.
ResponseHead readHead(QNetworkReply* reply)
{
    ResponseHead head;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    head.isHttp = status.isValid();
    head.status = status.toInt();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const auto parts = contentType.split(u';');
    head.mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        if (param.startsWith(u"charset=", Qt::CaseInsensitive)) {
            head.charset = param.mid(8).trimmed();
            if (head.charset.size() >= 2 && (head.charset.startsWith(u'"') || head.charset.startsWith(u'\'')))
                head.charset = head.charset.mid(1, head.charset.size() - 2);
        }
    }
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // A missing or non-numeric Content-Length gives -1, which never trips the announced-length
    // check in judgeHead.
    head.contentLength = ok ? length : -1;
    head.url = reply->url();
    return head;
}

bool isRedirect(const ResponseHead& head)
{
    // Any 3xx counts here, so such a head is never judged as final.
    return head.status >= 300 && head.status < 400;
}

// Everything the reply's handlers touch; shared so that a handler that aborts the reply (which
// may finish the request and end the coroutine at once) never outlives it.
struct Transfer {
    QNetworkReply* reply = nullptr;
    GetRequest request;
    std::optional<GetOutcome> stopReason;
    bool headJudged = false;
    ResponseHead head;
    QByteArray body;
    qint64 received = 0;
    std::unique_ptr<QTemporaryFile> file;
    QString fileError;

    void stop(GetOutcome why)
    {
        // Only the first reason is kept, and abort is called once, so a cancel arriving after a
        // size stop still reports TooLarge.
        if (stopReason) return;
        stopReason = why;
        reply->abort();
    }

    void judgeHead()
    {
        // Runs from both metaDataChanged and readBody, so this guard keeps a head from being
        // judged twice.
        if (headJudged || stopReason) return;
        ResponseHead current = readHead(reply);
        // Qt may report the head of a redirect it is about to follow; the final head decides.
        if (!current.isHttp || isRedirect(current)) return;
        headJudged = true;
        head = current;
        // An empty acceptHead accepts every head.
        if (request.acceptHead && !request.acceptHead(head)) {
            stop(GetOutcome::Rejected);
            return;
        }
        // With a limit of 1000, an announced 1001 stops here and exactly 1000 passes.
        if (head.contentLength > request.limit) {
            stop(GetOutcome::TooLarge);
            return;
        }
        if (!file && head.contentLength > 0) body.reserve(head.contentLength);
    }

    void readBody()
    {
        if (stopReason || !reply->isReadable()) return;
        judgeHead();
        if (stopReason) return;
        const QByteArray chunk = reply->readAll();
        // Bodies of redirects (or of a final 3xx) count too, so no answer streams without end.
        received += chunk.size();
        // With a limit of 1000, chunks of 600 and then 500 reach 1100, and the second chunk is
        // dropped before it is stored.
        if (received > request.limit) {
            stop(GetOutcome::TooLarge);
            return;
        }
        // Bytes that arrive before an accepted head are counted but not kept.
        if (!headJudged) return;
        if (file) {
            // A short write ends the transfer as Failed and keeps the file's error text for the
            // result.
            if (file->write(chunk) != chunk.size()) {
                fileError = file->errorString();
                stop(GetOutcome::Failed);
            }
        } else {
            body.append(chunk);
        }
    }
};

} // namespace

QCoro::Task<GetResult> boundedGet(const HttpSession& session, GetRequest request, Cancellation cancel)
{
    GetResult result;
    const QString scheme = request.url.scheme().toLower();
    // Any other scheme returns at once, without a network call.
    if (scheme != u"http" && scheme != u"https") {
        result.outcome = GetOutcome::NotHttp;
        co_return result;
    }
    if (cancel.isCancelled()) {
        result.outcome = GetOutcome::Cancelled;
        co_return result;
    }

    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    if (!transfer->request.fileFolder.isEmpty()) {
        transfer->file = std::make_unique<QTemporaryFile>(
            QDir(transfer->request.fileFolder).filePath(QStringLiteral("TomelioDownload-XXXXXX")));
        // If the file cannot be opened, the result keeps its default Failed outcome and gets the
        // file's error text.
        if (!transfer->file->open()) {
            result.errorString = transfer->file->errorString();
            co_return result;
        }
    }

    QNetworkRequest networkRequest = session.makeRequest(transfer->request.url, transfer->request.timeout);
    // These headers are set after the session's, so a header with the same name overrides the
    // session value.
    for (const auto& [name, value] : transfer->request.headers)
        networkRequest.setRawHeader(name, value);

    QPointer<QNetworkReply> reply = session.manager()->get(networkRequest);
    transfer->reply = reply;
    // The handlers live on the reply and hold the shared Transfer, so the state outlives any
    // handler that runs.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [t = transfer] { t->judgeHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [t = transfer] { t->readBody(); });
    // A followed redirect starts a new answer; its own body no longer counts.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [t = transfer] {
        if (!t->headJudged) t->received = 0;
    });
    // If cancel() came after the earlier check, subscribe runs this at once and the reply is
    // aborted.
    const quint64 subscription = cancel.subscribe([t = transfer] { t->stop(GetOutcome::Cancelled); });

    // The QPointer turns null if the reply was deleted while this coroutine waited. The code below
    // then uses the judged head and treats the error as OperationCanceledError.
    co_await reply.get();

    cancel.unsubscribe(subscription);
    if (reply) {
        if (!transfer->stopReason) transfer->readBody(); // whatever arrived with the finish
        // Disconnecting before deleteLater keeps late signals from reaching the handlers.
        reply->disconnect();
        reply->deleteLater();
    }

    const ResponseHead finalHead = reply ? readHead(reply) : transfer->head;
    result.head = transfer->headJudged ? transfer->head : finalHead;
    if (reply) result.head.url = reply->url();
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::OperationCanceledError;

    // A stop reason wins over the network error, which the abort itself causes.
    if (transfer->stopReason) {
        result.outcome = *transfer->stopReason;
        result.errorString = transfer->fileError;
    } else if (error == QNetworkReply::NoError) {
        // A reply without an HTTP status and without an error becomes NotHttp.
        result.outcome = finalHead.isHttp ? GetOutcome::Finished : GetOutcome::NotHttp;
    } else if (finalHead.isHttp && (finalHead.status < 200 || finalHead.status > 299)) {
        // The server answered: its status speaks before the reply's error.
        result.head = finalHead;
        result.outcome = GetOutcome::Finished;
    } else if (error == QNetworkReply::OperationCanceledError) {
        result.outcome = GetOutcome::TimedOut; // we did not abort it, so the time-out did
    } else {
        result.outcome = GetOutcome::Failed;
        // With no reply left, errorString stays empty.
        result.errorString = reply ? reply->errorString() : QString();
    }

    if (result.outcome == GetOutcome::Finished) {
        result.body = std::move(transfer->body);
        // A 404 that arrived in full is Finished and keeps its memory body, but in file mode its
        // file is not handed over.
        const bool success = result.head.status >= 200 && result.head.status <= 299;
        if (transfer->file && success) {
            if (!transfer->file->flush()) {
                result.outcome = GetOutcome::Failed;
                result.errorString = transfer->file->errorString();
            } else {
                // Auto-remove is turned off before the file closes, so the file outlives its
                // QTemporaryFile and the caller owns it.
                transfer->file->setAutoRemove(false);
                result.filePath = transfer->file->fileName();
                transfer->file->close();
            }
        }
    }
    // A file that is not handed over is removed with its QTemporaryFile.
    co_return result;
}

} // namespace net
