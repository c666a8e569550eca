#pragma once
// The session reader for a saved web article: its live page, always from the top, reporting
// pages as the reader scrolls. Only http and https pages are shown; popups, downloads,
// permissions, full screen and script dialogs are refused, and only the article's own address
// reports pages.
#include <QUrl>
#include <QWidget>

#include <functional>

class ProgressChannel;
class QWebEngineView;

class ArticleWebView : public QWidget {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 page, qint64 pageCount)>;
    static constexpr int loadTimeoutMs = 60'000;

    ArticleWebView(const QUrl& url, qint64 totalPages, Progress onProgress, QWidget* parent = nullptr);
    ~ArticleWebView() override;

    Progress onProgress;

    QUrl url() const { return m_url; }
    qint64 totalPages() const { return m_totalPages; }
    // A new address replaces the page; the same address keeps it.
    void setUrl(const QUrl& url);
    void setTotalPages(qint64 totalPages);

    QWebEngineView* webView() const { return m_view; }

private:
    class Page;

    void loadURL();
    bool showsArticle() const;
    void report(qint64 page);

    QUrl m_url;
    qint64 m_totalPages = 1;
    QUrl m_loadedURL;
    QWebEngineView* m_view = nullptr;
    Page* m_page = nullptr;
    ProgressChannel* m_channel = nullptr;
    quint64 m_loadSerial = 0;
    bool m_loading = false;
};
