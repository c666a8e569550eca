#include "core/web/ArticleURL.h"

#include <gtest/gtest.h>

namespace {

// Cases are named by their name field, so CTest names stay readable and the same from run to run.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

struct ParseCase {
    const char* name;
    const char* typed;
    const char* expected; // nullptr: no address
};

class ArticleURLParse : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ArticleURLParse, TypedTextBecomesSecureAddressOrNothing)
{
    const ParseCase c = GetParam();
    const auto url = ArticleURL::parse(QString::fromUtf8(c.typed));
    if (!c.expected) {
        EXPECT_FALSE(url.has_value()) << c.typed << " -> " << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value()) << c.typed;
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.expected);
    EXPECT_EQ(url->scheme(), QStringLiteral("https"));
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleURLParse,
    ::testing::Values(ParseCase { "Empty", "", nullptr }, ParseCase { "OnlySpaces", "   \n\t ", nullptr },
        ParseCase { "TrimmedBareHost", "  example.com/news/a  \n", "https://example.com/news/a" },
        ParseCase { "SpaceInPath", "example.com/a b", nullptr },
        ParseCase { "NewlineInPath", "example.com/a\nb", nullptr },
        // Qt writes host names in lower case; the host is case-insensitive anyway.
        ParseCase { "UpperCaseHttp", "HTTP://Example.com/Path", "https://example.com/Path" },
        ParseCase {
            "QueryAndFragmentKept", "https://example.com/x?a=1#frag", "https://example.com/x?a=1#frag" },
        ParseCase { "Ftp", "ftp://example.com/file", nullptr },
        ParseCase { "OneSlash", "https:/example.com", nullptr },
        ParseCase { "Mailto", "mailto:someone@example.com", nullptr },
        ParseCase { "AboutBlank", "about:blank", nullptr },
        ParseCase { "BareHostWithPort", "example.com:8080/path", "https://example.com:8080/path" },
        ParseCase { "Localhost", "localhost:8080", nullptr },
        ParseCase { "HttpPort80", "http://example.com:80/", "https://example.com:80/" },
        ParseCase { "UserName", "https://user@example.com/", nullptr },
        ParseCase { "UserAndPassword", "https://user:secret@example.com/", nullptr },
        ParseCase { "HttpsLocalhost", "https://localhost/", nullptr },
        ParseCase { "LeadingDot", "https://.example.com/", nullptr },
        ParseCase { "TrailingDot", "https://example.com./", nullptr },
        ParseCase { "IpAddress", "192.168.1.10/page", "https://192.168.1.10/page" },
        ParseCase { "AddressInQuery", "example.com/?next=https://other.org/", nullptr },
        ParseCase { "BareHost", "example.com", "https://example.com" }),
    caseName);

struct CleanCase {
    const char* name;
    const char* input;
    const char* expected;
};

class ArticleURLCleaned : public ::testing::TestWithParam<CleanCase> { };

TEST_P(ArticleURLCleaned, DropsFragmentAndTracking)
{
    const CleanCase c = GetParam();
    EXPECT_EQ(
        ArticleURL::cleaned(QUrl(QString::fromUtf8(c.input))).toString(QUrl::FullyEncoded).toStdString(),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleURLCleaned,
    ::testing::Values(
        CleanCase { "TrackingAmongOthers",
            "https://a.com/x?utm_source=n&id=3&UTM_Medium=m&FBCLID=z&ref=t&b=2", "https://a.com/x?id=3&b=2" },
        CleanCase { "OnlyTracking", "https://a.com/x?utm_source=n&gclid=1", "https://a.com/x" },
        CleanCase { "Fragment", "https://a.com/x#section", "https://a.com/x" },
        CleanCase { "EscapesKept", "https://a.com/x?q=a%26b&z=%20#top", "https://a.com/x?q=a%26b&z=%20" },
        CleanCase {
            "RefPrefixIsNotRef", "https://a.com/x?referrer=1&ref_src=tw", "https://a.com/x?referrer=1" },
        CleanCase { "EmptyQuery", "https://a.com/x?", "https://a.com/x" }),
    caseName);

struct KeyCase {
    const char* name;
    const char* input;
    const char* key;
};

class ArticleURLCanonicalKey : public ::testing::TestWithParam<KeyCase> { };

TEST_P(ArticleURLCanonicalKey, FormsKey)
{
    const KeyCase c = GetParam();
    EXPECT_EQ(ArticleURL::canonicalKey(QUrl(QString::fromUtf8(c.input))).toStdString(), c.key);
}

INSTANTIATE_TEST_SUITE_P(Table, ArticleURLCanonicalKey,
    ::testing::Values(
        KeyCase { "CaseWwwQueryOrderTrackingFragment",
            "https://WWW.Example.COM/News/?b=2&a=1&utm_source=x#top", "example.com/News?a=1&b=2" },
        KeyCase { "SchemeAndPort", "http://example.com:8080/News?a=1&b=2", "example.com/News?a=1&b=2" },
        KeyCase { "NoPath", "https://example.com", "example.com/" },
        KeyCase { "RootPath", "https://example.com/", "example.com/" },
        KeyCase { "TrailingSlashes", "https://example.com/a//", "example.com/a" },
        KeyCase { "KeyWithoutValue", "https://example.com/a?flag&x=1", "example.com/a?flag=&x=1" },
        KeyCase { "OnlyOneWww", "https://www.www.example.com/", "www.example.com/" },
        KeyCase { "UserAndFragment", "https://user@example.com/p#f", "example.com/p" }),
    caseName);

TEST(ArticleURL, EveryTrackingKeyIsDropped)
{
    for (const char* key : { "fbclid", "gclid", "dclid", "msclkid", "yclid", "twclid", "igshid", "mc_cid",
             "mc_eid", "ref", "ref_src", "ref_url", "_hsenc", "_hsmi", "utm_anything", "UTM_", "Mc_Eid" }) {
        const QUrl url(QStringLiteral("https://a.com/p?keep=1&%1=x").arg(QLatin1StringView(key)));
        EXPECT_EQ(ArticleURL::cleaned(url), QUrl(QStringLiteral("https://a.com/p?keep=1"))) << key;
    }
    EXPECT_EQ(ArticleURL::canonicalKey(QUrl(QStringLiteral("https://a.com/p?b=1&B=2&a=3"))),
        QStringLiteral("a.com/p?B=2&a=3&b=1"));
}

TEST(ArticleURL, LinksThatDifferOnlyInNoiseShareAKey)
{
    const QString base
        = ArticleURL::canonicalKey(QUrl(QStringLiteral("https://example.com/story?id=7&page=2")));
    for (const char* variant : { "http://www.example.com/story/?page=2&id=7",
             "https://EXAMPLE.com:443/story//?id=7&utm_campaign=x&page=2#comments",
             "https://www.example.com/story?gclid=abc&page=2&id=7" }) {
        EXPECT_EQ(ArticleURL::canonicalKey(QUrl(QString::fromUtf8(variant))), base) << variant;
    }
}

} // namespace
