#include "app/scene/BlockerHost.h"

#include "app/coordinator/SessionCoordinator.h"
#include "core/model/ReadingProgress.h"
#include "core/model/SessionProgress.h"
#include "core/reader/ReaderMath.h"
#include "ui/ButtonStyles.h"
#include "ui/DesignTokens.h"

#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

BlockerHost::BlockerHost(
    SessionCoordinator& coordinator, ActiveFiring firing, LiveSession& live, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_firing(std::move(firing))
    , m_live(&live)
{
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    const auto header = coordinator.header(m_firing);
    const LoadedBook* book = this->book();
    const QString title = book ? book->book.title : QString();
    const Calendar calendar = Calendar::current();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 streak = ReadingProgress::currentStreak(coordinator.completedDays(), now, calendar);

    auto* intro = new QWidget(m_stack);
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->addStretch();
    auto* greeting = new QLabel(SessionGreeting::title(streak, now, calendar), intro);
    greeting->setFont(FontTokens::header(30, QFont::Bold));
    greeting->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(greeting);
    for (const QString& line : { title, header.counter, header.goalTitle }) {
        auto* label = new QLabel(line, intro);
        label->setAlignment(Qt::AlignCenter);
        introLayout->addWidget(label);
    }
    auto* start = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Start reading"), intro);
    introLayout->addWidget(start, 0, Qt::AlignCenter);
    introLayout->addStretch();
    m_stack->addWidget(intro);

    auto* reading = new QWidget(m_stack);
    auto* readingLayout = new QVBoxLayout(reading);
    m_reader = new QTextBrowser(reading);
    m_reader->setOpenLinks(false);
    m_reader->setPlainText(book ? book->text : QString());
    m_reader->setFont(FontTokens::body(18));
    readingLayout->addWidget(m_reader, 1);
    auto* bottom = new QHBoxLayout;
    m_progress = new QLabel(reading);
    bottom->addWidget(m_progress);
    bottom->addStretch();
    m_done = new StyledButton(PrimaryButtonStyle {}, QStringLiteral("Done Reading"), reading);
    bottom->addWidget(m_done);
    readingLayout->addLayout(bottom);
    m_stack->addWidget(reading);

    // No blur wipe here: the session moves straight on to its intro card.
    live.session().blurFinished(now);
    live.notifySessionChanged();

    connect(start, &QAbstractButton::clicked, this, &BlockerHost::startReading);
    connect(m_reader->verticalScrollBar(), &QScrollBar::valueChanged, this, &BlockerHost::reportScroll);
    connect(m_done, &QAbstractButton::clicked, this, &BlockerHost::done);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &BlockerHost::refreshDone);
    m_clock.start();
    refreshDone();
}

const LoadedBook* BlockerHost::book() const
{
    const auto& books = m_coordinator.books();
    return m_firing.bookIndex >= 0 && m_firing.bookIndex < books.size() ? &books[m_firing.bookIndex]
                                                                        : nullptr;
}

void BlockerHost::startReading()
{
    if (!m_live) return;
    m_live->session().startReading(QDateTime::currentDateTimeUtc());
    m_live->notifySessionChanged();
    m_stack->setCurrentIndex(1);
    reportScroll();
}

void BlockerHost::reportScroll()
{
    if (!m_live) return;
    const QScrollBar* bar = m_reader->verticalScrollBar();
    const double fraction = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 1.0;
    const LoadedBook* entry = book();
    if (!entry) return;
    m_live->trackAbsolutePage(ReaderMath::page(fraction, entry->book.totalPages));
    refreshDone();
}

void BlockerHost::refreshDone()
{
    if (!m_live) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_done->setEnabled(m_live->session().isDoneEnabled(now));
    QString text = QStringLiteral("Page %1 of %2").arg(m_live->page() + 1).arg(m_live->totalPages());
    if (const auto left = GoalTime::remaining(m_live->session().goal, m_live->session().startedAt, now))
        text += QStringLiteral("  \u00B7  ") + GoalTime::format(*left);
    m_progress->setText(text);
}

void BlockerHost::done()
{
    if (!m_live) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!m_live->session().tapDone(now)) return;
    m_live->readAloud().stop();
    m_coordinator.completeActive(m_live->session().elapsedSeconds(now), m_live->session().pagesVisited());
}
