#pragma once
// The session reader for a saved web article: its live page, always from the top, reporting
// pages as the reader scrolls. Only http and https pages are shown; popups, downloads,
// permissions, full screen and script dialogs are refused, and only the article's own address
// reports pages. When the page cannot be loaded (or answers with an error), the article's saved
// text is shown as a reader document instead, under a line that says so.
#include "core/model/StoredText.h"
#include "features/session/ReadingPlace.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class PageText;
class ProgressChannel;
class QWebEngineLoadingInfo;
class QWebEngineView;
class ReaderWebView;

class ArticleWebView : public QWidget {
    Q_OBJECT
public:
    // The page in view, the page count, the page the move came from when it brought the pages
    // between into view (a move of up to about a screen), else the page in view, and the first page
    // the view does not show wholly.
    using Progress = std::function<void(qint64 page, qint64 pageCount, qint64 from, qint64 end)>;
    static constexpr int loadTimeoutMs = 60'000;

    ArticleWebView(const QUrl& url, qint64 totalPages, Progress onProgress, QWidget* parent = nullptr);
    ~ArticleWebView() override;

    Progress onProgress;
    // The reader has shown the end of the book: scrolled to it, or all of it fits in view.
    std::function<void()> onEnd;

    QUrl url() const { return m_url; }
    qint64 totalPages() const { return m_totalPages; }
    // A new address replaces the page; the same address keeps it.
    void setUrl(const QUrl& url);
    void setTotalPages(qint64 totalPages);

    QWebEngineView* webView() const { return m_view; }

    // The article's title, text and reader HTML as they were saved, and the text scale to show
    // them at when the page fails.
    void setSavedText(const QString& title, const StoredText& text, const StoredText& html, double scale);
    void setScale(double scale);
    // The saved text's reader, once the page has failed; none before.
    ReaderWebView* savedTextView() const { return m_savedView; }
    // What begins the screen of the article or of its saved text.
    void screenStart(std::function<void(std::optional<ScreenStart>)> answer);

    static QString unreachableNotice();

private:
    class Page;

    void loadingChanged(const QWebEngineLoadingInfo& info);
    void showSavedText();
    void dropSavedText();

    void loadURL();
    // The page's process ended: the page is shown again.
    void rendererGone(int exitCode);
    bool showsArticle() const;
    void report(qint64 page, bool beyondScreen, qint64 end);

    QUrl m_url;
    qint64 m_totalPages = 1;
    QUrl m_loadedURL;
    QWebEngineView* m_view = nullptr;
    Page* m_page = nullptr;
    ProgressChannel* m_channel = nullptr;
    PageText* m_text = nullptr;
    quint64 m_loadSerial = 0;
    bool m_loading = false;
    QString m_savedTitle;
    StoredText m_savedText;
    StoredText m_savedHtml;
    double m_scale = 1.0;
    QWidget* m_savedPanel = nullptr;
    ReaderWebView* m_savedView = nullptr;
    ReadingPlace m_place;
    // The share of the article last reported; where a reload after its process ended goes back to.
    std::optional<double> m_shownFraction;
    std::optional<double> m_returnTo;
    int m_rendererReloads = 0;
};
