#include "features/readaloud/SpokenText.h"

#include "common/Patience.h"

#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

bool finished(const QList<QFuture<SpokenText::Facts>>& futures)
{
    return std::ranges::all_of(futures, [](const auto& f) { return f.isFinished(); });
}

} // namespace

// Every asking for a book shares one cleaned copy, made once, whether it comes while the copy is
// being made or after; another book gets its own, and what was asked for the first still comes.
TEST(SpokenTextTest, OneCleanedCopyABookForEveryAsking)
{
    QThreadPool pool;
    SpokenText spoken;
    const QUuid book = QUuid::createUuid();
    const QUuid blank = QUuid::createUuid();
    const StoredText text(QStringLiteral("One line.\nTwo   lines."));

    const QList<QFuture<SpokenText::Facts>> asked { spoken.of(book, text, pool),
        spoken.of(book, text, pool) };
    QTRY_VERIFY_WITH_TIMEOUT(finished(asked), testsupport::patienceMs);
    const SpokenText::Facts first = asked[0].result();
    ASSERT_NE(first.cleaned, nullptr);
    EXPECT_TRUE(first.speakable);
    EXPECT_EQ(first.cleanedLength(), QStringLiteral("One line. Two lines.").size());
    EXPECT_EQ(asked[1].result().cleaned.get(), first.cleaned.get());

    const QFuture<SpokenText::Facts> later = spoken.of(book, text, pool);
    // Delivered from the event loop, as a read in progress is.
    EXPECT_FALSE(later.isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), testsupport::patienceMs);
    EXPECT_EQ(later.result().cleaned.get(), first.cleaned.get());

    // Asked for another book while the first is still being read.
    const QUuid third = QUuid::createUuid();
    const StoredText thirdText(QStringLiteral("Three."));
    const QFuture<SpokenText::Facts> pending = spoken.of(third, thirdText, pool);
    const QFuture<SpokenText::Facts> other = spoken.of(blank, StoredText(QStringLiteral(" \n\t")), pool);
    QTRY_VERIFY_WITH_TIMEOUT(finished({ pending, other }), testsupport::patienceMs);
    EXPECT_EQ(pending.result().cleanedLength(), 6);
    EXPECT_FALSE(other.result().speakable);
    EXPECT_NE(other.result().cleaned.get(), first.cleaned.get());
    // The first book, asked for again, is made anew.
    const QFuture<SpokenText::Facts> again = spoken.of(book, text, pool);
    QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), testsupport::patienceMs);
    EXPECT_NE(again.result().cleaned.get(), first.cleaned.get());
}
