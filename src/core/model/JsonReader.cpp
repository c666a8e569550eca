#include "core/model/JsonReader.h"

#include "core/model/JsonScan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr int maxDepth = 512;

} // namespace

JsonReader::JsonReader(const QByteArray& json)
    : m_data(reinterpret_cast<const unsigned char*>(json.constData()))
    , m_size(json.size())
{
}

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

std::unexpected<DecodeError> JsonReader::fail(const char* reason) const
{
    return std::unexpected(
        DecodeError { QStringLiteral("file at byte %1").arg(m_pos), QLatin1String(reason) });
}

void JsonReader::skipSpace()
{
    while (m_pos < m_size) {
        const unsigned char c = m_data[m_pos];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++m_pos;
    }
}

bool JsonReader::literal(const char* word)
{
    const qsizetype n = qsizetype(std::strlen(word));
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
        return number();
    }
}

Decoded<QJsonValue> JsonReader::object(int depth)
{
    ++m_pos; // {
    QJsonObject object;
    skipSpace();
    if (m_pos < m_size && m_data[m_pos] == '}') {
        ++m_pos;
        return QJsonValue(object);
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
        object.insert(*key, *member);
        skipSpace();
        if (m_pos < m_size && m_data[m_pos] == ',') {
            ++m_pos;
            continue;
        }
        if (m_pos < m_size && m_data[m_pos] == '}') {
            ++m_pos;
            return QJsonValue(object);
        }
        return fail("expected ',' or '}'");
    }
}

Decoded<QJsonValue> JsonReader::array(int depth)
{
    ++m_pos; // [
    QJsonArray array;
    skipSpace();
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
    if (!consume('"')) return fail("expected a string");
    const qsizetype start = m_pos;
    // Inside a string only a backslash may precede the closing quote as a special byte.
    qsizetype close = JsonScan::findSpecial(m_data, start, m_size);
    while (close < m_size && m_data[close] == '\\')
        close = JsonScan::findSpecial(m_data, std::min(close + 2, m_size), m_size);
    if (close >= m_size) return fail("unterminated string");
    if (m_data[close] != '"') {
        m_pos = close;
        return fail("control character in string");
    }
    // UTF-16 never needs more units than the UTF-8 bytes or escapes it comes from, so the
    // runs between escapes decode straight into their final place.
    QString text(close - start, Qt::Uninitialized);
    QChar* d = text.data();
    // Every run is decoded afresh; a U+FEFF at the start of one is text, not a byte-order mark.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    while (m_pos < close) {
        const qsizetype special = JsonScan::findSpecial(m_data, m_pos, close);
        d = decoder.appendToBuffer(d, QByteArrayView(m_data + m_pos, special - m_pos));
        m_pos = special;
        if (m_pos == close) break;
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
    m_pos = close + 1;
    if (decoder.hasError()) return fail("invalid UTF-8");
    text.truncate(d - text.constData());
    return text;
}

Decoded<QJsonValue> JsonReader::number()
{
    const qsizetype start = m_pos;
    bool integral = true;
    if (m_pos < m_size && m_data[m_pos] == '-') ++m_pos;
    // Standard JSON: no leading zeros, no bare '.', no '+'.
    if (m_pos >= m_size || !std::isdigit(m_data[m_pos])) return fail("bad number");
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
