/*
 * Turns typed text into an https address, strips its fragment and tracking parameters, and derives
 * a key for comparing links. parse() checks the scheme, whitespace, credentials and host shape.
 * cleaned() rebuilds the query from the raw items that isTracking() lets through. canonicalKey()
 * runs cleaned() and then normalizes host, path and parameter order, so addresses that differ only
 * in those parts give one key.
 */
#include "core/web/ArticleURL.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ArticleURL {

namespace {

// isTracking() compares these with a lowercased name, so every entry must be lowercase.
const QSet<QString>& trackingKeys()
{
    static const QSet<QString> keys {
        QStringLiteral("fbclid"),
        QStringLiteral("gclid"),
        QStringLiteral("dclid"),
        QStringLiteral("msclkid"),
        QStringLiteral("yclid"),
        QStringLiteral("twclid"),
        QStringLiteral("igshid"),
        QStringLiteral("mc_cid"),
        QStringLiteral("mc_eid"),
        QStringLiteral("ref"),
        QStringLiteral("ref_src"),
        QStringLiteral("ref_url"),
        QStringLiteral("_hsenc"),
        QStringLiteral("_hsmi"),
    };
    return keys;
}

struct QueryItem {
    QString raw; // the item as it stands in the encoded query
    QString name; // decoded
    QString value; // decoded; empty when there is none
};

QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty()) return items;
    // Splits the still-encoded query, so an encoded "&" inside a value does not split it; a value
    // keeps any later "=", e.g. "a=b=c" gives name "a" and value "b=c", and "flag" gives an empty
    // value.
    for (const QString& raw : query.split(u'&')) {
        const qsizetype eq = raw.indexOf(u'=');
        const QString name = eq < 0 ? raw : raw.left(eq);
        const QString value = eq < 0 ? QString() : raw.mid(eq + 1);
        items.append(
            { raw, QUrl::fromPercentEncoding(name.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8()) });
    }
    return items;
}

bool isTracking(const QString& name)
{
    const QString lower = name.toLower();
    return lower.startsWith(u"utm_") || trackingKeys().contains(lower);
}

} // namespace

std::optional<QUrl> parse(const QString& typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Whitespace anywhere inside, as in "example.com/a b", refuses the text.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); })) return std::nullopt;

    const qsizetype schemeEnd = text.indexOf(u"://");
    if (schemeEnd >= 0) {
        const QString scheme = text.left(schemeEnd).toLower();
        if (scheme != u"http" && scheme != u"https") return std::nullopt;
    } else {
        const qsizetype colon = text.indexOf(u':');
        if (colon >= 0 && !text.left(colon).contains(u'.')) return std::nullopt;
        text.prepend(u"https://");
    }

    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // Credentials in a typed link are refused outright.
    if (!url.userInfo().isEmpty()) return std::nullopt;
    const QString host = url.host();
    // The host needs an inner dot, so "localhost" and "example." are refused.
    if (host.isEmpty() || !host.contains(u'.') || host.startsWith(u'.') || host.endsWith(u'.'))
        return std::nullopt;

    url.setScheme(QStringLiteral("https"));
    if (!url.isValid()) return std::nullopt;
    return url;
}

QUrl cleaned(const QUrl& url)
{
    if (!url.isValid()) return url;
    QUrl result = url;
    result.setFragment(QString());
    QStringList kept;
    for (const QueryItem& item : queryItems(url)) {
        // The raw encoded item is kept, so surviving parameters keep their exact encoding and
        // order.
        if (!isTracking(item.name)) kept.append(item.raw);
    }
    if (kept.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(kept.join(u'&'), QUrl::StrictMode);
    return result.isValid() ? result : url;
}

QString canonicalKey(const QUrl& url)
{
    const QUrl clean = cleaned(url);
    QString host = clean.host();
    if (host.isEmpty()) host = url.host();
    host = host.toLower();
    if (host.startsWith(u"www.")) host.remove(0, 4);

    QString path = clean.path(QUrl::FullyEncoded);
    while (path.size() >= 2 && path.endsWith(u'/'))
        path.chop(1);
    if (path.isEmpty()) path = QStringLiteral("/");

    QStringList params;
    for (const QueryItem& item : queryItems(clean))
        params.append(item.name + u'=' + item.value);
    std::sort(params.begin(), params.end());

    QString key = host + path;
    if (!params.isEmpty()) key += u'?' + params.join(u'&');
    return key;
}

} // namespace ArticleURL
