#pragma once
// A GET whose body is bounded while it streams in, into memory or into a file. The caller
// judges the response head before the body is read; the outcome says why a request stopped.
#include "core/net/Cancellation.h"
#include "core/net/HttpSession.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace net {

struct ResponseHead {
    bool isHttp = false;
    int status = 0;
    QString mimeType; // lower-cased, without parameters; empty when none was sent
    QString charset; // the "charset" parameter of the content type, as sent
    qint64 contentLength = -1; // -1 when unknown
    QUrl url; // the address after redirects
};

enum class GetOutcome {
    Finished, // the whole body arrived (or the server answered with a status and an error)
    Rejected, // acceptHead refused the head
    TooLarge, // the announced or the received length passed the limit
    TimedOut, // no data within the time-out
    Cancelled, // the caller's cancellation
    NotHttp, // an answer without an HTTP status, or an address that is not http(s)
    Failed, // any other transport or file failure; see errorString
};

struct GetRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // on top of the session's
    std::chrono::milliseconds timeout { std::chrono::seconds(60) };
    qint64 limit = 0; // bytes; a body of exactly the limit is accepted
    // Judges the final response head before any body byte is kept; false stops the request.
    std::function<bool(const ResponseHead&)> acceptHead;
    // When set, the body streams into a new file in this folder instead of memory.
    QString fileFolder;
};

struct GetResult {
    GetOutcome outcome = GetOutcome::Failed;
    ResponseHead head;
    QByteArray body; // memory mode
    QString filePath; // file mode, Finished only; the caller owns the file
    QString errorString;
};

QCoro::Task<GetResult> boundedGet(const HttpSession& session, GetRequest request, Cancellation cancel = {});

} // namespace net
