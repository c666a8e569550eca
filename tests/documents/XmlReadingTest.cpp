/*
 * Checks two guards on XML read from books. TagBounds is fed bytes in pieces and admits them until
 * a tag would hold more attributes than maxAttributes or a document type opens an internal subset,
 * while look-alike text in values, text, comments, CDATA, instructions and document types is
 * ignored. collect gathers the text and attributes of wanted elements, keeps nothing from a
 * document nested past maxDepth, and refuses one with too many wanted elements or an internal
 * subset.
 */
#include "core/documents/XmlReading.h"

#include <gtest/gtest.h>

namespace {

// What TagBounds lets through of `xml`, given in pieces of `piece` bytes.
qsizetype admitted(const QByteArray& xml, qsizetype piece)
{
    XmlReading::TagBounds bounds;
    qsizetype total = 0;
    // After the first piece taken only in part, the bounds must stay exceeded and take nothing
    // more, not even a harmless tag.
    for (qsizetype at = 0; at < xml.size(); at += piece) {
        const QByteArrayView part = QByteArrayView(xml).sliced(at, std::min(piece, xml.size() - at));
        const qsizetype n = bounds.admit(part);
        total += n;
        if (n < part.size()) {
            EXPECT_TRUE(bounds.exceeded());
            EXPECT_EQ(bounds.admit("<a/>"), 0);
            break;
        }
    }
    return total;
}

// With "=" as the quote the result is not attributes but text full of '=' signs, which looks like
// attributes where none should be counted.
QByteArray attributes(int count, const char* quote = "\"")
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += " a" + QByteArray::number(i) + '=' + quote + "v" + quote;
    return out;
}

} // namespace

TEST(XmlReading, TagBoundsHoldBackATagOfTooManyAttributes)
{
    // In the failing cases reading stops just before the '=' of the first attribute past the
    // limit, as in 2 bytes of "<r", the allowed attributes, then " b". The namespace declaration,
    // 14 bytes, counts as one attribute, and -2 stands for the last '=' of the document. An
    // internal subset stops at its '[': byte 12 of "<!DOCTYPE r [", or 25 when a quoted identifier
    // holding '[' comes first.
    const int most = XmlReading::maxAttributes;
    const QByteArray many = attributes(most * 4, "=");
    const struct {
        const char* name;
        QByteArray xml;
        qsizetype held; // where the reading stops, or -1 for nowhere
    } cases[] = {
        { "as many as allowed", "<r" + attributes(most) + "/>", -1 },
        { "one more", "<r" + attributes(most) + " b='x'/>", qsizetype(2 + attributes(most).size() + 2) },
        { "in single quotes", "<r" + attributes(most + 1, "'") + "/>",
            qsizetype(2 + attributes(most).size() + 5) },
        { "declarations count too", "<r xmlns:a=\"u\"" + attributes(most) + "/>",
            qsizetype(14 + attributes(most - 1).size() + 5) },
        // What only looks like attributes: quoted values, text, comments, sections, instructions
        // and the document type.
        { "in a value", "<r a=\"" + many + "\" b='" + many + "'/>", -1 },
        { "in text", "<r>" + many + "&gt;</r>", -1 },
        { "in a comment", "<r><!--" + many + " <a " + many + "- -> --></r>", -1 },
        { "in a CDATA section", "<r><![CDATA[" + many + " <a ]] ] >" + many + "]]></r>", -1 },
        { "in an instruction", "<?xml version=\"1.0\"?><?pi " + many + " ? >?><r/>", -1 },
        { "in the document type", "<!DOCTYPE r SYSTEM '" + many + " [>'><r/>", -1 },
        // After each of those the tags count again.
        { "after all of them",
            "<!DOCTYPE r PUBLIC \"-//A//EN\" 'x[y]>'><r a='>'><!-- <x " + many + " --><![CDATA[<x>]]><?p ?><x"
                + attributes(most + 1) + "/></r>",
            -2 },
        // An internal subset is held back whole, whatever it declares.
        { "an internal subset", "<!DOCTYPE r [<!ATTLIST r a CDATA 'v'>]><r/>", 12 },
        { "an internal subset after a quoted identifier", "<!DOCTYPE r SYSTEM 'a[b' [<!ENTITY e 'x'>]><r/>",
            25 },
    };
    // Each case is fed one byte at a time, seven at a time and whole, so any state carried between
    // admit calls is exercised.
    for (const auto& c : cases) {
        for (const qsizetype piece : { qsizetype(1), qsizetype(7), c.xml.size() }) {
            const qsizetype got = admitted(c.xml, piece);
            if (c.held == -1)
                EXPECT_EQ(got, c.xml.size()) << c.name << " in pieces of " << piece;
            else if (c.held == -2)
                EXPECT_EQ(got, c.xml.lastIndexOf('=')) << c.name << " in pieces of " << piece;
            else
                EXPECT_EQ(got, c.held) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(XmlReading, CollectsEachNameAsIfAlone)
{
    // The creator's text skips the nested title, leaving two spaces, and the four wanted elements
    // (creator, both titles and item) each add one attrs entry.
    const QByteArray xml = "<p><creator>Ann <title>T<x>no</x>itle</title> Lee</creator><title>Two</title>"
                           "<item id=\"i\">t</item></p>";
    const QSet<QString> names = { u"title"_qs, u"creator"_qs, u"item"_qs };
    const XmlReading::Collected all = XmlReading::collect(xml, names);
    // Collecting all names together must give each name the same texts as collecting it alone, so
    // nesting one wanted element in another changes neither.
    for (const QString& name : names)
        EXPECT_EQ(all.textsByName.value(name), XmlReading::collect(xml, { name }).textsByName.value(name))
            << name.toStdString();
    EXPECT_EQ(all.textsByName.value(u"creator"_qs), QStringList { u"Ann  Lee"_qs });
    EXPECT_EQ(all.attrs.size(), 4);

    // Nesting past the deepest reads as malformed.
    const int deep = XmlReading::maxDepth;
    // levels - 1 wrappers plus the item give a depth of exactly levels; at maxDepth the item is
    // kept, one level deeper nothing is.
    const auto nested = [](int levels) {
        return QByteArray("<a>").repeated(levels - 1) + "<item id=\"x\"/>"
            + QByteArray("</a>").repeated(levels - 1);
    };
    EXPECT_EQ(XmlReading::collect(nested(deep), { u"item"_qs }).attrs.size(), 1);
    EXPECT_EQ(XmlReading::collect(nested(deep + 1), { u"item"_qs }).attrs.size(), 0);
}

TEST(XmlReading, CollectionsPastTheBoundsAreRefused)
{
    // count empty <i/> elements then an unwanted <x/>; one past maxCollected sets refused while
    // the first maxCollected are still kept.
    const auto items
        = [](qsizetype count) { return "<r>" + QByteArray("<i/>").repeated(count) + "<x/></r>"; };
    const struct {
        const char* name;
        QByteArray xml;
        bool refused;
        qsizetype collected;
    } cases[] = {
        { "as many wanted elements as kept", items(XmlReading::maxCollected), false,
            XmlReading::maxCollected },
        { "one more", items(XmlReading::maxCollected + 1), true, XmlReading::maxCollected },
        { "a document type", "<!DOCTYPE r PUBLIC \"-//A//EN\" 'x[y].dtd'><r><i/></r>", false, 1 },
        // An internal subset, whatever it declares, is refused before any element is read.
        { "entities", "<!DOCTYPE r [<!ENTITY e \"x\">]><r><i/></r>", true, 0 },
        { "attribute defaults", "<!DOCTYPE r [<!ATTLIST i a CDATA \"v\">]><r><i/></r>", true, 0 },
        { "an empty subset", "<!DOCTYPE r []><r><i/></r>", true, 0 },
    };
    // A document type with only external identifiers reads normally, even with '[' inside a quoted
    // one; any internal subset, even an empty one, is refused with nothing collected.
    for (const auto& c : cases) {
        const XmlReading::Collected got = XmlReading::collect(c.xml, { u"i"_qs });
        EXPECT_EQ(got.refused, c.refused) << c.name;
        EXPECT_EQ(got.attrs.size(), c.collected) << c.name;
    }
}
