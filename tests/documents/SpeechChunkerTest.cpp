/*
 * Checks how SpeechChunker cuts text into sentences for speaking, and that each slice records
 * where it starts and ends in the text, counted in characters as a reader sees them rather than in
 * code units.
 */
#include "core/speech/SpeechChunker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Keeping only the text lets the break rules be checked apart from offsets.
QStringList texts(const QList<SpeechChunker::Slice>& slices)
{
    QStringList out;
    for (const auto& s : slices)
        out << s.text;
    return out;
}

} // namespace

TEST(SpeechChunker, SentenceSlicesFollowTheBreakRules)
{
    const struct {
        QString text;
        QStringList slices;
    } cases[] = {
        { u"Dr. Smith arrived. He sat down."_qs, { u"Dr. Smith arrived."_qs, u"He sat down."_qs } },
        { u"He said no. Then he left."_qs, { u"He said no. Then he left."_qs } },
        { u"We met at plan B. Then we left."_qs, { u"We met at plan B. Then we left."_qs } },
        { u"It cost 5. Then it rose."_qs, { u"It cost 5."_qs, u"Then it rose."_qs } },
        { u"She asked \u201CWhy?\u201D Then she left."_qs,
            { u"She asked \u201CWhy?\u201D"_qs, u"Then she left."_qs } },
        { u"He left. \u201CWait,\u201D she said."_qs, { u"He left. \u201CWait,\u201D she said."_qs } },
        { u"Wait... what? No!"_qs, { u"Wait... what?"_qs, u"No!"_qs } },
        { u"Pi is 3.14 today."_qs, { u"Pi is 3.14 today."_qs } },
        { u"see e.g. this. And i.e. that."_qs, { u"see e.g. this."_qs, u"And i.e. that."_qs } },
        { u"It rose 10%. 20 more followed."_qs, { u"It rose 10%."_qs, u"20 more followed."_qs } },
        { u"Ask the dr."_qs, { u"Ask the dr."_qs } },
        { u"One.\nTwo.\t"_qs, { u"One."_qs, u"Two."_qs } },
        { u"No terminator here"_qs, { u"No terminator here"_qs } },
        { u""_qs, {} },
    };
    // The cases expect a break after a sentence end followed by a space and a capital, a digit or
    // a line break, but not after "Dr." or "no.", a lone capital letter, a decimal point, or an
    // ellipsis before lowercase; a closing quote stays with its sentence.
    for (const auto& c : cases)
        EXPECT_EQ(texts(SpeechChunker::sentenceSlices(c.text)), c.slices) << c.text.toStdString();
}

TEST(SpeechChunker, SliceOffsetsCountCharacters)
{
    using Slice = SpeechChunker::Slice;
    // Offsets are start and end in characters, end exclusive, with the spaces between slices left
    // out: "  Hi there." starts at 2 and ends at 11. In the third text the accented e and the
    // thumbs-up with its skin tone count one each, so the first slice is 10 characters long.
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"Dr. Smith arrived. He sat down."_qs),
        (QList<Slice> { { u"Dr. Smith arrived."_qs, 0, 18 }, { u"He sat down."_qs, 19, 31 } }));
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"  Hi there.  Bye"_qs),
        (QList<Slice> { { u"Hi there."_qs, 2, 11 }, { u"Bye"_qs, 13, 16 } }));
    // "e" with a combining accent is one character; an emoji with a modifier is one too.
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"Cafe\u0301 \U0001F44D\U0001F3FD ok. E\u0301 yes."_qs),
        (QList<Slice> {
            { u"Cafe\u0301 \U0001F44D\U0001F3FD ok."_qs, 0, 10 }, { u"E\u0301 yes."_qs, 11, 17 } }));
}
