/*
 * Parses standard JSON from a byte array by recursive descent, with one position, m_pos, shared by
 * every step. value() dispatches on the first byte to object(), array(), string(), the literals or
 * number(), and each consumes exactly its own text. Strings take two passes: stringSpan() finds
 * the closing quote with the word-at-a-time scan, then decodeUntil(), or checkUntil() which keeps
 * nothing, converts the bytes between, copying plain ASCII runs directly. Objects gather their
 * members in a JsonObjectBuilder, so duplicate keys and key order are settled once at the end.
 * Every error carries the byte offset where reading stopped.
 */
#include "core/model/JsonReader.h"

#include "core/model/JsonScan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bounds the recursion of value(), object() and array(): a value whose depth exceeds 512 fails
// before its first byte is examined, so deep nesting ends in an error rather than exhausting the
// stack.
constexpr int maxDepth = 512;

// How many bytes from `from` on, up to `end`, are plain text (not a control character, a
// backslash or a byte of a multi-byte sequence). With `widen` they are copied, widened to UTF-16,
// into `out`, which must have room for `end - from` units: Qt's UTF-8 decoder takes several times
// longer over such text, which is nearly all of a book.
template <bool widen>
qsizetype plainRun(const unsigned char* data, qsizetype from, qsizetype end, QChar* out = nullptr)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i backslash = _mm_set1_epi8('\\');
    // Sixteen bytes per step while a whole block fits before `end`; the remainder goes byte by
    // byte below, with the same stop rule.
    for (; i + 16 <= end; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Signed, bytes of 0x80 and above compare below a space too.
        const int stop
            = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, backslash)));
        if constexpr (widen) {
            // All sixteen are widened; those from the first stop on are overwritten later.
            const __m128i zero = _mm_setzero_si128();
            auto* o = reinterpret_cast<__m128i*>(out + (i - from));
            // unpacklo pairs the first eight bytes with zero high bytes and unpackhi the last
            // eight, giving sixteen UTF-16 units. Whole blocks are stored even past the stop,
            // which is why `out` needs room for the whole span.
            _mm_storeu_si128(o, _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(bytes, zero));
        }
        // For a backslash at the sixth byte of a block the mask is 0b100000, countr_zero gives 5,
        // and the run ends five bytes past i.
        if (stop) return i - from + std::countr_zero(unsigned(stop));
    }
#endif
    for (; i < end; ++i) {
        const unsigned char c = data[i];
        if (c < 0x20 || c >= 0x80 || c == '\\') break;
        if constexpr (widen) out[i - from] = QChar(c);
    }
    return i - from;
}

} // namespace

void JsonObjectBuilder::insert(QString key, QJsonValue value)
{
    m_members.append({ std::move(key), std::move(value) });
}

QJsonObject JsonObjectBuilder::take()
{
    // Stable, so that of equal keys the last one read is the last inserted and wins.
    std::stable_sort(
        m_members.begin(), m_members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QJsonObject object;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        // Of several equal keys only the last is inserted: members b, a, b sort to a, b, b, the
        // first b is skipped, and the later value in the file wins.
        if (i + 1 < m_members.size() && m_members[i + 1].first == m_members[i].first) continue;
        object.insert(m_members[i].first, m_members[i].second);
    }
    m_members.clear();
    return object;
}

JsonReader::JsonReader(const QByteArray& json)
    : m_data(reinterpret_cast<const unsigned char*>(json.constData()))
    , m_size(json.size())
{
}

// After one value, end() requires that only white space follows, so "1 2" fails with trailing
// characters.
Decoded<QJsonValue> JsonReader::parse(const QByteArray& json)
{
    JsonReader reader(json);
    auto value = reader.value();
    if (!value) return value;
    if (auto done = reader.end(); !done) return std::unexpected(done.error());
    return value;
}

bool JsonReader::peek(char c)
{
    skipSpace();
    return m_pos < m_size && m_data[m_pos] == static_cast<unsigned char>(c);
}

bool JsonReader::consume(char c)
{
    if (!peek(c)) return false;
    ++m_pos;
    return true;
}

Decoded<void> JsonReader::end()
{
    skipSpace();
    if (m_pos != m_size) return fail("trailing characters");
    return {};
}

// The path is the byte offset where reading stopped, so a caller that moves m_pos before failing,
// as stringSpan() does, points the message at the offending byte.
std::unexpected<DecodeError> JsonReader::fail(const char* reason) const
{
    return std::unexpected(
        DecodeError { QStringLiteral("file at byte %1").arg(m_pos), QLatin1String(reason) });
}

void JsonReader::skipSpace()
{
    while (m_pos < m_size) {
        const unsigned char c = m_data[m_pos];
        // Only the four JSON white-space bytes are skipped; a form feed or any non-ASCII space
        // ends the run and is left for the caller to judge.
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++m_pos;
    }
}

bool JsonReader::literal(const char* word)
{
    const qsizetype n = qsizetype(std::strlen(word));
    // The length check comes first, so "tru" at the end of input fails without reading past it.
    // Only the prefix is matched: "trueX" reads true and leaves X for the caller to reject.
    if (m_size - m_pos < n || std::memcmp(m_data + m_pos, word, n) != 0) return false;
    m_pos += n;
    return true;
}

Decoded<QJsonValue> JsonReader::value(int depth)
{
    if (depth > maxDepth) return fail("nested too deeply");
    skipSpace();
    if (m_pos >= m_size) return fail("unexpected end");
    switch (m_data[m_pos]) {
    case '{':
        return object(depth);
    case '[':
        return array(depth);
    case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return QJsonValue(*s);
    }
    case 't':
        if (literal("true")) return QJsonValue(true);
        return fail("bad literal");
    case 'f':
        if (literal("false")) return QJsonValue(false);
        return fail("bad literal");
    case 'n':
        if (literal("null")) return QJsonValue(QJsonValue::Null);
        return fail("bad literal");
    default:
        // Every other first byte, stray letters included, goes to number(), which rejects it as a
        // bad number.
        return number();
    }
}

Decoded<QJsonValue> JsonReader::object(int depth)
{
    ++m_pos; // {
    JsonObjectBuilder object;
    skipSpace();
    // An empty object returns at once. Past a comma the loop demands a key, so {"a":1,} fails with
    // expected a key.
    if (m_pos < m_size && m_data[m_pos] == '}') {
        ++m_pos;
        return QJsonValue(QJsonObject());
    }
    while (true) {
        skipSpace();
        if (m_pos >= m_size || m_data[m_pos] != '"') return fail("expected a key");
        auto key = string();
        if (!key) return std::unexpected(key.error());
        skipSpace();
        if (m_pos >= m_size || m_data[m_pos] != ':') return fail("expected ':'");
        ++m_pos;
        auto member = value(depth + 1);
        if (!member) return member;
        object.insert(std::move(*key), std::move(*member));
        skipSpace();
        if (m_pos < m_size && m_data[m_pos] == ',') {
            ++m_pos;
            continue;
        }
        if (m_pos < m_size && m_data[m_pos] == '}') {
            ++m_pos;
            return QJsonValue(object.take());
        }
        return fail("expected ',' or '}'");
    }
}

Decoded<QJsonValue> JsonReader::array(int depth)
{
    ++m_pos; // [
    QJsonArray array;
    skipSpace();
    // In a trailing comma such as [1,], the ']' reaches value() and is rejected as a bad number.
    if (m_pos < m_size && m_data[m_pos] == ']') {
        ++m_pos;
        return QJsonValue(array);
    }
    while (true) {
        auto element = value(depth + 1);
        if (!element) return element;
        array.append(*element);
        skipSpace();
        if (m_pos < m_size && m_data[m_pos] == ',') {
            ++m_pos;
            continue;
        }
        if (m_pos < m_size && m_data[m_pos] == ']') {
            ++m_pos;
            return QJsonValue(array);
        }
        return fail("expected ',' or ']'");
    }
}

std::optional<unsigned> JsonReader::hex4()
{
    // Four bytes must remain. On a byte that is not a hex digit it returns nullopt and leaves
    // m_pos at the first digit, so the error points there. For example, "00e9" yields 0xE9.
    if (m_size - m_pos < 4) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = m_data[m_pos + i];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= c - '0';
        else if (c >= 'a' && c <= 'f')
            v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v |= c - 'A' + 10;
        else
            return std::nullopt;
    }
    m_pos += 4;
    return v;
}

Decoded<QString> JsonReader::string()
{
    const auto span = stringSpan();
    if (!span) return std::unexpected(span.error());
    return decode(*span);
}

Decoded<QString> JsonReader::decode(StringSpan span) const
{
    // The copy carries its own position, so decoding leaves this reader where stringSpan() put it
    // and the method can stay const.
    JsonReader at(*this);
    at.m_pos = span.start;
    return at.decodeUntil(span.close);
}

Decoded<void> JsonReader::check(StringSpan span) const
{
    JsonReader at(*this);
    at.m_pos = span.start;
    return at.checkUntil(span.close);
}

Decoded<void> JsonReader::checkUntil(qsizetype close)
{
    // The same steps as decodeUntil(), keeping nothing.
    while (m_pos < close) {
        m_pos += plainRun<false>(m_data, m_pos, close);
        if (m_pos == close) break;
        const unsigned char c = m_data[m_pos];
        if (c >= 0x80) {
            qsizetype end = m_pos + 1;
            while (end < close && m_data[end] >= 0x80)
                ++end;
            // Each non-ASCII run is validated on its own, as decodeUntil()'s stateless decoder
            // also sees each run separately.
            if (!QByteArrayView(m_data + m_pos, end - m_pos).isValidUtf8()) return fail("invalid UTF-8");
            m_pos = end;
            continue;
        }
        if (c != '\\') return fail("control character in string");
        // Skips the backslash and its letter; stringSpan() skipped the byte after every backslash,
        // so that byte lies before the close.
        m_pos += 2;
        switch (m_data[m_pos - 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            // Surrogates are not paired here because decodeUntil() turns a lone one into the
            // replacement character instead of failing.
            if (!hex4()) return fail("bad \\u escape");
            break;
        default:
            return fail("bad escape");
        }
    }
    return {};
}

Decoded<JsonReader::StringSpan> JsonReader::stringSpan()
{
    if (!consume('"')) return fail("expected a string");
    const qsizetype start = m_pos;
    // Inside a string only a backslash may precede the closing quote as a special byte.
    qsizetype close = JsonScan::findSpecial(m_data, start, m_size);
    // A backslash hides the byte after it, so the scan restarts two bytes on: in "a\"b" the
    // escaped quote is passed over. min() keeps a backslash at the very end from stepping past the
    // data.
    while (close < m_size && m_data[close] == '\\')
        close = JsonScan::findSpecial(m_data, std::min(close + 2, m_size), m_size);
    if (close >= m_size) return fail("unterminated string");
    // The first unescaped special byte that is not a quote must be a control character; m_pos
    // moves to it so the error's offset names it.
    if (m_data[close] != '"') {
        m_pos = close;
        return fail("control character in string");
    }
    m_pos = close + 1;
    return StringSpan { start, close };
}

Decoded<QString> JsonReader::decodeUntil(qsizetype close)
{
    const qsizetype start = m_pos;
    // UTF-16 never needs more units than the UTF-8 bytes or escapes it comes from, so the
    // text is decoded straight into its final place.
    QString text(close - start, Qt::Uninitialized);
    QChar* const begin = text.data();
    QChar* d = begin;
    // Every run is decoded afresh; a U+FEFF at the start of one is text, not a byte-order mark.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Between here and the closing quote the only special bytes are escapes.
    while (m_pos < close) {
        const qsizetype plain = plainRun<true>(m_data, m_pos, close, d);
        d += plain;
        m_pos += plain;
        if (m_pos == close) break;
        const unsigned char c = m_data[m_pos];
        if (c >= 0x80) {
            // Multi-byte sequences never hold an ASCII byte, so the run ends on a sequence's end.
            qsizetype end = m_pos + 1;
            while (end < close && m_data[end] >= 0x80)
                ++end;
            // appendToBuffer writes the decoded units at d and returns the position after them.
            // Bad bytes become replacement characters and set hasError(), which is checked once
            // after the loop.
            d = decoder.appendToBuffer(d, QByteArrayView(m_data + m_pos, end - m_pos));
            m_pos = end;
            continue;
        }
        if (c != '\\') return fail("control character in string");
        m_pos += 2; // the backslash and the escape letter
        switch (m_data[m_pos - 1]) {
        case '"':
            *d++ = u'"';
            break;
        case '\\':
            *d++ = u'\\';
            break;
        case '/':
            *d++ = u'/';
            break;
        case 'b':
            *d++ = u'\b';
            break;
        case 'f':
            *d++ = u'\f';
            break;
        case 'n':
            *d++ = u'\n';
            break;
        case 'r':
            *d++ = u'\r';
            break;
        case 't':
            *d++ = u'\t';
            break;
        case 'u': {
            auto unit = hex4();
            if (!unit) return fail("bad \\u escape");
            if (QChar::isHighSurrogate(*unit) && close - m_pos >= 6 && m_data[m_pos] == '\\'
                && m_data[m_pos + 1] == 'u') {
                const qsizetype save = m_pos;
                m_pos += 2;
                auto low = hex4();
                if (low && QChar::isLowSurrogate(*low)) {
                    *d++ = QChar(char16_t(*unit));
                    *d++ = QChar(char16_t(*low));
                    break;
                }
                m_pos = save;
            }
            // A lone surrogate would make the text invalid; it reads as the replacement character.
            *d++ = QChar::isSurrogate(*unit) ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(*unit));
            break;
        }
        default:
            return fail("bad escape");
        }
    }
    if (decoder.hasError()) return fail("invalid UTF-8");
    // Drops the unused tail of the buffer sized at the start.
    text.truncate(d - begin);
    return text;
}

Decoded<QJsonValue> JsonReader::number()
{
    const qsizetype start = m_pos;
    bool integral = true;
    if (m_pos < m_size && m_data[m_pos] == '-') ++m_pos;
    // Standard JSON: no leading zeros, no bare '.', no '+'.
    if (m_pos >= m_size || !std::isdigit(m_data[m_pos])) return fail("bad number");
    // "012" fails here, while "0", "0.5" and "-0" pass.
    if (m_data[m_pos] == '0' && m_pos + 1 < m_size && std::isdigit(m_data[m_pos + 1]))
        return fail("bad number");
    while (m_pos < m_size && std::isdigit(m_data[m_pos]))
        ++m_pos;
    if (m_pos < m_size && m_data[m_pos] == '.') {
        integral = false;
        ++m_pos;
        if (m_pos >= m_size || !std::isdigit(m_data[m_pos])) return fail("bad number");
        while (m_pos < m_size && std::isdigit(m_data[m_pos]))
            ++m_pos;
    }
    if (m_pos < m_size && (m_data[m_pos] == 'e' || m_data[m_pos] == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos < m_size && (m_data[m_pos] == '+' || m_data[m_pos] == '-')) ++m_pos;
        if (m_pos >= m_size || !std::isdigit(m_data[m_pos])) return fail("bad number");
        while (m_pos < m_size && std::isdigit(m_data[m_pos]))
            ++m_pos;
    }
    const char* first = reinterpret_cast<const char*>(m_data + start);
    const char* last = reinterpret_cast<const char*>(m_data + m_pos);
    // A number with no fraction or exponent becomes a qint64 and keeps every digit. One that
    // overflows, such as 9223372036854775808, falls through to double.
    if (integral) {
        qint64 value = 0;
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last) return QJsonValue(value);
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return fail("bad number");
    // from_chars leaves the value alone when out of range; strtod tells overflow (infinity,
    // which the typed readers refuse) from underflow (zero).
    if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(first, last).c_str(), nullptr);
    return QJsonValue(value);
}
