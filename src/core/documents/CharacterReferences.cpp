#include "core/documents/CharacterReferences.h"

#include "core/html/HtmlDocument.h"

#include <QSet>

namespace {

constexpr qsizetype maxLookedUpNames = 4096;

// Names and their values, found by a name's characters with a hash far cheaper than QHash's: a
// chapter may hold hundreds of thousands of references, each looked up.
class NameTable {
public:
    NameTable() { m_slots.resize(16); }
    explicit NameTable(const QHash<QString, QString>& values)
        : NameTable()
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            insert(it.key(), it.value());
    }
    const QString* find(QStringView name) const
    {
        for (size_t i = hash(name) & mask();; i = (i + 1) & mask()) {
            const Slot& slot = m_slots[i];
            if (!slot.used) return nullptr;
            if (slot.name == name) return &slot.value;
        }
    }
    void insert(const QString& name, const QString& value)
    {
        if (find(name)) return;
        if (2 * (m_used + 1) > qsizetype(m_slots.size())) {
            std::vector<Slot> old(m_slots.size() * 2);
            old.swap(m_slots);
            m_used = 0;
            for (const Slot& slot : old) {
                if (slot.used) place(slot.name, slot.value);
            }
        }
        place(name, value);
    }

private:
    struct Slot {
        QString name;
        QString value;
        bool used = false;
    };
    static size_t hash(QStringView name)
    {
        size_t h = 1469598103934665603ull;
        for (const QChar c : name)
            h = (h ^ c.unicode()) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    size_t mask() const { return m_slots.size() - 1; }
    void place(const QString& name, const QString& value)
    {
        size_t i = hash(name) & mask();
        while (m_slots[i].used)
            i = (i + 1) & mask();
        m_slots[i] = { name, value, true };
        ++m_used;
    }
    std::vector<Slot> m_slots;
    qsizetype m_used = 0;
};

bool isAsciiAlphanumeric(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The names of the references "&name;" in the text that could be HTML's, but for `known`; at most
// maxLookedUpNames of them, far more than HTML has.
QSet<QString> referencedNames(QStringView text, const QHash<QString, QString>& known)
{
    const NameTable knownNames(known);
    NameTable seen;
    QSet<QString> names;
    for (qsizetype amp = text.indexOf(u'&'); amp >= 0; amp = text.indexOf(u'&', amp + 1)) {
        qsizetype end = amp + 1;
        while (end < text.size() && end - amp <= 32 && isAsciiAlphanumeric(text[end]))
            ++end;
        if (end == amp + 1 || end >= text.size() || text[end] != u';') continue;
        // Copied only the first time it is met.
        const QStringView name = text.sliced(amp + 1, end - amp - 1);
        if (knownNames.find(name) || seen.find(name)) continue;
        seen.insert(name.toString(), {});
        names.insert(name.toString());
        if (names.size() == maxLookedUpNames) break;
    }
    return names;
}

// The character a numeric reference's name ("#8212", "#x201C") stands for, as an HTML parser reads
// it: the C1 controls as Windows-1252 has them, and U+FFFD for what no character is.
std::optional<char32_t> numericReference(QStringView name)
{
    if (name.size() < 2 || name[0] != u'#') return std::nullopt;
    const bool hex = name[1] == u'x' || name[1] == u'X';
    const QStringView digits = name.sliced(hex ? 2 : 1);
    if (digits.isEmpty()) return std::nullopt;
    char32_t value = 0;
    for (const QChar c : digits) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Past the last code point the value no longer matters.
        value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return U'\uFFFD';
    static constexpr char16_t windows1252[32] = { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
        0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C,
        0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };
    if (value >= 0x80 && value <= 0x9F) return windows1252[value - 0x80];
    return value;
}

// The characters of each of `names` that is an HTML named entity, as an HTML parser decodes it.
QHash<QString, QString> htmlEntities(const QSet<QString>& names)
{
    QStringList asked;
    QString html;
    for (const QString& name : names) {
        const bool alphanumeric = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        });
        if (!alphanumeric || name.size() > 32) continue;
        asked.append(name);
        html += u"<p>&"_qs + name + u";</p>"_qs;
    }
    QHash<QString, QString> values;
    if (asked.isEmpty()) return values;
    const auto document = HtmlDocument::parse(html);
    if (!document) return values;
    const auto paragraphs = (*document)->select(u"p"_qs);
    if (!paragraphs || paragraphs->size() != asked.size()) return values;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        QString value;
        for (const HtmlNode* child : paragraphs->at(i)->childNodes()) {
            if (const HtmlText* text = child->toText()) value += text->wholeText();
        }
        // An entity is one or two characters; a longer result is a shorter entity that needs no
        // semicolon followed by the rest of the name, and a name the parser does not know stays.
        // None is longer than its reference, which decodedEntities relies on.
        if (!value.isEmpty() && value.toUcs4().size() <= 2 && value.size() <= asked[i].size() + 2)
            values.insert(asked[i], value);
    }
    return values;
}

// Decodes "&name;" for each name of `entities`, and each numeric reference "&#...;", in one pass,
// so that each is decoded once (the text "&amp;lt;" becomes "&lt;"); anything else stays as
// written. In place, as a chapter's text may be tens of megabytes: no value of `entities` may be
// longer than its "&name;".
QString decodedEntities(QString text, const QHash<QString, QString>& entities)
{
    qsizetype read = text.indexOf(u'&');
    if (read < 0) return text;
    const qsizetype n = text.size();
    QChar* data = text.data();
    qsizetype write = read;
    const NameTable named(entities);
    while (read < n) {
        if (data[read] == u'&') {
            qsizetype end = read + 1;
            while (end < n && end - read <= 33 && (data[end].isLetterOrNumber() || data[end] == u'#'))
                ++end;
            if (end < n && data[end] == u';' && end > read + 1) {
                // Read where it stands: nothing is written before it until it has been read.
                const QStringView name(data + read + 1, end - read - 1);
                if (const auto code = numericReference(name)) {
                    const auto chars = QChar::fromUcs4(*code);
                    write = std::copy(chars.begin(), chars.end(), data + write) - data;
                    read = end + 1;
                    continue;
                }
                if (const QString* value = named.find(name)) {
                    write = std::copy(value->cbegin(), value->cend(), data + write) - data;
                    read = end + 1;
                    continue;
                }
            }
        }
        data[write++] = data[read++];
    }
    text.truncate(write);
    return text;
}

} // namespace

namespace CharacterReferences {

QHash<QString, QString> namedIn(QStringView text, const QHash<QString, QString>& known)
{
    const QSet<QString> names = referencedNames(text, known);
    return names.isEmpty() ? QHash<QString, QString>() : htmlEntities(names);
}

QString decoded(QString text, const QHash<QString, QString>& named)
{
    return decodedEntities(std::move(text), named);
}

} // namespace CharacterReferences
