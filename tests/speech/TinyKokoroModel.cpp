#include "TinyKokoroModel.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace tinykokoro {

namespace {

// Just enough protobuf writing for an ONNX model.
void varint(QByteArray& out, quint64 v)
{
    do {
        char byte = char(v & 0x7f);
        v >>= 7;
        if (v) byte = char(byte | 0x80);
        out += byte;
    } while (v);
}

void field(QByteArray& out, int number, const QByteArray& bytes)
{
    varint(out, quint64(number) << 3 | 2);
    varint(out, quint64(bytes.size()));
    out += bytes;
}

void field(QByteArray& out, int number, quint64 value)
{
    varint(out, quint64(number) << 3);
    varint(out, value);
}

QByteArray dimension(std::variant<qint64, QByteArray> d)
{
    QByteArray out;
    if (std::holds_alternative<qint64>(d))
        field(out, 1, quint64(std::get<qint64>(d)));
    else
        field(out, 2, std::get<QByteArray>(d));
    return out;
}

// A ValueInfoProto for a tensor of the element type and shape.
QByteArray tensor(
    const QByteArray& name, int elementType, const QList<std::variant<qint64, QByteArray>>& dims)
{
    QByteArray shape;
    for (const auto& d : dims)
        field(shape, 1, dimension(d));
    QByteArray tensorType;
    field(tensorType, 1, quint64(elementType));
    field(tensorType, 2, shape);
    QByteArray type;
    field(type, 1, tensorType);
    QByteArray info;
    field(info, 1, name);
    field(info, 2, type);
    return info;
}

QByteArray node(const QList<QByteArray>& inputs, const QByteArray& output, const QByteArray& op)
{
    QByteArray out;
    for (const QByteArray& in : inputs)
        field(out, 1, in);
    field(out, 2, output);
    field(out, 3, output + "_node");
    field(out, 4, op);
    return out;
}

QByteArray entry(const QByteArray& key, const QByteArray& value)
{
    QByteArray out;
    field(out, 1, key);
    field(out, 2, value);
    return out;
}

constexpr int floatType = 1;
constexpr int int64Type = 7;

} // namespace

QByteArray model()
{
    // One second of audio per call: the style row times the speed, repeated.
    QByteArray shape;
    field(shape, 1, quint64(2)); // a vector of two values
    field(shape, 2, quint64(int64Type));
    QByteArray values;
    varint(values, quint64(styleRepeats));
    varint(values, quint64(styleWidth));
    field(shape, 7, values);
    field(shape, 8, QByteArray("shape"));

    QByteArray graph;
    field(graph, 1, node({ "style", "speed" }, "scaled", "Mul"));
    field(graph, 1, node({ "scaled", "shape" }, "audio", "Expand"));
    field(graph, 2, QByteArray("tiny_kokoro"));
    field(graph, 5, shape);
    field(graph, 11, tensor("tokens", int64Type, { qint64(1), QByteArray("n") }));
    field(graph, 11, tensor("style", floatType, { qint64(1), qint64(styleWidth) }));
    field(graph, 11, tensor("speed", floatType, { qint64(1) }));
    field(graph, 12, tensor("audio", floatType, { qint64(styleRepeats), qint64(styleWidth) }));

    QByteArray opset;
    field(opset, 1, QByteArray(""));
    field(opset, 2, quint64(13));

    QByteArray out;
    field(out, 1, quint64(8)); // IR version
    field(out, 2, QByteArray("tomelio-tests"));
    field(out, 7, graph);
    field(out, 8, opset);
    const QList<std::pair<QByteArray, QByteArray>> metadata {
        { "model_type", "kokoro" },
        { "sample_rate", "24000" },
        { "version", "2" },
        { "n_speakers", QByteArray::number(speakers) },
        { "has_espeak", "1" },
        { "voice", "en-us" },
        { "style_dim", QByteArray::number(styleRows) + ",1," + QByteArray::number(styleWidth) },
        { "speaker_names", "af_test,am_test" },
    };
    for (const auto& [key, value] : metadata)
        field(out, 14, entry(key, value));
    return out;
}

QByteArray voices()
{
    QByteArray out;
    for (int i = 0; i < speakers * styleRows * styleWidth; ++i) {
        const float v = 0.001f * float(i % 200);
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return out;
}

QByteArray tokens()
{
    // Enough of the phoneme inventory for plain English words.
    const QString symbols
        = QStringLiteral("$;:,.!?\u2014\u2026\"()\u201C\u201D "
                         "abcdefghijklmnopqrstuvwxyz\u0251\u0250\u0252\u00E6\u03B2\u0254\u0255"
                         "\u00E7\u0256\u00F0\u02A4\u0259\u025A\u025B\u025C\u025F\u0261\u0265\u0268\u026A"
                         "\u029D\u026F\u0270\u014B"
                         "\u0273\u0272\u0274\u00F8\u0278\u03B8\u0153\u0279\u027E\u027B\u0281\u027D\u0282"
                         "\u0283\u0288\u02A7\u028A"
                         "\u028B\u028C\u0263\u0264\u03C7\u028E\u0292\u0294\u02C8\u02CC\u02D0\u02B0\u02B2"
                         "\u2193\u2192\u2197\u2198\u1D7B");
    QByteArray out;
    int id = 0;
    for (const QChar c : symbols)
        out += QString(c).toUtf8() + ' ' + QByteArray::number(id++) + '\n';
    return out;
}

QByteArray englishLexicon()
{
    return QStringLiteral("hello h \u0259 l \u02C8 o\n"
                          "there \u00F0 \u025B \u0279\n"
                          "one w \u028C n\n"
                          "two t u\n")
        .toUtf8();
}

QByteArray chineseLexicon()
{
    return QStringLiteral("\u4F60\u597D n i h a o\n").toUtf8();
}

bool writeTo(const QString& folder)
{
    const QList<std::pair<QString, QByteArray>> files { { "model.onnx", model() }, { "voices.bin", voices() },
        { "tokens.txt", tokens() }, { "lexicon-us-en.txt", englishLexicon() },
        { "lexicon-zh.txt", chineseLexicon() } };
    for (const auto& [name, bytes] : files) {
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    }
    return true;
}

} // namespace tinykokoro
