#pragma once
// Word-at-a-time scanning for the bytes that JSON strings treat specially, shared by the
// state file's writer and reader.
#include <QtGlobal>
#include <cstring>

namespace JsonScan {

// Whether any of 8 bytes is a control character, a quote or a backslash.
inline bool hasSpecialByte(quint64 v)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 high = 0x8080808080808080ULL;
    auto hasZero = [](quint64 x) { return (x - ones) & ~x & high; };
    return ((v - ones * 0x20) & ~v & high) | hasZero(v ^ (ones * '"')) | hasZero(v ^ (ones * '\\'));
}

inline bool isSpecial(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// Index of the first special byte at or after `from`, or `size`.
inline qsizetype findSpecial(const unsigned char* data, qsizetype from, qsizetype size)
{
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        if (hasSpecialByte(word)) break;
    }
    for (; i < size; ++i)
        if (isSpecial(data[i])) return i;
    return size;
}

} // namespace JsonScan
