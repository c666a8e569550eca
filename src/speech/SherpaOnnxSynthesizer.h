#pragma once
// The neural synthesiser on sherpa-onnx with a Kokoro model in one folder ("model.onnx",
// "voices.bin", "tokens.txt", and where the model ships them its lexicons, "dict" and
// "espeak-ng-data"). One model is loaded per synthesiser; calls are serialised.
#include "speech/NeuralSynthesizer.h"
#include "speech/SherpaOnnxApi.h"

#include <QStringList>

#include <mutex>
#include <optional>

class SherpaOnnxSynthesizer final : public NeuralSynthesizer {
public:
    explicit SherpaOnnxSynthesizer(QString modelFolder);
    ~SherpaOnnxSynthesizer() override;

    // Files the model needs, relative to its folder.
    static QStringList requiredFiles();
    // The model's speaker id for a catalogue voice name.
    static std::optional<int> speakerId(const QString& voice);

    QString modelFolder() const { return m_folder; }

    std::expected<void, QString> initialize() override;
    std::expected<std::vector<float>, QString> synthesize(
        const QString& text, const QString& voice, float speed) override;

private:
    std::expected<void, QString> load();

    const QString m_folder;
    std::mutex m_mutex;
    const SherpaOnnxApi::OfflineTts* m_tts = nullptr;
    int m_speakers = 0;
};
