#include "core/BidiText.h"

namespace BidiText {

namespace {

constexpr char16_t leftToRightIsolate = 0x2066;
constexpr char16_t rightToLeftIsolate = 0x2067;
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

// The characters the bidirectional algorithm takes as the end of a paragraph.
bool isParagraphSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Embeddings, overrides, isolates, their ends, and the three direction marks.
bool isBidiControl(QChar c)
{
    switch (c.direction()) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirPDF:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C);
    }
}

} // namespace

QString isolated(const QString& text)
{
    QString result;
    result.reserve(text.size() + 2);
    result += QChar(firstStrongIsolate);
    qsizetype open = 0;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case leftToRightIsolate:
        case rightToLeftIsolate:
        case firstStrongIsolate:
            ++open;
            result += c;
            break;
        case popDirectionalIsolate:
            if (open > 0) {
                --open;
                result += c;
            }
            break;
        default:
            result += isParagraphSeparator(c) ? QChar(u' ') : c;
            break;
        }
    }
    result += QString(open + 1, QChar(popDirectionalIsolate));
    return result;
}

QString quoted(const QString& text)
{
    return QChar(u'\u201C') + isolated(text) + QChar(u'\u201D');
}

QString spoken(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (isBidiControl(c)) continue;
        result += isParagraphSeparator(c) ? QChar(u' ') : c;
    }
    return result;
}

} // namespace BidiText
