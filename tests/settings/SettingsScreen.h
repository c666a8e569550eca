#pragma once
// The Settings screen over a real coordinator with a fixed clock, reader settings and a voice
// library in the test's own folder, and a recording speech engine.
#include "app/CoordinatorFixture.h"
#include "app/scene/CoordinatorSettings.h"
#include "features/session/ReaderSettings.h"
#include "features/settings/SettingsView.h"
#include "speech/NaturalVoiceLibrary.h"

#include "SpeechFakes.h"
#include "common/ScriptedSpeechEngine.h"

#include <QAction>
#include <QMenu>

struct SettingsScreen : CoordinatorFixture {
    std::unique_ptr<CoordinatorSettings> adapter;
    std::unique_ptr<ReaderSettings> reader;
    std::unique_ptr<NaturalVoiceLibrary> natural;
    std::unique_ptr<SettingsView> view;
    QList<SpeechVoiceOption> systemVoices;
    std::optional<SpeechVoiceOption> bestVoice;
    ScriptedSpeechEngine* engine = nullptr; // owned by the screen's voice preview
    std::optional<QString> unsupported;
    // Where the voice model release is looked up; nothing answers here unless a test serves it.
    QUrl releaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/releases/tags/tts-models"));

    void TearDown() override
    {
        view.reset();
        natural.reset();
    }

    SettingsView& show()
    {
        view.reset();
        if (!coordinator) make();
        adapter = std::make_unique<CoordinatorSettings>(*coordinator,
            CoordinatorSettings::Clock {
                [this] { return clock; }, [] { return Calendar(QTimeZone::utc()); } });
        if (!reader) reader = std::make_unique<ReaderSettings>(defaults.get());
        if (!natural) {
            NaturalVoiceLibrary::Options options;
            options.releaseUrl = releaseUrl;
            options.assetName = QStringLiteral("kokoro-multi-lang-v1_0.tar.bz2");
            options.folder = tmp.filePath(QStringLiteral("Voices/kokoro"));
            options.synthesizer = std::make_shared<FakeNeuralSynthesizer>();
            options.unsupportedReason = unsupported;
            options.defaults = defaults.get();
            natural = std::make_unique<NaturalVoiceLibrary>(std::move(options));
        }
        ReadAloudSettingsSection::Services services;
        services.englishVoices = [this] { return systemVoices; };
        services.bestInstalled = [this] { return bestVoice; };
        services.makeEngine = [this] {
            auto scripted = std::make_unique<ScriptedSpeechEngine>();
            engine = scripted.get();
            return scripted;
        };
        view = std::make_unique<SettingsView>(*adapter, *reader, *natural, services);
        view->resize(720, 900);
        return *view;
    }

    // The menu's item texts in order, section titles included, "✓" before the checked one.
    static QStringList items(QMenu* menu)
    {
        Q_EMIT menu->aboutToShow();
        QStringList out;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() && action->text().isEmpty()) {
                out << QStringLiteral("---");
                continue;
            }
            out << (action->icon().isNull() ? QString() : QStringLiteral("✓ ")) + action->text();
        }
        return out;
    }

    static QAction* item(QMenu* menu, const QString& text)
    {
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
};
