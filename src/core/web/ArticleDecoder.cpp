/*
 * Decodes page bytes into text: decode() gathers candidate charsets in order (the caller's, then
 * the one metaCharset() finds in the first 2048 bytes, then UTF-8 and windows-1252) and returns
 * the first that strictDecode() converts with no error. Only when every candidate fails does it
 * fall back to lenient UTF-8.
 */
#include "core/web/ArticleDecoder.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace ArticleDecoder {

namespace {

std::optional<QString> strictDecode(const QByteArray& bytes, const QString& charset)
{
    QStringDecoder decoder(charset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    // A charset name Qt does not know gives an invalid decoder, and that candidate is skipped.
    if (!decoder.isValid()) return std::nullopt;
    QString text = decoder.decode(bytes);
    // Any malformed sequence sets the error flag, so a wrong guess is rejected instead of
    // returning text full of replacement characters.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> metaCharset(const QByteArray& bytes)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(charset\s*=\s*["']?([A-Za-z0-9_\-]+))"), QRegularExpression::CaseInsensitiveOption);
    const QString prefix = QString::fromUtf8(bytes.left(2048));
    const QRegularExpressionMatch match = pattern.match(prefix);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

QString decode(const QByteArray& bytes, const std::optional<QString>& declaredCharset)
{
    QStringList candidates;
    if (declaredCharset && !declaredCharset->isEmpty()) candidates.append(*declaredCharset);
    if (const auto meta = metaCharset(bytes)) candidates.append(*meta);
    candidates.append(QStringLiteral("UTF-8"));
    candidates.append(QStringLiteral("windows-1252"));
    for (const QString& charset : candidates) {
        if (auto text = strictDecode(bytes, charset)) return *text;
    }
    return QString::fromUtf8(bytes);
}

} // namespace ArticleDecoder
