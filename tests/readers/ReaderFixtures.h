#pragma once
// Books, pages and waits for the reader tests.
#include "common/Patience.h"
#include "core/model/PagesShown.h"
#include "core/model/ReadOnPlace.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPair>
#include <QPdfWriter>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>

#include <functional>

namespace readers {

using Report = QPair<qint64, qint64>;

// Collects page reports, and the pages they showed as a session counts them.
struct Reports {
    QList<Report> list;
    PagesShown shown;
    // Where reading goes on from, for a session that started where the reader did.
    ReadOnPlace readOn { 0 };
    // The first page the last report's view did not show wholly.
    qint64 end = 0;
    std::function<void(qint64, qint64, qint64, qint64)> callback()
    {
        return [this](qint64 page, qint64 count, qint64 from, qint64 viewEnd) {
            list.append({ page, count });
            shown.show(from, page);
            readOn.show(from, page, viewEnd);
            end = viewEnd;
        };
    }
    void clear(qint64 start = 0)
    {
        list.clear();
        shown = {};
        readOn = ReadOnPlace(start);
        end = start;
    }
    bool waitFor(const std::function<bool(const Report&)>& match, int timeoutMs = testsupport::patienceMs)
    {
        qsizetype seen = 0;
        return QTest::qWaitFor(
            [&] {
                for (; seen < list.size(); ++seen)
                    if (match(list[seen])) return true;
                return false;
            },
            timeoutMs);
    }
};

// Runs a script in the application's script world and waits for its result.
inline QVariant evaluate(
    QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::ApplicationWorld)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, world, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, testsupport::patienceMs);
    return result;
}

// Whether the widget's picture holds dark pixels of text, as a light page shows it; an empty view
// does not.
inline bool showsText(QWidget* view)
{
    const QImage shown = view->grab().toImage();
    qsizetype dark = 0;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
            dark += qGray(shown.pixel(x, y)) < 96;
    return dark > 200;
}

// A PDF of `pageCount` A5 pages, each saying its number.
inline QString writePdf(const QString& path, int pageCount)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int i = 0; i < pageCount; ++i) {
        if (i > 0) writer.newPage();
        painter.drawText(QPointF(200, 400), u"Page %1"_qs.arg(i + 1));
    }
    return path;
}

inline void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// An unpacked EPUB with its chapters at the folder root (ch1.xhtml, ch2.xhtml, ...) and, when
// given, a style sheet, attributes of the chapters' html elements and the package's metadata.
inline void writeBook(const QString& folder, const QStringList& bodies, const QByteArray& css = {},
    const QString& htmlAttributes = {}, const QString& metadata = {})
{
    write(folder + u"/META-INF/container.xml"_qs,
        R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)");
    QString manifest;
    QString spine;
    if (!css.isEmpty()) {
        write(folder + u"/styles/book.css"_qs, css);
        manifest += uR"(<item id="css" href="styles/book.css" media-type="text/css"/>)"_qs;
    }
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QString href = u"ch%1.xhtml"_qs.arg(i + 1);
        manifest
            += uR"(<item id="c%1" href="%2" media-type="application/xhtml+xml"/>)"_qs.arg(i + 1).arg(href);
        spine += uR"(<itemref idref="c%1"/>)"_qs.arg(i + 1);
        write(folder + u'/' + href,
            uR"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" %1><head><title>C</title></head><body>%2</body></html>)"_qs
                .arg(htmlAttributes, bodies[i])
                .toUtf8());
    }
    write(folder + u"/content.opf"_qs,
        uR"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0"><metadata><dc:title>Book</dc:title>%1</metadata><manifest>%2</manifest><spine>%3</spine></package>)"_qs
            .arg(metadata, manifest, spine)
            .toUtf8());
}

// Numbered paragraphs of one sentence each; %1 in the sentence is the paragraph's number.
inline QString paragraphs(int count, const QString& prefix = u"p"_qs,
    const QString& sentence
    = u"Paragraph %1 of the reader test, long enough to wrap once or twice in a narrow window."_qs)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += uR"(<p id="%1%2">)"_qs.arg(prefix).arg(i) + sentence.arg(i) + u"</p>"_qs;
    return out;
}

// Japanese paragraphs, for books written vertically.
inline QString japanese(int count, const QString& prefix)
{
    return paragraphs(count, prefix,
        u"山路を登りながら、こう考えた。智に働けば角が立つ。情に棹させば流される。意地を通せば窮屈だ。とかくに人の世は住みにくい。%1"_qs);
}

// Arabic paragraphs, for books written right to left.
inline QString arabic(int count, const QString& prefix)
{
    return paragraphs(count, prefix,
        u"الفقرة %1 من كتاب الاختبار، وهي طويلة بما يكفي لتلتف مرة أو مرتين في نافذة ضيقة."_qs);
}

// A loopback web server: answers each path with a page, everything else with 404, and keeps every
// path asked for.
class LoopbackServer {
public:
    QHash<QString, QByteArray> pages;
    QStringList requests;

    LoopbackServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_qs.arg(m_server.serverPort()).arg(path));
    }

private:
    void answer(QTcpSocket* socket)
    {
        m_buffer[socket] += socket->readAll();
        if (!m_buffer[socket].contains("\r\n\r\n")) return;
        const QByteArray line = m_buffer.take(socket).split('\n').first();
        const QString path = QString::fromLatin1(line.split(' ').value(1));
        requests.append(path);
        const bool known = pages.contains(path);
        const QByteArray body = known ? pages.value(path) : QByteArray("missing");
        socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
            + QByteArray("Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: ")
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffer;
};

} // namespace readers
