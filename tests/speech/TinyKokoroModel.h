#pragma once
// Writes a tiny stand-in for a Kokoro model that sherpa-onnx accepts, laid out as the published
// multi-language v1.0 model: an ONNX graph with the model's inputs (tokens, style, speed), one
// output "audio" (one second: the style row times the speed, repeated) and its metadata (version
// 2, so the library reads words through the lexicons), a voices file, a tokens file and the
// English and Chinese lexicons.
#include <QByteArray>
#include <QString>

namespace tinykokoro {

inline constexpr int styleRows = 510; // rows of a voice's style table, one per token count
inline constexpr int styleWidth = 64;
inline constexpr int styleRepeats = 375; // 375 x 64 samples: one second at 24,000 Hz
inline constexpr int speakers = 2;

QByteArray model();
QByteArray voices();
QByteArray tokens();
// A few words in phonemes of the tokens file.
QByteArray englishLexicon();
QByteArray chineseLexicon();
// Writes "model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt" and "lexicon-zh.txt" into
// the folder.
bool writeTo(const QString& folder);

} // namespace tinykokoro
