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
