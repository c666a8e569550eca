#include "core/model/JsonReader.h"
#include "ModelTestSupport.h"

#include <QJsonDocument>

TEST(JsonReader, AgreesWithQtOnValidDocuments)
{
    // Keys in descending order, some repeated, with nested objects repeated too: the later
    // member of a key wins, as in Qt's reader.
    QByteArray many = "{";
    for (int i = 300; i > 0; --i)
        many += "\"k" + QByteArray::number(i % 250)
            + "\":" + (i % 7 ? QByteArray::number(i) : "{\"b\":1,\"a\":2,\"b\":3}") + ",";
    many += R"("k1":"last"})";
    const QByteArray docs[] = {
        many,
        R"({})",
        R"([])",
        R"( {"a" : [1, -2, 3.5, -0.25e2, 1E3, true, false, null], "b": {"c": "d"}} )",
        R"(["plain", "esc \" \\ \/ \b \f \n \r \t", "\u00e9\u4e2d", "\ud83d\udcda", "caf\u00c3"])",
        "[\"caf\xc3\xa9 \xf0\x9f\x93\x9a\"]",
        R"({"dup": 1, "dup": 2})",
        R"([9223372036854775807, -9223372036854775808, 0, 12345678901234567890])",
    };
    for (const QByteArray& doc : docs) {
        auto mine = JsonReader::parse(doc);
        ASSERT_TRUE(mine) << doc.constData() << " " << mine.error().message().toStdString();
        const QJsonDocument qt = QJsonDocument::fromJson(doc);
        const QJsonValue theirs = qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array());
        EXPECT_EQ(*mine, theirs) << doc.constData();
    }
}

TEST(JsonReader, Strings)
{
    struct Case {
        const char* json;
        QString want;
    };
    const Case cases[] = {
        { R"("\ud83d\udcda")", QString::fromUtf8("\xf0\x9f\x93\x9a") },
        { R"("\ud83d")", QString(QChar(QChar::ReplacementCharacter)) },
        { R"("\udcda x")", QString(QChar(QChar::ReplacementCharacter)) + QStringLiteral(" x") },
        { R"("a\\")", QStringLiteral("a\\") },
        { R"("\\\"")", QStringLiteral("\\\"") },
        { R"("\u0022quoted\u0022")", QStringLiteral("\"quoted\"") },
        // U+FEFF is text inside a string, never a byte-order mark to drop.
        { "\"\xef\xbb\xbf\"", QString(QChar(0xFEFF)) },
        { "\"\xef\xbb\xbf\xef\xbb\xbf"
          "a\"",
            QStringLiteral("\uFEFF\uFEFFa") },
        { "\"\\n\xef\xbb\xbf"
          "b\"",
            QStringLiteral("\n\uFEFFb") },
        { R"("\ufeff")", QString(QChar(0xFEFF)) },
    };
    for (const Case& c : cases) {
        auto v = JsonReader::parse(QByteArray(c.json));
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(v->toString(), c.want) << c.json;
    }
}

TEST(JsonReader, RejectsMalformedInput)
{
    const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    const QByteArray bad[] = {
        "",
        " ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[1e]",
        "[-]",
        "\"unterminated",
        "\"tab\there\"",
        "\"bad \\x escape\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "[tru]",
        "[nul]",
        "{} {}",
        "\"\xc3\x28\"",
        "\"\xff\"",
        "[1] x",
        deep,
    };
    for (const QByteArray& json : bad)
        EXPECT_FALSE(JsonReader::parse(json)) << json.left(40).toStdString();
}

// A book's text is only checked when the file is read and decoded when the book is opened: the
// check must turn down exactly the strings the decoding would.
TEST(JsonReader, CheckFailsWhereDecodingFails)
{
    QList<QByteArray> bodies = { "plain", "esc \\\" \\/ \\b \\u00e9", "\\ud83d\\udcda", "\\ud83d\\u12", "\\x",
        "\\u12G4", "\xc3\x28", "\xff", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "\xe2\x82",
        "caf\xc3\xa9", "\xef\xbb\xbf", QByteArray(40, 'a') + "\xf0\x9f\x93" };
    // Short random runs of the bytes that matter: escapes, hex digits, and every kind of UTF-8
    // byte, valid in some orders and not in others.
    const QByteArray alphabet
        = "\\u\"0DdCc8fa\x01\x7f\x80\xbf\xc2\xc3\xa9\xe0\xed\xa0\xef\xf0\xf4\x90\x9f\xff";
    quint32 seed = 12345;
    for (int i = 0; i < 20'000; ++i) {
        QByteArray body;
        for (int n = 1 + i % 12; n > 0; --n) {
            seed = seed * 1103515245 + 12345;
            body += alphabet[(seed >> 16) % alphabet.size()];
        }
        bodies.append(body);
    }
    int checked = 0;
    for (const QByteArray& body : bodies) {
        const QByteArray json = "\"" + body + "\"";
        JsonReader reader(json);
        const auto span = reader.stringSpan();
        if (!span) continue;
        ++checked;
        EXPECT_EQ(bool(reader.check(*span)), bool(reader.decode(*span))) << body.toHex().constData();
    }
    EXPECT_GT(checked, 5'000);
}

TEST(JsonReader, NumbersKeepTheirKind)
{
    auto v = JsonReader::parse("[5, 5.0, 1e999, -1e999, 1e-999, 12345678901234567890]");
    ASSERT_TRUE(v);
    const QJsonArray a = v->toArray();
    EXPECT_EQ(a.at(0).toInteger(-1), 5);
    EXPECT_EQ(a.at(1).toInteger(-1), 5);
    EXPECT_TRUE(std::isinf(a.at(2).toDouble()));
    EXPECT_TRUE(std::isinf(a.at(3).toDouble()));
    EXPECT_EQ(a.at(4).toDouble(), 0.0);
    EXPECT_EQ(a.at(5).toInteger(-1), -1); // beyond 64 bits: not a whole number we can hold
}
