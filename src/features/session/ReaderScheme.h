#pragma once
// The URL scheme the book reader loads from. Each reader gets its own host; the scheme answers
// for that host with the reader document held in memory and with files inside its book folder,
// and with nothing else.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class QWebEngineProfile;

namespace ReaderScheme {

inline constexpr char name[] = "tomelio-book";
inline constexpr char documentName[] = "combined.html";

// Registers the scheme with the web engine; must run before the application object exists.
void registerScheme();

// The profile every book reader shares: page scripts, plugins and local file access off, the
// scheme installed, and every request to another scheme blocked. Created on first use.
QWebEngineProfile* bookProfile();
// Whether a reader or the warm-up has made it, starting the engine.
bool hasBookProfile();

// The document as served: with the content security policy in its head.
QByteArray withPolicy(const QByteArray& document);

// Serves `document` (as withPolicy() gives it) and, when `bundleDir` is a folder, the files inside it, under
// a new host. The returned address is the document's; the host answers until release().
QUrl publish(const QString& bundleDir, const QByteArray& document);
void release(const QUrl& documentURL);

// The file a scheme address names inside the book folder it was published with: absent when it
// leaves the folder, passes through a link, or the host is unknown. Used to map link clicks.
std::optional<QString> filePath(const QUrl& url);

// The policy sent with every document: the book's own images, fonts, media and styles only.
QByteArray contentSecurityPolicy();

} // namespace ReaderScheme
