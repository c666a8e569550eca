/*
 * Tests how ArticleDecoder turns fetched page bytes into text. metaCharset searches only the first
 * 2048 bytes for a charset declared in a meta tag. decode tries the declared charset, then the
 * meta one, then UTF-8, then windows-1252, skipping a charset it doesn't know and moving on when
 * strict UTF-8 fails, so it always returns text.
 */
#include "core/web/ArticleDecoder.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// A page prefix and the charset metaCharset should report, or nullopt for none.
struct MetaCase {
    QByteArray page;
    std::optional<QString> charset;
};

TEST(ArticleDecoder, FindsMetaCharsetInFirst2048Bytes)
{
    // The window is 2048 bytes: after 2040 spaces only 8 bytes of "<meta charset=" fit, so it is
    // missed, while after 2000 spaces the whole 27-byte tag ends at 2027 and is found.
    const QList<MetaCase> cases {
        { "<meta charset=\"iso-8859-1\">", QStringLiteral("iso-8859-1") },
        { "<meta charset='windows-1251'>", QStringLiteral("windows-1251") },
        { "<META http-equiv=\"Content-Type\" content=\"text/html; CHARSET = Shift_JIS\">",
            QStringLiteral("Shift_JIS") },
        { "<p>no declaration</p>", std::nullopt },
        { QByteArray(2048, ' ') + "<meta charset=\"iso-8859-1\">", std::nullopt },
        { QByteArray(2040, ' ') + "<meta charset=\"iso-8859-1\">",
            std::nullopt }, // cut inside the name's prefix
        { QByteArray(2000, ' ') + "<meta charset=\"iso-8859-1\">", QStringLiteral("iso-8859-1") },
    };
    for (const MetaCase& c : cases)
        EXPECT_EQ(ArticleDecoder::metaCharset(c.page), c.charset) << c.page.right(60).toStdString();
}

// Raw bytes, the charset the transport declared if any, and the text decode must produce.
struct DecodeCase {
    const char* name;
    QByteArray bytes;
    std::optional<QString> declared;
    QString expected;
};

TEST(ArticleDecoder, TriesCharsetsInOrder)
{
    const QString cafe = QStringLiteral("caf\u00E9");
    // Each case isolates one step of the fallback order, from the declared charset down to
    // windows-1252.
    const QList<DecodeCase> cases {
        { "declared wins over meta", "<meta charset=utf-8>caf\xE9", QStringLiteral("ISO-8859-1"),
            QStringLiteral("<meta charset=utf-8>") + cafe },
        { "unknown declared skipped for meta", "<meta charset=koi8-r>\xC1",
            QStringLiteral("x-unknown-charset"), QStringLiteral("<meta charset=koi8-r>\u0430") },
        { "meta used without declaration", "<meta charset=\"windows-1251\">\xE0", std::nullopt,
            QStringLiteral("<meta charset=\"windows-1251\">\u0430") },
        { "utf-8 by default", "caf\xC3\xA9", std::nullopt, cafe },
        { "invalid utf-8 falls to windows-1252", "caf\xE9 \x93quoted\x94", std::nullopt,
            cafe + QStringLiteral(" \u201Cquoted\u201D") },
        { "declared utf-8 that fails falls through", "caf\xE9", QStringLiteral("utf-8"), cafe },
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(ArticleDecoder::decode(c.bytes, c.declared), c.expected) << c.name;
}

TEST(ArticleDecoder, AlwaysYieldsText)
{
    // A declared UTF-16 with an odd length, then bytes windows-1252 leaves undefined.
    const QString text = ArticleDecoder::decode(QByteArray("a\x81\x8D\x90", 4), std::nullopt);
    EXPECT_TRUE(text.startsWith(u'a'));
    // An odd byte count can't be whole UTF-16 units, yet decode still returns non-empty text.
    EXPECT_FALSE(ArticleDecoder::decode(QByteArray("ab\x81", 3), QStringLiteral("UTF-16")).isEmpty());
}

} // namespace
