#pragma once
// What reading a book may produce, its plain text or its reader page, in characters: a generous
// multiple of what its chapter files weigh, and never less than a floor far above what an ordinary
// book makes. A real book makes about a character for each byte of its chapters; one that lists a
// chapter over and over, or otherwise makes much more than it holds, is refused past its budget.
#include <QtGlobal>

#include <algorithm>
#include <atomic>

class OutputBudget {
public:
    static constexpr qint64 charactersPerByte = 4;
    static constexpr qint64 floor = qint64(8) << 20;

    // For a book whose chapter files, each counted once, hold `chapterBytes`.
    explicit OutputBudget(qint64 chapterBytes)
        : m_left(std::max(floor, charactersPerByte * std::max<qint64>(chapterBytes, 0)))
        , m_earned(std::max<qint64>(chapterBytes, 0))
    {
    }
    // Adds a chapter file of `bytes` to those the budget is for, as it is read: a file's declared
    // size may lie, and what it really holds is known only then.
    void earn(qint64 bytes)
    {
        const qint64 before = std::max(floor, charactersPerByte * m_earned);
        m_earned += std::max<qint64>(bytes, 0);
        m_left.fetch_add(std::max(floor, charactersPerByte * m_earned) - before);
    }
    // Takes `characters` from what is left; false once more has been taken than the budget holds.
    // Chapters read side by side may share one budget (but not earn into it).
    bool spend(qint64 characters) { return m_left.fetch_sub(characters) >= characters; }
    bool spent() const { return m_left.load() < 0; }
    // For a chapter too large to read at all.
    void spendAll() { m_left.store(-1); }

private:
    std::atomic<qint64> m_left;
    qint64 m_earned;
};
