#include "core/reader/ReaderHTML.h"

#include "EpubFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

const QUrl book = QUrl::fromLocalFile(u"/lib/EPUB-1"_qs);
const QUrl chapterFile = QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/Text/ch1.xhtml"_qs);

QString body(const QString& inner, const QString& head = {})
{
    return ReaderHTML::faithfulEPUBBody(QString::fromUtf8(fixtures::chapter(inner, head)), chapterFile, book);
}

} // namespace

TEST(FaithfulDocument, SanitisedBodies)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        { u"<p>Text</p>"_qs, u"<p>Text</p>"_qs },
        { u"<script>alert(1)</script>"_qs, QString() },
        { u"<p>a</p><object data=\"x\"/><embed src=\"x\"/><form><input/></form><iframe src=\"x\"></iframe>"
          "<base href=\"/\"/><noscript>n</noscript><link rel=\"stylesheet\" href=\"x.css\"/><style>p{}</style>"_qs,
            u"<p>a</p>"_qs },
        // Images resolve against the chapter's folder.
        { u"<img src=\"../Images/a.png\"/>"_qs, u"<img src=\"file:///lib/EPUB-1/OEBPS/Images/a.png\">"_qs },
        { u"<img src=\"pic%201.png#x\"/>"_qs,
            u"<img src=\"file:///lib/EPUB-1/OEBPS/Text/pic%201.png#x\">"_qs },
        { u"<img src=\"#f\"/><img src=\"data:image/png;base64,AA\"/><img src=\"https://e.org/i.png\"/><img src=\"\"/>"_qs,
            u"<img src=\"#f\"><img src=\"data:image/png;base64,AA\"><img src=\"https://e.org/i.png\"><img src=\"\">"_qs },
        { u"<picture><source srcset=\"a.png 1x,b.png  2x\"/><source src=\"v.mp4\"/></picture>"_qs,
            u"<picture><source srcset=\"file:///lib/EPUB-1/OEBPS/Text/a.png 1x, "
            u"file:///lib/EPUB-1/OEBPS/Text/b.png 2x\">"
            "<source src=\"file:///lib/EPUB-1/OEBPS/Text/v.mp4\"></picture>"_qs },
        { u"<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"../c.jpg\"/><image href=\"d.jpg\"/></svg>"_qs,
            u"<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image "
            u"xlink:href=\"file:///lib/EPUB-1/OEBPS/c.jpg\">"
            "</image><image href=\"file:///lib/EPUB-1/OEBPS/Text/d.jpg\"></image></svg>"_qs },
        // Script addresses go, however they are disguised; links to chapters stay as written.
        { u"<a href=\" JavaScript:void(0)\">x</a><a href=\"ch2.xhtml#s\">y</a>"_qs,
            u"<a>x</a><a href=\"ch2.xhtml#s\">y</a>"_qs },
        { u"<a href=\"java&#9;script:alert(1)\">x</a><a href=\"&#1;javascript:x\">y</a><img src=\"javascript:x\"/>"_qs,
            u"<a>x</a><a>y</a><img>"_qs },
        // Event handlers go in the tree; text that looks like one stays.
        { u"<p onclick=\"go()\" ONLOAD=run class=\"c\">call on=1 now</p>"_qs,
            u"<p class=\"c\">call on=1 now</p>"_qs },
        // Nothing may reach outside the book folder.
        { u"<img src=\"../../../../etc/x.png\"/><img src=\"file:///etc/passwd\"/><a "
          u"href=\"..\\..\\..\\x\">a</a>"
          "<a href=\"%2e%2e/%2e%2e/%2e%2e/y\">b</a><a href=\"//host/share\">c</a><a href=\"../../../EPUB-10/z\">d</a>"_qs,
            u"<img><img><a>a</a><a>b</a><a>c</a><a>d</a>"_qs },
        { u"<img src=\"file:///lib/EPUB-1/OEBPS/i.png\"/><a href=\"../../x.xhtml\">in</a><a href=\"https://e.org\">w</a>"_qs,
            u"<img src=\"file:///lib/EPUB-1/OEBPS/i.png\"><a href=\"../../x.xhtml\">in</a><a href=\"https://e.org\">w</a>"_qs },
        { u"<picture><source srcset=\"a.png 1x, file:///etc/b.png 2x\"/></picture><img srcset=\"/etc/x 1x\"/>"_qs,
            u"<picture><source srcset=\"file:///lib/EPUB-1/OEBPS/Text/a.png 1x\"></picture><img>"_qs },
        // Entities: the serialiser writes the reader's few, the rest are characters.
        { u"<p>a &amp; b &lt; &mdash; &#160; &#8212;</p>"_qs,
            u"<p>a &amp; b &lt; \u2014 &nbsp; \u2014</p>"_qs },
        // Self-closed XHTML elements do not swallow what follows.
        { u"<div class=\"x\"/><p>after</p><a id=\"n\"/>tail"_qs,
            u"<div class=\"x\"></div><p>after</p><a id=\"n\"></a>tail"_qs },
    };
    for (const auto& c : cases)
        EXPECT_EQ(body(c.in), c.out) << c.in.toStdString();
}

TEST(FaithfulDocument, BareAmpersandsAreEscaped)
{
    EXPECT_EQ(ReaderHTML::escapeBareAmpersands(u"a & b &amp; &lt;&gt;&quot;&nbsp;&#39; &mdash; &#8212; &"_qs),
        u"a &amp; b &amp; &lt;&gt;&quot;&nbsp;&#39; &amp;mdash; &amp;#8212; &amp;"_qs);
}

TEST(FaithfulDocument, HeadStyles)
{
    const QString xhtml = QString::fromUtf8(fixtures::chapter(u"<p>x</p><style>body{}</style>"_qs,
        u"<title/><style>\n  p { color: red } \n</style><style> </style><style>a > b { content: \"&amp;\" }</style>"_qs));
    EXPECT_EQ(ReaderHTML::faithfulHeadStyles(xhtml), u"p { color: red }\na > b { content: \"&amp;\" }"_qs);
    EXPECT_EQ(ReaderHTML::faithfulHeadStyles(u"<p>no head styles</p>"_qs), QString());
}

TEST(FaithfulDocument, ResolvingReferences)
{
    const QUrl base = QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/Text"_qs);
    EXPECT_EQ(ReaderHTML::resolveFaithfulURL(u"  "_qs, base), std::nullopt);
    EXPECT_EQ(ReaderHTML::resolveFaithfulURL(u" HTTPS://x/y "_qs, base), u"HTTPS://x/y"_qs);
    EXPECT_EQ(ReaderHTML::resolveFaithfulURL(u"./a/../b c.png"_qs, base),
        u"file:///lib/EPUB-1/OEBPS/Text/b%20c.png"_qs);
    EXPECT_EQ(
        ReaderHTML::resolveFaithfulURL(u"100%.png"_qs, base), u"file:///lib/EPUB-1/OEBPS/Text/100%25.png"_qs);
    EXPECT_EQ(ReaderHTML::resolveFaithfulSrcSet(u"a.png 1x, , data:x 2x"_qs, base),
        u"file:///lib/EPUB-1/OEBPS/Text/a.png 1x,  , data:x 2x"_qs);
    EXPECT_EQ(ReaderHTML::spineMarker(QUrl::fromLocalFile(u"/lib/EPUB-1/OEBPS/A&B \"1\".xhtml"_qs), book),
        u"<span data-spine=\"OEBPS/A&amp;B &quot;1&quot;.xhtml\"></span>"_qs);
    EXPECT_EQ(ReaderHTML::relativePath(QUrl(u"https://x/y"_qs), book), std::nullopt);
    EXPECT_EQ(ReaderHTML::relativePath(QUrl::fromLocalFile(u"/lib/EPUB-10/y"_qs), book), std::nullopt);
}
