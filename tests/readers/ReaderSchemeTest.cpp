/*
 * Checks ReaderScheme, which serves a book folder at an address from publish. A page in
 * bookProfile loads that address, filePath maps the address's paths back to files inside the
 * folder, and release ends both. The first test loads a document that reaches out in many ways and
 * checks that only the file inside the folder loads. A last test checks that ReaderWarmup adds no
 * page of its own to the book profile.
 */
#include "ReaderFixtures.h"
#include "common/Patience.h"

#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWarmup.h"

#include <QImage>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

using namespace readers;

namespace {

// A document served as a book reader serves it, with references of every kind; only the ones
// inside the book folder may load.
TEST(ReaderSchemeTest, aBookReachesNothingOutsideItsFolder)
{
    // The book sits one level below Library, which holds a secret image and style sheet, and a
    // symbolic link inside the book points to the secret image.
    QTemporaryDir dir;
    const QString book = dir.path() + u"/Library/EPUB-1"_qs;
    QDir().mkpath(book + u"/images"_qs);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(book + u"/images/inside.png"_qs);
    image.save(dir.path() + u"/Library/secret.png"_qs);
    QFile::link(dir.path() + u"/Library/secret.png"_qs, book + u"/images/link.png"_qs);
    write(dir.path() + u"/Library/secret.css"_qs, "body{background:red}");

    // The server records every path asked for, so an empty request list shows that no remote load
    // was even attempted.
    LoopbackServer server;
    const QString secret = dir.path() + u"/Library/secret.png"_qs;
    const QString remote = server.url(u"/tracker.png"_qs).toString();
    // The document reaches out through parent paths, percent-encoded dots, file and absolute
    // paths, the link, remote images, style sheets and imports, frames, media, an object and a
    // refresh.
    const QByteArray document = uR"(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="../secret.css"><link rel="stylesheet" href="%3/x.css">
<style>@import url("%3/import.css"); p{background-image:url("%3/bg.png")}</style>
<meta http-equiv="refresh" content="1;url=file://%1"></head><body>
<img id="inside" src="images/inside.png">
<img id="up" src="../secret.png">
<img id="deepUp" src="images/../../secret.png">
<img id="encodedUp" src="images/%2e%2e/%2e%2e/secret.png">
<img id="file" src="file://%1">
<img id="absolute" src="%1">
<img id="link" src="images/link.png">
<img id="remote" src="%2">
<iframe src="../secret.png"></iframe><iframe src="%3/frame"></iframe>
<video src="%3/v.mp4"></video><object data="%3/o"></object>
<p>text</p></body></html>)"_qs.arg(secret, remote, server.url({}).toString())
                                    .toUtf8();

    QWebEnginePage page(ReaderScheme::bookProfile());
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    // The document passes through withPolicy before publish, and the page loads the address
    // publish returns.
    const QUrl address = ReaderScheme::publish(book, ReaderScheme::withPolicy(document));
    page.load(address);
    ASSERT_TRUE(loaded.wait(testsupport::patienceMs));
    QTest::qWait(1500); // the refresh would have fired by now
    // naturalWidth stays 0 for an image that did not load; the test image is 8 pixels wide.
    const auto width = [&](const QString& id) {
        return evaluate(&page, u"document.getElementById('%1').naturalWidth"_qs.arg(id)).toInt();
    };
    // Waiting for the inside image proves the page loads at all, so the zeros below come from
    // blocking rather than from a failed load.
    EXPECT_TRUE(QTest::qWaitFor([&] { return width(u"inside"_qs) == 8; }, testsupport::patienceMs));
    for (const QString& id :
        { u"up"_qs, u"deepUp"_qs, u"encodedUp"_qs, u"file"_qs, u"absolute"_qs, u"link"_qs, u"remote"_qs })
        EXPECT_EQ(width(id), 0) << id.toStdString();
    // A transparent body shows that the outside style sheet never applied.
    EXPECT_EQ(evaluate(&page, u"getComputedStyle(document.body).backgroundColor"_qs).toString(),
        u"rgba(0, 0, 0, 0)"_qs);
    EXPECT_TRUE(server.requests.isEmpty()) << server.requests.join(u' ').toStdString();
    // An unchanged address shows the refresh did not navigate away.
    EXPECT_EQ(page.url(), address);
    ReaderScheme::release(address);
}

// Paths map into the folder even for files that do not exist, such as ch1.xhtml here. A link
// leading out of the folder, the root path, an unknown host and a released address all map to
// nothing.
TEST(ReaderSchemeTest, filePathsOfLinksStayInTheFolder)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + u"/book/text"_qs);
    write(dir.path() + u"/outside.xhtml"_qs, "x");
    QFile::link(dir.path(), dir.path() + u"/book/up"_qs);
    const QUrl address = ReaderScheme::publish(dir.path() + u"/book"_qs, "<p>x</p>");
    const auto at = [&](const QString& path) {
        QUrl url = address;
        url.setPath(path);
        return ReaderScheme::filePath(url);
    };
    EXPECT_EQ(at(u"/text/ch1.xhtml"_qs), dir.path() + u"/book/text/ch1.xhtml"_qs);
    EXPECT_EQ(at(u"/up/outside.xhtml"_qs), std::nullopt);
    EXPECT_EQ(at(u"/"_qs), std::nullopt);
    QUrl otherHost = address;
    otherHost.setHost(u"unknown"_qs);
    EXPECT_EQ(ReaderScheme::filePath(otherHost), std::nullopt);
    ReaderScheme::release(address);
    EXPECT_EQ(at(u"/text/ch1.xhtml"_qs), std::nullopt);
}

// A reader shown before the warm-up has started the engine and its renderer: the warm-up adds no
// page of its own to load.
TEST(ReaderSchemeTest, warmUpAfterAReaderLoadsNothing)
{
    // The assertion below holds only if nothing earlier in the process started the warm-up.
    QWebEngineProfile* profile = ReaderScheme::bookProfile();
    ASSERT_FALSE(ReaderWarmup::isStarted());
    ReaderWarmup::start();
    EXPECT_TRUE(ReaderWarmup::isStarted());
    // After start, no page is parented to the book profile.
    EXPECT_TRUE(profile->findChildren<QWebEnginePage*>().isEmpty());
}

} // namespace
