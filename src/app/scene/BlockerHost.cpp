#include "app/scene/BlockerHost.h"

#include "app/coordinator/SessionCoordinator.h"
#include "app/scene/SessionListening.h"
#include "core/BidiText.h"
#include "core/model/ReadingProgress.h"
#include "features/session/ReaderSettings.h"
#include "features/session/SessionText.h"
#include "speech/SoundOutputWatcher.h"
#include "ui/AccessibleRoles.h"
#include "ui/FocusRing.h"
#include "ui/HoverRail.h"
#include "ui/TabStops.h"

#include <QApplication>
#include <QLabel>
#include <QPdfDocument>
#include <QVBoxLayout>

namespace {

bool pdfOpens(const QString& path)
{
    QPdfDocument document;
    return document.load(path) == QPdfDocument::Error::None && document.pageCount() > 0;
}

} // namespace

BlockerHost::BlockerHost(SessionCoordinator& coordinator, ActiveFiring firing, LiveSession& live,
    Services services, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(&coordinator)
    , m_firing(std::move(firing))
    , m_live(&live)
    , m_services(std::move(services))
    , m_settings(m_services.settings)
{
    setObjectName(QStringLiteral("blockerHost"));
    // The session is driven by keyboard as much as by pointer: Tab shows where the focus is.
    FocusRing::install(this);
    if (!m_services.makeReader) m_services.makeReader = Readers::make;
    // Screens made without shared settings (tests) keep their own.
    if (!m_settings) m_settings = new ReaderSettings(nullptr, this);

    const LoadedBook* entry = book();
    m_listening = new SessionListening(
        coordinator, live, [this] { return book(); }, entry ? entry->book.totalPages : 1, this);
    if (entry)
        m_choice
            = SessionHostModel::chooseReader(entry->book, entry->text, entry->html, coordinator.libraryDir(),
                m_firing.startPage, coordinator.ensureEpubBundle(entry->book), pdfOpens);

    QPointer<LiveSession> session(&live);
    BlockerView::SessionBinding binding;
    binding.get = [session]() -> std::optional<BlockerSession> {
        if (!session) return std::nullopt;
        return session->session();
    };
    binding.set = [session](const BlockerSession& value) {
        if (!session) return;
        session->session() = value;
        session->notifySessionChanged();
    };
    m_view = new BlockerView(std::move(binding), this);
    m_view->clock = m_services.clock;
    m_view->makeWipe = m_services.makeWipe;
    m_view->setCardMaxWidth(SessionHostModel::cardMaxWidth(m_choice.isArticle));
    m_view->content = [this](QWidget* parent) { return makeContent(parent); };
    m_view->rail = [this](QWidget* parent) {
        m_rail = new HoverRail(parent);
        m_railShown.clear();
        refreshRail();
        return m_rail.data();
    };
    m_view->onDone = [this](std::optional<double> elapsed) { finishDone(elapsed); };
    m_view->onContinueReading = [this] {
        if (m_live) m_live->setContinued(true);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    for (auto signal : { &SessionCoordinator::booksChanged, &SessionCoordinator::activeChanged,
             &SessionCoordinator::completedDaysChanged, &SessionCoordinator::totalSecondsChanged,
             &SessionCoordinator::scheduleChanged, &SessionCoordinator::goalChanged })
        connect(&coordinator, signal, this, &BlockerHost::refresh);
    for (auto signal : { &LiveSession::sessionChanged, &LiveSession::continuedChanged,
             &LiveSession::pageChanged, &LiveSession::totalPagesChanged })
        connect(&live, signal, this, &BlockerHost::refresh);
    // The bar and the rail's listening group show the controller's playback at all times.
    for (auto signal : { &ReadAloudController::stateChanged, &ReadAloudController::currentPageChanged })
        connect(&live.readAloud(), signal, this, &BlockerHost::refresh);
    // From Play until the voice starts the controls show that it is coming.
    connect(m_listening, &SessionListening::startingChanged, this, &BlockerHost::refresh);
    m_listening->configureSpeech();
    // Until its text is read the controls offer to listen; only a text with nothing to read
    // changes them.
    connect(m_listening, &SessionListening::textRead, this, [this] {
        if (!m_listening->canSpeak()) refresh();
    });
    // Losing focus, waking from sleep and a change of audio outputs pause the voice.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) pauseReadAloud();
    });
    if (m_services.wakeSource && m_services.wakeSignal)
        connect(m_services.wakeSource, m_services.wakeSignal, this, SLOT(pauseReadAloud()));
    connect(new SoundOutputWatcher(this), &SoundOutputWatcher::outputsChanged, this,
        &BlockerHost::pauseReadAloud);
    connect(m_settings, &ReaderSettings::textScaleChanged, this, [this](double scale) {
        if (m_setReaderScale) m_setReaderScale(scale);
        refreshRail();
    });
    connect(m_settings, &ReaderSettings::appearanceChanged, this, [this] {
        applyAppearance();
        refreshRail();
    });
    applyAppearance();

    // Only a minutes goal being read changes with the clock; refresh() sets it for the next change.
    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, &BlockerHost::refresh);
    refresh();
}

BlockerHost::~BlockerHost()
{
    // A replaced or dismissed screen never keeps speaking; the stop must not refresh it any more.
    if (m_live) disconnect(&m_live->readAloud(), nullptr, this, nullptr);
    stopReadAloud();
}

ActiveFiring BlockerHost::currentFiring() const
{
    if (m_coordinator && m_coordinator->active() && m_coordinator->active()->id == m_firing.id)
        return *m_coordinator->active();
    return m_firing;
}

const LoadedBook* BlockerHost::book() const
{
    if (!m_coordinator) return nullptr;
    const qint64 index = currentFiring().bookIndex;
    const auto& books = m_coordinator->books();
    return index >= 0 && index < books.size() ? &books[index] : nullptr;
}

bool BlockerHost::isCurrent() const
{
    return m_settings && m_live && m_coordinator && m_coordinator->active()
        && m_coordinator->active()->id == m_firing.id;
}

std::optional<int> BlockerHost::nextTickMs() const
{
    if (!m_clock.isActive()) return std::nullopt;
    return m_clock.interval();
}

void BlockerHost::scheduleTick(const QDateTime& now)
{
    // While it is read, a minutes goal changes the time badge each second and enables Done when
    // the time is up; before and after that nothing on the screen follows the clock.
    const BlockerSession& session = m_live->session();
    m_clock.stop();
    if (session.phase != BlockerPhase::reading || !session.startedAt
        || session.goal.kind() != ReadingGoal::Kind::time)
        return;
    const qint64 leftMs = minutesToSeconds(session.goal.amount()) * 1000 - session.startedAt->msecsTo(now);
    if (leftMs <= 0) return;
    // The badge shows whole seconds rounded up, so it changes when the time left reaches the next
    // whole second below. A little after rather than before, so the tick never finds it unchanged.
    constexpr qint64 afterChangeMs = 2;
    m_clock.start(int((leftMs - 1) % 1000 + 1 + afterChangeMs));
}

void BlockerHost::refresh()
{
    // After Done, a postpone or a switch the coordinator has moved on; this screen is on its way out.
    if (!isCurrent()) {
        m_clock.stop();
        return;
    }
    const LoadedBook* entry = book();
    if (!entry) return;
    const QDateTime now = m_services.clock();
    scheduleTick(now);
    const BlockerSession& session = m_live->session();
    // The intro's texts matter only until reading starts; the cover is read from disk for them.
    if (session.phase == BlockerPhase::blurring || session.phase == BlockerPhase::intro) {
        const Calendar calendar = m_services.calendar();
        const SessionCoordinator::Header header = m_coordinator->header(currentFiring());
        const qint64 streak = ReadingProgress::currentStreak(m_coordinator->completedDays(), now, calendar);
        const IntroBook introBook { entry->id(), entry->book.title, entry->book.author,
            m_coordinator->coverData(entry->book), header.counter, header.fraction };
        m_view->setIntro(SessionGreeting::title(streak, now, calendar), introBook,
            SessionHostModel::stats(streak, header.fraction, m_coordinator->totalSeconds()),
            SessionHostModel::goalLine(header.goalTitle, header.counter));
    }
    // A one-page slice meets a pages goal as soon as reading starts; the panel that says so waits
    // until the reader has shown the end of that page, so that it never covers what is yet to read.
    const bool pageUnread
        = session.goal.kind() == ReadingGoal::Kind::pages && session.slicePageCount <= 1 && !m_readToEnd;
    const bool goalComplete = session.isDoneEnabled(now) && !m_live->continued() && !pageUnread;
    // While the panel waits, the session's time stands still.
    m_live->setGoalWaiting(goalComplete);
    m_view->setGoalComplete(goalComplete, SessionHostModel::goalCompleteSubtitle(session.goal));
    m_view->refresh();
    if (m_bar) m_bar->setValues(m_listening->barValues());
    refreshRail();
}

void BlockerHost::applyAppearance()
{
    if (!m_settings) return;
    const ReaderAppearance mode = m_settings->appearanceMode();
    setPalette(ReaderSettings::palette(mode, QApplication::palette()));
    if (m_sheet) m_sheet->setPalette(palette());
    update();
}

bool BlockerHost::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The system look changed under a session that follows it: the dimmed text is made readable
    // again against the new colours.
    if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
    return handled;
}

QWidget* BlockerHost::makeContent(QWidget* parent)
{
    auto* content = new QWidget(parent);
    AccessibleRoles::setRole(content, QAccessible::Grouping);
    content->setAccessibleName(QStringLiteral("Reader"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (m_choice.needsReimport) {
        auto* notice
            = new QLabel(QStringLiteral("This book was added with an older version, so its formatting was "
                                        "lost. Remove it and add the file again for proper paragraphs and "
                                        "images."),
                content);
        notice->setObjectName(QStringLiteral("reimportNotice"));
        notice->setWordWrap(true);
        column->addWidget(notice);
    }
    ReaderRequest request;
    request.choice = m_choice;
    request.textScale = m_settings ? m_settings->textScale() : ReaderSettings::defaultTextScale;
    request.onProgress = [live = m_live](qint64 page, qint64, qint64 from, qint64 end) {
        if (live) live->trackShownPage(page, from, end);
    };
    request.onEnd = [self = QPointer<BlockerHost>(this)] {
        if (!self || self->m_readToEnd) return;
        self->m_readToEnd = true;
        self->refresh();
    };
    ReaderSlot reader = m_services.makeReader(request, content);
    m_setReaderScale = reader.setScale;
    m_listening->setScreenStart(reader.screenStart);
    if (reader.widget) {
        // The view that takes the keys is named for the book it shows; the plain widgets that hold
        // it are not, so that no empty filler reads as the page.
        const LoadedBook* entry = book();
        const QString name = entry && !entry->book.title.isEmpty()
            ? QStringLiteral("Page of %1").arg(BidiText::spoken(entry->book.title))
            : QStringLiteral("Page");
        QWidget* keys = reader.widget;
        while (keys->focusProxy())
            keys = keys->focusProxy();
        if (keys->accessibleName().isEmpty()) keys->setAccessibleName(name);
        column->addWidget(reader.widget, 1);
        HoverRail::setReadingArea(reader.widget);
        content->setFocusProxy(reader.widget);
        // However many links the page holds, the bar and the rail stay a Tab away.
        TabStops::passOver(reader.widget);
    }
    m_bar = new ReadAloudBar(content);
    m_listening->connectBar(*m_bar);
    m_bar->setValues(m_listening->barValues());
    column->addWidget(m_bar);
    m_view->keepShown(m_bar);
    return content;
}

void BlockerHost::finishDone(std::optional<double> elapsed)
{
    if (!m_coordinator || !m_live) return;
    const qint64 pages = m_live->session().pagesVisited();
    // The time read: not what the goal panel waited for Done.
    if (elapsed) elapsed = m_live->readingSeconds(m_services.clock());
    QPointer<BlockerHost> self(this);
    // This ends the session: the live session and this screen are deleted later.
    m_coordinator->completeActive(elapsed, pages, m_live->readOnPage());
    if (!self) return;
    stopReadAloud();
    // The voice may have read past the new bookmark; listening resumes at its page.
    m_listening->alignAudioToBookmark();
}

void BlockerHost::pauseReadAloud()
{
    if (m_live) m_live->readAloud().pause();
}

void BlockerHost::stopReadAloud()
{
    if (m_live) m_live->readAloud().stop();
}
