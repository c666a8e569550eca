#include "FuzzSupport.h"

#include "core/html/HtmlDocument.h"
#include "core/web/ArticleDecoder.h"
#include "core/web/ArticleExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first line is the charset the server's content type names, as the fetcher passes it
    // on (header bytes read as Latin-1); the rest is the page.
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString charset = QString::fromLatin1(input.left(std::max<qsizetype>(newline, 0)));
    const QByteArray page = input.mid(newline + 1);
    (void)ArticleDecoder::metaCharset(page);
    const QString html
        = ArticleDecoder::decode(page, charset.isEmpty() ? std::nullopt : std::optional(charset));
    // The page is parsed as it is extracted and its article once more; the rest counts as one more.
    const fuzz::ProcessorTimeBound bound(size_t(html.toUtf8().size()), 3);
    const auto snapshot = ArticleExtractor::extract(html, QUrl(u"https://news.example.com/story/1"_qs));
    if (!snapshot) return 0;
    FUZZ_CHECK(!snapshot->title.isEmpty());
    if (snapshot->imageURL) {
        const QString scheme = snapshot->imageURL->scheme();
        FUZZ_CHECK(scheme == u"http" || scheme == u"https");
    }
    // The reader HTML keeps only plain markup: nothing that runs, handles events or loads.
    auto reparsed = HtmlDocument::parse(snapshot->html);
    FUZZ_CHECK(reparsed.has_value());
    for (const HtmlElement* e : (*reparsed)->allElements()) {
        FUZZ_CHECK(e->tagName() != u"script" && e->tagName() != u"iframe" && e->tagName() != u"style");
        for (const HtmlAttribute& a : e->attributes())
            FUZZ_CHECK(!a.name.toLower().startsWith(u"on"));
    }
    return 0;
}
