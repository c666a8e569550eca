#pragma once
// Writes a tiny stand-in for a Kokoro model that sherpa-onnx accepts: an ONNX graph with the
// model's inputs (tokens, style, speed), one output "audio" (one second: the style row times the
// speed, repeated) and its metadata, a voices file and a tokens file.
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
// Writes "model.onnx", "voices.bin" and "tokens.txt" into the folder.
bool writeTo(const QString& folder);

} // namespace tinykokoro
