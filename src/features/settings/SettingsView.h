#pragma once
// The Settings tab: one scrolling column of seven sections (profile, reading times, schedule,
// reading goal, how reading is tracked, reader, read aloud). Every control changes the
// coordinator or the reader settings at once; there is no Save button.
#include "core/model/Calendar.h"
#include "core/model/DailySchedule.h"
#include "features/settings/ReadAloudSettingsSection.h"

#include <QDateTime>

#include <QWidget>
#include <functional>

class GoalSlider;
class NaturalVoiceLibrary;
class QAbstractButton;
class QButtonGroup;
class QDateTimeEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QTimeEdit;
class QVBoxLayout;
class ReaderSettings;
class SettingsCoordinating;
class PillMenuButton;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class GoalKind { time, pages };

    using Content = std::function<void(QVBoxLayout*)>;

    SettingsView(SettingsCoordinating& coordinator, ReaderSettings& reader, NaturalVoiceLibrary& natural,
        ReadAloudSettingsSection::Services readAloud = {}, QWidget* parent = nullptr);

    // A section: the title with its symbol, a one-line caption, then the content.
    static QWidget* section(
        const QString& title, const QString& systemImage, const QString& subtitle, const Content& content);
    // The heading alone, as the read-aloud section draws it.
    static QWidget* sectionTitle(const QString& title, const QString& systemImage);
    // A card: the content in a padded column on a faint rounded tint.
    static QWidget* card(const Content& content);
    // A plain rule across the column or a card.
    static QFrame* divider(qreal opacity = 1.0);

    // "Fires <date> (<why>)." for the next session, or "No upcoming session.".
    static QString nextFireSummary(
        const DailySchedule& schedule, const QDateTime& now, const Calendar& calendar);
    // Every date of the screen: medium date, short time, in the calendar's zone.
    static QString formatDate(const QDateTime& date, const Calendar& calendar);
    // The text scale as a whole percentage: 1.15 is "115%".
    static QString textSizePercent(double scale);
    static constexpr double minTextScale = 1.0;
    static constexpr double maxTextScale = 1.3;
    static constexpr double textScaleStep = 0.05;

    GoalKind goalKind() const;
    void setGoalKind(GoalKind kind);

    // The view state and the controls, for the owner and for tests.
    const QDateTime& nextDate() const { return m_nextDate; }
    void setNextDate(const QDateTime& date);
    const std::optional<QString>& nextError() const { return m_nextError; }
    bool isSettingsScrolled() const { return m_isSettingsScrolled; }
    void setNextTime();
    void stepTextScale(int steps);

    QScrollArea* scrollArea() const { return m_scroll; }
    QLineEdit* nameField() const { return m_name; }
    QTimeEdit* firstTimeEdit() const { return m_firstTime; }
    QTimeEdit* secondTimeEdit() const { return m_secondTime; }
    QWidget* secondTimeRow() const { return m_secondRow; }
    QLabel* summaryLabel() const { return m_summary; }
    QWidget* overrideRow() const { return m_overrideRow; }
    QLabel* overrideLabel() const { return m_overrideText; }
    QAbstractButton* clearOverrideButton() const { return m_clearOverride; }
    QWidget* movePicker() const { return m_moveBox; }
    QLabel* nextErrorLabel() const { return m_nextErrorLabel; }
    QAbstractButton* setNextButton() const { return m_setNext; }
    QMenu* frequencyMenu() const { return m_frequencyMenu; }
    PillMenuButton* frequencyButton() const { return m_frequencyButton; }
    QLabel* frequencyDescription() const { return m_frequencyText; }
    QLabel* postponeLine() const { return m_postponeText; }
    QButtonGroup* goalKindGroup() const { return m_goalKind; }
    GoalSlider* goalSlider() const { return m_goalSlider; }
    QLabel* goalLine() const { return m_goalLine; }
    QList<QLabel*> statValues() const { return m_statValues; }
    QLabel* textSizeLabel() const { return m_textSize; }
    QAbstractButton* textSmaller() const { return m_smaller; }
    QAbstractButton* textLarger() const { return m_larger; }
    QButtonGroup* appearanceGroup() const { return m_appearance; }
    ReadAloudSettingsSection* readAloudSection() const { return m_readAloud; }

private:
    QWidget* header();
    QWidget* profileSection();
    QWidget* timesSection();
    QWidget* scheduleSection();
    QWidget* goalSection();
    QWidget* trackingSection();
    QWidget* readerSection();
    QWidget* timeRow(const QString& label, QTimeEdit*& edit);
    QWidget* statColumn(const QString& icon, const QString& title);
    QWidget* trackingRow(const QString& icon, const QString& text);

    void refreshProfile();
    void refreshSchedule();
    void refreshGoal();
    void refreshTracking();
    void refreshReader();
    void rebuildFrequencyMenu();
    void setNextError(std::optional<QString> error);

    SettingsCoordinating& m_coordinator;
    ReaderSettings& m_reader;
    QDateTime m_nextDate;
    std::optional<QString> m_nextError;
    bool m_isSettingsScrolled = false;

    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_name = nullptr;
    QTimeEdit* m_firstTime = nullptr;
    QTimeEdit* m_secondTime = nullptr;
    QWidget* m_secondRow = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_overrideRow = nullptr;
    QLabel* m_overrideText = nullptr;
    QAbstractButton* m_clearOverride = nullptr;
    QWidget* m_moveBox = nullptr;
    QDateTimeEdit* m_nextEdit = nullptr;
    QLabel* m_nextErrorLabel = nullptr;
    QAbstractButton* m_setNext = nullptr;
    PillMenuButton* m_frequencyButton = nullptr;
    QMenu* m_frequencyMenu = nullptr;
    QLabel* m_frequencyText = nullptr;
    QLabel* m_postponeIcon = nullptr;
    QLabel* m_postponeText = nullptr;
    QButtonGroup* m_goalKind = nullptr;
    GoalSlider* m_goalSlider = nullptr;
    QLabel* m_goalLine = nullptr;
    QList<QLabel*> m_statValues;
    QLabel* m_textSize = nullptr;
    QAbstractButton* m_smaller = nullptr;
    QAbstractButton* m_larger = nullptr;
    QButtonGroup* m_appearance = nullptr;
    ReadAloudSettingsSection* m_readAloud = nullptr;
};
