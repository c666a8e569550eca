#pragma once
// The Settings tab's "Read aloud" section: the voice menu, the natural voices' download row, the
// speech rate and the voice preview. Voice and rate are the coordinator's; every change is saved
// at once.
#include "speech/NaturalVoiceLibrary.h"
#include "speech/SpeechVoices.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLayout;
class QProgressBar;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class SettingsCoordinating;
class SpeechEngine;
class SpeechTester;

class ReadAloudSettingsSection : public QWidget {
    Q_OBJECT
public:
    // The system voices and the preview's engine; the installed ones unless replaced.
    struct Services {
        std::function<QList<SpeechVoiceOption>()> englishVoices;
        std::function<std::optional<SpeechVoiceOption>()> bestInstalled;
        std::function<std::unique_ptr<SpeechEngine>()> makeEngine;
    };

    ReadAloudSettingsSection(SettingsCoordinating& coordinator, NaturalVoiceLibrary& natural,
        Services services = {}, QWidget* parent = nullptr);
    ~ReadAloudSettingsSection() override;

    // A rate as "1×", "0.85×": at most two significant digits.
    static QString rateLabel(double rate);

    // "Best available", with the best installed system voice's name in brackets when there is one.
    QString bestAvailableLabel() const;
    // What the voice menu's button reads for the stored voice.
    QString currentVoiceName() const;

    SpeechTester& tester() { return *m_tester; }
    QMenu* voiceMenu() const { return m_voiceMenu; }
    QToolButton* voiceButton() const { return m_voiceButton; }
    QWidget* naturalVoicesRow() const { return m_naturalRow; }
    QSlider* rateSlider() const { return m_rateSlider; }
    QLabel* rateText() const { return m_rateText; }
    QPushButton* previewButton() const { return m_previewButton; }

private:
    void rebuildVoiceMenu();
    void refreshNaturalRow();
    QLayout* naturalRowFor(const NaturalVoiceLibrary::Status& status);
    void refreshRate();
    void naturalStatusChanged();

    SettingsCoordinating& m_coordinator;
    NaturalVoiceLibrary& m_natural;
    Services m_services;
    SpeechTester* m_tester = nullptr;
    QToolButton* m_voiceButton = nullptr;
    QLabel* m_voiceName = nullptr;
    QMenu* m_voiceMenu = nullptr;
    QWidget* m_naturalRow = nullptr;
    QVBoxLayout* m_naturalLayout = nullptr;
    QPointer<QLabel> m_downloadText;
    QPointer<QProgressBar> m_downloadBar;
    QSlider* m_rateSlider = nullptr;
    QLabel* m_rateText = nullptr;
    QPushButton* m_previewButton = nullptr;
};
