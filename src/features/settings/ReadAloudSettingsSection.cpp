/*
 * Builds the Read aloud settings card and keeps it in step with two sources. The coordinator owns
 * the chosen voice ID and the rate; the natural voice library's status decides which row is shown.
 * User actions write straight to the coordinator, and its change signals then update the button
 * text and the rate label and slider. The voice menu is rebuilt each time it opens. The natural
 * row is rebuilt on each status change, except that download progress only updates the existing
 * bar.
 */
#include "features/settings/ReadAloudSettingsSection.h"

#include "core/speech/NaturalVoice.h"
#include "core/speech/ReadAloudState.h"
#include "features/session/SessionText.h"
#include "features/settings/PillMenuButton.h"
#include "features/settings/SettingsCoordinating.h"
#include "features/settings/SettingsView.h"
#include "features/settings/SpeechTester.h"
#include "speech/NaturalVoiceLibrary.h"
#include "speech/RoutingSpeechEngine.h"
#include "ui/Appearance.h"
#include "ui/KeyboardMenu.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <cmath>

namespace {

// A rate of 1.0 sits at slider value 100, and the range is the allowed rates times 100.
constexpr int rateScale = 100; // the slider counts hundredths of the rate

// The button is made without a parent; the layout it is added to reparents it.
QPushButton* smallButton(const QString& title)
{
    auto* button = new QPushButton(title);
    button->setFont(SessionText::font(12));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Removes every item from a layout and its nested layouts. Widgets are hidden at once and deleted
// on the next event loop pass.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later: the row's own button may be what changed the status.
        if (QWidget* widget = item->widget()) {
            // Hiding now makes the old row vanish immediately, although the widget lives until
            // deleteLater runs.
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

} // namespace

ReadAloudSettingsSection::ReadAloudSettingsSection(
    SettingsCoordinating& coordinator, NaturalVoiceLibrary& natural, Services services, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_natural(natural)
    , m_services(std::move(services))
{
    // Each service left empty gets its installed default, so callers replace only the ones they
    // need.
    if (!m_services.englishVoices) m_services.englishVoices = [] { return SpeechVoices::english(); };
    if (!m_services.bestInstalled) m_services.bestInstalled = [] { return SpeechVoices::bestInstalled(); };
    if (!m_services.makeEngine)
        m_services.makeEngine = [] { return std::make_unique<RoutingSpeechEngine>(); };
    // The tester is made only after makeEngine has been filled in.
    m_tester = new SpeechTester(m_services.makeEngine(), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        SettingsView::sectionTitle(QStringLiteral("Read aloud"), QStringLiteral("speaker.wave.2")));
    auto* caption = SessionText::secondaryLabel(
        QStringLiteral("Offline speech for reading sessions. Listening counts as reading."), 13, this);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    layout->addWidget(SettingsView::card([this](QVBoxLayout* c) {
        auto* voiceRow = new QHBoxLayout;
        auto* voiceLabel = plainLabel(QStringLiteral("Voice"), 15, QFont::Normal, nullptr);
        voiceRow->addWidget(voiceLabel);
        voiceRow->addStretch(1);
        m_voiceButton = new PillMenuButton;
        // The menu is parented to the button, so it is destroyed along with the button.
        m_voiceMenu = new QMenu(m_voiceButton);
        KeyboardMenu::highlightFirstWhenKeyed(m_voiceMenu);
        m_voiceButton->setMenu(m_voiceMenu);
        // Built when opened, so the installed voices are read afresh.
        connect(m_voiceMenu, &QMenu::aboutToShow, this, &ReadAloudSettingsSection::rebuildVoiceMenu);
        voiceRow->addWidget(m_voiceButton);
        c->addLayout(voiceRow);

        // This container stays in place; refreshNaturalRow swaps only what is inside its layout.
        m_naturalRow = new QWidget;
        m_naturalLayout = new QVBoxLayout(m_naturalRow);
        m_naturalLayout->setContentsMargins(0, 0, 0, 0);
        c->addWidget(m_naturalRow);

        auto* hint = SessionText::secondaryLabel(
            QStringLiteral("System voices are the espeak-ng voices installed on this computer; they work "
                           "offline."),
            13, this);
        hint->setWordWrap(true);
        c->addWidget(hint);
        c->addWidget(SettingsView::divider(0.5));

        auto* rateRow = new QHBoxLayout;
        auto* rateLabel = plainLabel(QStringLiteral("Rate"), 15, QFont::Normal, nullptr);
        rateRow->addWidget(rateLabel);
        rateRow->addStretch(1);
        // This starts empty; refreshRate fills it in at the end of the constructor.
        m_rateText = SessionText::secondaryLabel({}, 14, this);
        m_rateText->setFont(SessionText::font(14, QFont::DemiBold));
        m_rateText->setMinimumWidth(48);
        m_rateText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rateRow->addWidget(m_rateText);
        m_rateSlider = new QSlider(Qt::Horizontal);
        m_rateSlider->setRange(
            int(ReadAloudState::minRate * rateScale), int(ReadAloudState::maxRate * rateScale));
        m_rateSlider->setSingleStep(5);
        m_rateSlider->setPageStep(5);
        m_rateSlider->setFixedWidth(200);
        m_rateSlider->setAccessibleName(QStringLiteral("Speech rate"));
        connect(m_rateSlider, &QSlider::valueChanged, this, [this](int value) {
            // Whole steps of 0.05, as the slider's own steps are.
            const int stepped = int(std::lround(value / 5.0)) * 5;
            // The label is not set here. The coordinator's speechRateChanged signal leads to
            // refreshRate, which sets it.
            m_coordinator.setSpeechRate(stepped / double(rateScale));
        });
        rateRow->addWidget(m_rateSlider);
        c->addLayout(rateRow);

        auto* previewRow = new QHBoxLayout;
        previewRow->addStretch(1);
        m_previewButton = smallButton(QStringLiteral("Test voice"));
        connect(m_previewButton, &QPushButton::clicked, this,
            [this] { m_tester->toggle(m_coordinator.speechRate(), m_coordinator.speechVoiceID()); });
        previewRow->addWidget(m_previewButton);
        c->addLayout(previewRow);
    }));

    connect(m_tester, &SpeechTester::testingChanged, this, [this](bool testing) {
        m_previewButton->setText(testing ? QStringLiteral("Stop") : QStringLiteral("Test voice"));
    });
    connect(
        &coordinator, &SettingsCoordinating::speechRateChanged, this, &ReadAloudSettingsSection::refreshRate);
    connect(&coordinator, &SettingsCoordinating::speechVoiceIDChanged, this, [this] {
        m_voiceButton->setText(currentVoiceName());
        // PillMenuButton's size hint depends on its text, so the layout must be told to ask again.
        m_voiceButton->updateGeometry();
    });
    // Only changes from now on: an install that finished while the tab was away changes nothing.
    connect(
        &natural, &NaturalVoiceLibrary::statusChanged, this, &ReadAloudSettingsSection::naturalStatusChanged);
    // These calls set the first state, since the signals connected above only report changes made
    // later.
    m_voiceButton->setText(currentVoiceName());
    refreshNaturalRow();
    refreshRate();
}

ReadAloudSettingsSection::~ReadAloudSettingsSection() = default;

QString ReadAloudSettingsSection::rateLabel(double rate)
{
    // A throwaway state carries the rate only so its own rateLabel() can format it.
    ReadAloudState state;
    state.rate = rate;
    return state.rateLabel();
}

QString ReadAloudSettingsSection::bestAvailableLabel() const
{
    const auto best = m_services.bestInstalled();
    if (!best) return QStringLiteral("Best available");
    return QStringLiteral("Best available (%1)").arg(best->name);
}

QString ReadAloudSettingsSection::currentVoiceName() const
{
    const std::optional<QString> chosen = m_coordinator.speechVoiceID();
    // A natural voice's name is shown only while the library is ready. Otherwise its ID matches no
    // system voice and the button falls through to "Best available".
    if (const auto natural = NaturalVoice::voice(chosen); natural && m_natural.isReady())
        return natural->name;
    // A stored ID that is no longer among the installed voices also ends at "Best available".
    if (chosen) {
        for (const SpeechVoiceOption& option : m_services.englishVoices())
            if (option.identifier == *chosen) return option.name;
    }
    return bestAvailableLabel();
}

void ReadAloudSettingsSection::rebuildVoiceMenu()
{
    // clear() deletes the actions the menu made, and their connections go with them.
    m_voiceMenu->clear();
    const std::optional<QString> chosen = m_coordinator.speechVoiceID();
    const QIcon check = SymbolIcons::icon(QStringLiteral("checkmark"));
    auto addItem = [&](const QString& text, const std::optional<QString>& identifier) {
        QAction* item = m_voiceMenu->addAction(text);
        // Optionals compare by value, so std::nullopt marks "Best available". No item is checked
        // when the stored ID is not listed.
        if (chosen == identifier) item->setIcon(check);
        connect(item, &QAction::triggered, this,
            [this, identifier] { m_coordinator.setSpeechVoice(identifier); });
    };
    addItem(bestAvailableLabel(), std::nullopt);
    // The natural voices are listed under the same readiness test that currentVoiceName uses.
    if (m_natural.isReady()) {
        m_voiceMenu->addSection(QStringLiteral("Natural"));
        for (const NaturalVoice& voice : NaturalVoice::all())
            addItem(voice.name + QStringLiteral(" · ") + voice.accent, voice.identifier());
        m_voiceMenu->addSeparator();
    }
    for (const SpeechVoiceOption& option : m_services.englishVoices())
        addItem(
            option.enhanced ? option.name + QStringLiteral(" · Enhanced") : option.name, option.identifier);
}

void ReadAloudSettingsSection::naturalStatusChanged()
{
    refreshNaturalRow();
    if (m_natural.isReady()) {
        // Once the voices are ready, a user still on "Best available" is moved to the default
        // natural voice. An explicit earlier choice is kept.
        if (!m_coordinator.speechVoiceID())
            m_coordinator.setSpeechVoice(NaturalVoice::defaultVoice().identifier());
    }
    // A natural voice chosen earlier shows its own name again once the voices are ready.
    m_voiceButton->setText(currentVoiceName());
    m_voiceButton->updateGeometry();
}

void ReadAloudSettingsSection::refreshNaturalRow()
{
    using Kind = NaturalVoiceLibrary::Status::Kind;
    const NaturalVoiceLibrary::Status status = m_natural.status();
    // Progress steps update the bar in place.
    if (status.kind() != Kind::downloading || !m_downloadBar) {
        clearLayout(m_naturalLayout);
        m_downloadText = nullptr;
        // Deletion is deferred, so the QPointer would not be null yet. Resetting it now stops the
        // next status from reusing a bar that is about to go.
        m_downloadBar = nullptr;
        m_naturalLayout->addLayout(naturalRowFor(status));
        // The row's controls are made after those drawn below it; Tab follows the drawing.
        QWidget* previous = m_voiceButton;
        // Only tab-focusable children are chained after the voice button, in the order
        // findChildren returns them.
        for (QWidget* control : m_naturalRow->findChildren<QWidget*>())
            if (control->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, control);
                previous = control;
            }
    }
    if (status.kind() == Kind::downloading) {
        // A non-finite fraction counts as 0; any other is clamped to 0…1. For example, 0.4567
        // shows "46%" and sets the bar to 457 of 1000.
        const double fraction
            = std::isfinite(status.fraction()) ? std::clamp(status.fraction(), 0.0, 1.0) : 0.0;
        // Both pointers are set at this point, made either just above or during an earlier
        // downloading status.
        m_downloadText->setText(
            QStringLiteral("Downloading natural voices… %1%").arg(std::lround(fraction * 100)));
        // A range of 1000 steps moves the bar more smoothly than whole percents would.
        m_downloadBar->setValue(int(std::lround(fraction * 1000)));
    }
}

QLayout* ReadAloudSettingsSection::naturalRowFor(const NaturalVoiceLibrary::Status& status)
{
    using Kind = NaturalVoiceLibrary::Status::Kind;
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    switch (status.kind()) {
    case Kind::unsupported: {
        auto* text = SessionText::secondaryLabel(status.message(), 13, m_naturalRow);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        break;
    }
    case Kind::notInstalled: {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* title = plainLabel(QStringLiteral("Natural voices"), 15, QFont::Normal, nullptr);
        column->addWidget(title);
        auto* detail = SessionText::secondaryLabel(
            QStringLiteral(
                "Far more human than the system voices. One-time download, then they work offline."),
            13, m_naturalRow);
        detail->setWordWrap(true);
        column->addWidget(detail);
        line->addLayout(column, 1);
        auto* download = smallButton(QStringLiteral("Download"));
        // Download and Retry both only call install(); the row changes later, through
        // statusChanged.
        connect(download, &QPushButton::clicked, this, [this] { m_natural.install(); });
        line->addWidget(download, 0, Qt::AlignTop);
        break;
    }
    case Kind::downloading: {
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        m_downloadText = SessionText::secondaryLabel({}, 13, m_naturalRow);
        column->addWidget(m_downloadText);
        m_downloadBar = new QProgressBar;
        m_downloadBar->setRange(0, 1000);
        m_downloadBar->setTextVisible(false);
        m_downloadBar->setMaximumHeight(6);
        column->addWidget(m_downloadBar);
        line->addLayout(column, 1);
        break;
    }
    case Kind::installing:
    case Kind::preparing: {
        auto* busy = new QProgressBar;
        // A range of 0 to 0 turns QProgressBar into a busy indicator with no value.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(48, 6);
        line->addWidget(busy);
        const QString text = status.kind() == Kind::installing ? QStringLiteral("Installing natural voices…")
                                                               : QStringLiteral("Preparing natural voices…");
        line->addWidget(SessionText::secondaryLabel(text, 13, m_naturalRow), 1);
        break;
    }
    case Kind::failed: {
        // This is a plain label rather than secondaryLabel because it takes the error colour
        // instead.
        auto* text = new QLabel(QStringLiteral("Download failed: ") + status.message());
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(SessionText::font(13));
        Appearance::showAsError(text);
        line->addWidget(text, 1, Qt::AlignTop);
        auto* retry = smallButton(QStringLiteral("Retry"));
        connect(retry, &QPushButton::clicked, this, [this] { m_natural.install(); });
        line->addWidget(retry, 0, Qt::AlignTop);
        break;
    }
    case Kind::installed: {
        auto* symbol = new QLabel;
        symbol->setPixmap(SymbolIcons::tinted(QStringLiteral("checkmark.circle.fill"), 13,
            palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
        line->addWidget(symbol);
        line->addWidget(
            SessionText::secondaryLabel(QStringLiteral("Natural voices installed"), 13, m_naturalRow), 1);
        break;
    }
    }
    return line;
}

void ReadAloudSettingsSection::refreshRate()
{
    const double rate = m_coordinator.speechRate();
    m_rateText->setText(rateLabel(rate));
    // Blocking the slider's signals keeps the sync from being written back. Without it, a stored
    // rate of 0.87 would set the slider to 87, be snapped to 85, and be saved as 0.85.
    const QSignalBlocker quiet(m_rateSlider);
    m_rateSlider->setValue(int(std::lround(rate * rateScale)));
}
