#include "features/onboarding/OnboardingView.h"

#include "features/onboarding/FinalStepViews.h"
#include "features/onboarding/GoalStepView.h"
#include "features/onboarding/OnboardingDraft.h"
#include "features/onboarding/PermissionsStepView.h"
#include "features/onboarding/StepTransition.h"
#include "features/onboarding/TimeStepView.h"
#include "features/onboarding/TimeWheels.h"
#include "features/onboarding/WelcomeStepView.h"
#include "features/session/DesktopMotion.h"
#include "platform/PermissionRefresh.h"
#include "ui/AccessibleRoles.h"
#include "ui/Appearance.h"
#include "ui/Compat.h"
#include "ui/DesignTokens.h"
#include "ui/FocusRing.h"
#include "ui/ProgressBars.h"
#include "ui/ScrollKeys.h"
#include "ui/ScrollTopFade.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

OnboardingView::OnboardingView(QList<OnboardedBookPreview> existingBooks, Callbacks callbacks,
    QSettings& defaults, PermissionReader::Sources permissions, QWidget* parent)
    : QWidget(parent)
    , m_existingBooks(std::move(existingBooks))
    , m_callbacks(std::move(callbacks))
    , m_defaults(defaults)
    , m_permissions(std::move(permissions))
    , m_reduceMotion(DesktopMotion::systemReduceMotion())
{
    // The draft's step is taken as it is, without filling any defaults.
    m_state = OnboardingDraft::load(m_defaults).value_or(OnboardingState {});
    m_state.bookCount = m_existingBooks.size();
    FocusRing::install(this);
    Appearance::keepSecondaryReadable(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new StepProgressBar(this);
    m_header->setMaximumWidth(440);
    auto* headerRow = new QHBoxLayout;
    // A little room below the bar, so that what scrolls under it is seen to end there.
    headerRow->setContentsMargins(40, 28, 40, 8);
    headerRow->addWidget(m_header);
    column->addLayout(headerRow);
    m_headerRow = headerRow;

    // In a short window the step's title stands here, above what scrolls, so that it shows with
    // whichever control has the focus.
    m_pinnedTitle = new AccessibleRoles::HeadingLabel({}, this);
    m_pinnedTitle->setObjectName(QStringLiteral("pinnedTitle"));
    m_pinnedTitle->setAlignment(Qt::AlignCenter);
    m_pinnedTitle->setWordWrap(true);
    m_pinnedTitle->setContentsMargins(40, 6, 40, 2);
    m_pinnedTitle->hide();
    column->addWidget(m_pinnedTitle);

    m_scroll = new QScrollArea(this);
    // Not a stop of its own: Tab goes to the controls inside, which scroll into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bounceBasedOnSizeCompat(m_scroll);
    column->addWidget(m_scroll, 1);
    // Text scrolled up fades out under the progress bar rather than running into it.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this](int value) { topScrollFade(m_scroll->viewport(), value > stepTop(), fadeHeight); });
    // However the focus comes to a control of the step (Tab, a step opening, a control going), it
    // shows with the step's heading; after the ring's own scrolling, which knows no heading.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !m_scroll->isAncestorOf(now)) return;
        // At once, before the ring is placed, where the step is laid out already (Tab); again once
        // a step just built is.
        reveal(now);
        QMetaObject::invokeMethod(
            this,
            [this, control = QPointer<QWidget>(now)] {
                if (control && control->hasFocus() && m_scroll->isAncestorOf(control)) reveal(control);
            },
            Qt::QueuedConnection);
    });

    m_navRow = new QWidget(this);
    auto* nav = new QHBoxLayout(m_navRow);
    nav->setContentsMargins(40, 0, 40, 24);
    nav->setSpacing(16);
    nav->addStretch(1);
    m_back = PillButton::make(QStringLiteral("Back"), false, m_navRow);
    m_continue = PillButton::make(QStringLiteral("Continue"), true, m_navRow);
    nav->addWidget(m_back);
    nav->addWidget(m_continue);
    nav->addStretch(1);
    column->addWidget(m_navRow);
    connect(m_back, &QAbstractButton::clicked, this, &OnboardingView::back);
    connect(m_continue, &QAbstractButton::clicked, this, &OnboardingView::advance);

    connect(PermissionRefresh::instance(), &PermissionRefresh::permsChanged, this,
        [this] { PermissionReader::refresh(m_permissions, readerBinding()); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) PermissionReader::refresh(m_permissions, readerBinding());
    });
    showStep();
}

QString OnboardingView::stepText(OnboardingStep step)
{
    if (step == OnboardingStep::done) return QStringLiteral("Done");
    return QStringLiteral("Step %1 of %2")
        .arg(OnboardingSteps::rawValue(step) + 1)
        .arg(OnboardingSteps::inputStepCount);
}

OnboardingBinding OnboardingView::binding()
{
    return { this, [this] { return m_state; }, [this](const OnboardingState& s) { setState(s); } };
}

PermissionReader::Binding OnboardingView::readerBinding()
{
    return { this, [this] { return m_state; }, [this](const OnboardingState& s) { setState(s); } };
}

void OnboardingView::setState(const OnboardingState& state)
{
    if (state == m_state) return;
    const OnboardingStep before = m_state.step;
    m_state = state;
    if (m_state.step != OnboardingStep::done) OnboardingDraft::save(m_state, m_defaults);
    if (m_state.step != before)
        showStep();
    else {
        // The window's focus, which it keeps while a dialog (a permission's) has the keyboard.
        QWidget* had = window()->focusWidget();
        if (m_stepView) m_stepView->stateChanged();
        updateChrome();
        keepFocusInStep(had);
    }
}

void OnboardingView::showStep()
{
    // Whether the keyboard is in the flow, before the old step goes and takes its control with it.
    QWidget* focus = QApplication::focusWidget();
    const bool keyed = focus && isAncestorOf(focus);
    // Let go at once, so that Qt never hands the focus on to Back as the old step goes or Continue
    // is disabled: assistive technology would announce Back before the new step's control.
    if (keyed) focus->clearFocus();
    OnboardingStepView* view = nullptr;
    switch (m_state.step) {
    case OnboardingStep::welcome:
        view = new WelcomeStepView(binding(), [this] { advance(); });
        break;
    case OnboardingStep::books:
        view = new BooksStepView(
            binding(), m_existingBooks, m_callbacks.onPickBooks, [this] { skipBooks(); },
            m_callbacks.discoverBooks);
        break;
    case OnboardingStep::time:
        view = new TimeStepView(binding());
        break;
    case OnboardingStep::goal:
        view = new GoalStepView(binding());
        break;
    case OnboardingStep::permissions:
        view = new PermissionsStepView(binding(), m_permissions, m_callbacks.onRequestNotifications,
            m_callbacks.onRequestLaunchAtLogin, m_callbacks.onRequestAccessibility);
        break;
    case OnboardingStep::guide:
        view = new GuideStepView;
        break;
    case OnboardingStep::done:
        view = new DoneStepView(
            m_state, TimeWheels::timeSummary(m_state), [this] { readNow(); }, [this] { finish(); });
        break;
    }
    // The step sits in the middle of the area, at most 440 wide; a tall one scrolls.
    auto* host = new QWidget;
    auto* outer = new QVBoxLayout(host);
    // The header keeps a little room above it.
    outer->setContentsMargins(40, 8, 40, 16);
    outer->addStretch(1);
    // The host pads the step; its own stack has none.
    if (QLayout* stack = view->layout()) stack->setContentsMargins(0, 0, 0, 0);
    view->setMaximumWidth(440);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(view, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // A step that replaces one on screen moves in; the first one is simply there.
    QPixmap outgoing;
    if (m_scroll->widget() && isVisible()) outgoing = m_scroll->viewport()->grab();
    delete m_transition;
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    m_scroll->setWidget(host);
    host->installEventFilter(this);
    Appearance::keepSecondaryReadable(this);
    m_stepView = view;
    placeTitle();
    if (!outgoing.isNull())
        m_transition = new StepTransition(m_scroll, outgoing,
            m_forward ? StepTransition::Direction::forward : StepTransition::Direction::back, m_reduceMotion);
    updateChrome();
    if (keyed) focusStep();
}

void OnboardingView::focusStep()
{
    // The new step's first control, rather than whatever Qt picked when the old one went or
    // Continue was disabled (Back, where a second Space would undo the step).
    for (QWidget* w = m_stepView->nextInFocusChain(); w != m_stepView; w = w->nextInFocusChain())
        if (m_stepView->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
            && w->isVisibleTo(m_stepView) && !w->focusProxy()) {
            // Brought into view, with the heading, once the step is laid out (focusChanged).
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    if (m_continue->isEnabled() && m_continue->isVisibleTo(this))
        m_continue->setFocus(Qt::OtherFocusReason);
    else if (m_back->isEnabled() && m_back->isVisibleTo(this))
        m_back->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::reveal(QWidget* control)
{
    QWidget* content = m_scroll->widget();
    if (!content || !content->isAncestorOf(control)) return;
    // What the ring goes round, or the row the control stands for (a permission's Enable).
    QWidget* target = control;
    if (auto* frame = qobject_cast<QWidget*>(control->property("focusRingFrame").value<QObject*>()))
        target = frame;
    if (auto* row = qobject_cast<QWidget*>(control->property("revealWith").value<QObject*>());
        row && row->isAncestorOf(control))
        target = row;
    // The ring and a little air.
    const int room = FocusRing::outside + 2;
    const QRect wanted
        = QRect(target->mapTo(content, QPoint(0, 0)), target->size()).adjusted(0, -room, 0, room);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int height = m_scroll->viewport()->height();
    int value = bar->value();
    if (wanted.height() <= height) {
        if (wanted.top() < value) value = wanted.top();
        if (wanted.bottom() + 1 > value + height) value = wanted.bottom() + 1 - height;
    } else {
        // Too tall for the view: its top, where a row's text starts.
        value = wanted.top();
    }
    if (const auto* heading = m_stepView->findChild<QLabel*>(QStringLiteral("stepTitle"));
        heading && heading->isVisible()) {
        // The heading shows whole while nothing of the step is scrolled away above it, or below
        // the fade once something is.
        const int top = heading->mapTo(content, QPoint(0, 0)).y();
        const int headingShows = std::max(std::min(top, stepTop()), top - fadeHeight);
        // The least scrolling that shows the control with its ring, if with less air.
        const int least = wanted.bottom() - (room - FocusRing::outside) + 1 - height;
        if (value > headingShows && least <= headingShows) value = headingShows;
    }
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

int OnboardingView::stepTop() const
{
    QWidget* content = m_scroll->widget();
    return m_stepView && content && content->isAncestorOf(m_stepView)
        ? m_stepView->mapTo(content, QPoint(0, 0)).y()
        : 0;
}

void OnboardingView::keepFocusInStep(QWidget* had)
{
    if (!had || !m_stepView || !m_stepView->isAncestorOf(had)) return;
    QWidget* window = this->window();
    QWidget* now = window->focusWidget();
    // Still on a control of the step that shows: nothing to mend.
    if (now && now->isVisible() && m_stepView->isAncestorOf(now)) return;
    if (now && now != had && now != m_back && !m_stepView->isAncestorOf(now)) return;
    const auto takes = [this](QWidget* w) {
        return m_stepView->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
            && w->isVisibleTo(m_stepView) && !w->focusProxy();
    };
    // The next control of the step, not one before it: past the last, Continue.
    QWidget* next = nullptr;
    for (QWidget* w = had->nextInFocusChain(); w && w != had && !next && m_stepView->isAncestorOf(w);
         w = w->nextInFocusChain())
        if (takes(w)) next = w;
    if (!next && m_continue->isEnabled() && m_continue->isVisibleTo(this)) next = m_continue;
    // Neither a Tab nor a click: the ring shows as it did before.
    if (next) next->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::placeTitle()
{
    auto* title = m_stepView ? m_stepView->findChild<QLabel*>(QStringLiteral("stepTitle")) : nullptr;
    const bool pinned = title && height() < compactHeight;
    if (title) title->setVisible(!pinned);
    if (pinned) {
        // A size smaller than the step's own, which leaves the step more of the short view.
        constexpr int size = 24;
        QFont font = title->font();
        font.setPixelSize(size);
        font.setLetterSpacing(QFont::AbsoluteSpacing, FontTokens::headerTracking(size));
        m_pinnedTitle->setFont(font);
        m_pinnedTitle->setText(title->text());
    }
    m_pinnedTitle->setVisible(pinned);
}

void OnboardingView::fitChrome()
{
    // A window as short as a small display at twice the scale leaves: the progress moves into the
    // row of the buttons, and the step's title above what scrolls, so that it shows with the
    // focused control whatever that is.
    const bool compact = height() < compactHeight;
    if (compact == m_pinnedTitle->isHidden()) placeTitle();
    auto* nav = static_cast<QHBoxLayout*>(m_navRow->layout());
    const bool inNav = nav->indexOf(m_header) >= 0;
    if (compact != inNav) {
        if (compact) {
            m_headerRow->removeWidget(m_header);
            nav->insertWidget(0, m_header, 100, Qt::AlignVCenter);
        } else {
            nav->removeWidget(m_header);
            m_headerRow->addWidget(m_header);
        }
        m_header->show();
        updateChrome();
    }
    m_headerRow->setContentsMargins(40, compact ? 0 : 28, 40, compact ? 0 : 8);
    nav->setContentsMargins(40, compact ? 2 : 0, 40, compact ? 4 : 24);
    PillButton::setCompact(m_back, compact);
    PillButton::setCompact(m_continue, compact);
}

void OnboardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitChrome();
}

void OnboardingView::updateChrome()
{
    const bool done = m_state.step == OnboardingStep::done;
    m_header->setFraction(OnboardingSteps::progressFraction(m_state.step));
    m_header->setStepText(stepText(m_state.step));
    m_header->setCompleted(done);
    // On the done step the row holds only the progress, when it stands there.
    m_navRow->setVisible(!done || m_navRow->layout()->indexOf(m_header) >= 0);
    m_back->setVisible(m_state.step != OnboardingStep::welcome && !done);
    m_continue->setVisible(!done);
    m_continue->setEnabled(m_state.canAdvance(m_state.step));
}

void OnboardingView::advance()
{
    m_forward = true;
    OnboardingState next = m_state;
    next.advance();
    setState(next);
}

void OnboardingView::back()
{
    m_forward = false;
    OnboardingState previous = m_state;
    previous.goBack();
    setState(previous);
}

void OnboardingView::skipBooks()
{
    if (m_state.step != OnboardingStep::books) return;
    m_forward = true;
    OnboardingState next = m_state;
    next.skipBooks();
    setState(next);
}

void OnboardingView::readNow()
{
    OnboardingDraft::remove(m_defaults);
    if (m_callbacks.onReadNow) m_callbacks.onReadNow(m_state);
}

void OnboardingView::finish()
{
    OnboardingDraft::remove(m_defaults);
    if (m_callbacks.onFinish) m_callbacks.onFinish(m_state);
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && m_state.step != OnboardingStep::done && m_continue->isEnabled()) {
        advance();
        return;
    }
    // The page keys that no control took (on Back or Continue, or in a step without controls, the
    // guide) scroll the step: in a short window its text goes on below the view.
    if (event->modifiers() == Qt::NoModifier && m_scroll->verticalScrollBar()->maximum() > 0
        && ScrollKeys::scroll(m_scroll->verticalScrollBar(), event->key(), false))
        return;
    QWidget::keyPressEvent(event);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    // A step laid out anew (just built, or its window resized) moves its focused control, which
    // the ring then scrolls back into view without the heading: shown again with it, after that.
    if (event->type() == QEvent::Resize && watched == m_scroll->widget())
        QTimer::singleShot(0, this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (focus && m_scroll->isAncestorOf(focus)) reveal(focus);
        });
    return QWidget::eventFilter(watched, event);
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    PermissionReader::refresh(m_permissions, readerBinding());
}
