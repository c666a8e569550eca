#include "core/speech/SpeechChunker.h"

#include "core/documents/PlainText.h"

#include "documents/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A sentence of exactly `length` characters: a capital, lower-case letters, a full stop.
QString sentence(qint64 length, QChar letter = u'a')
{
    return u'A' + QString(length - 2, letter) + u'.';
}

QString joined(const QList<QString>& sentences)
{
    return QStringList(sentences).join(u' ');
}

std::vector<qint64> lengths(const QList<SpeechChunk>& chunks)
{
    std::vector<qint64> out;
    for (const SpeechChunk& chunk : chunks)
        out.push_back(PlainText::characterCount(chunk.text));
    return out;
}

std::vector<qint64> starts(const QList<SpeechChunk>& chunks)
{
    std::vector<qint64> out;
    for (const SpeechChunk& chunk : chunks)
        out.push_back(chunk.startOffset);
    return out;
}

// The characters of `text` from `start` to `end`.
QString characters(const QString& text, qint64 start, qint64 end)
{
    const auto bounds = PlainText::characterBounds(text);
    return text.sliced(bounds[size_t(start)], bounds[size_t(end)] - bounds[size_t(start)]);
}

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
    for (const auto& c : cases)
        EXPECT_EQ(texts(SpeechChunker::sentenceSlices(c.text)), c.slices) << c.text.toStdString();
}

TEST(SpeechChunker, SliceOffsetsCountCharacters)
{
    using Slice = SpeechChunker::Slice;
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"Dr. Smith arrived. He sat down."_qs),
        (QList<Slice> { { u"Dr. Smith arrived."_qs, 0, 18 }, { u"He sat down."_qs, 19, 31 } }));
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"  Hi there.  Bye"_qs),
        (QList<Slice> { { u"Hi there."_qs, 2, 11 }, { u"Bye"_qs, 13, 16 } }));
    // "e" with a combining accent is one character; an emoji with a modifier is one too.
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"Cafe\u0301 \U0001F44D\U0001F3FD ok. E\u0301 yes."_qs),
        (QList<Slice> {
            { u"Cafe\u0301 \U0001F44D\U0001F3FD ok."_qs, 0, 10 }, { u"E\u0301 yes."_qs, 11, 17 } }));
}

TEST(SpeechChunker, CleanDecodesJoinsAndCollapses)
{
    const struct {
        QString input;
        QString cleaned;
    } cases[] = {
        { u"a &amp;lt; b"_qs, u"a < b"_qs },
        { u"&quot;Hi&quot; &#39;x&apos; &gt;"_qs, u"\"Hi\" 'x' >"_qs },
        { u"read-\ning  aloud\r\n"_qs, u"reading aloud"_qs },
        { u"re\u2010\nturn"_qs, u"return"_qs },
        { u"a&nbsp;&nbsp;b"_qs, u"a b"_qs },
        { u"one\rtwo\r\nthree"_qs, u"one two three"_qs },
        { u"\n\t  \r\n "_qs, u""_qs },
        { u" \u00A0x\u2003 y\t"_qs, u"x y"_qs },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechChunker::clean(c.input), c.cleaned) << c.input.toStdString();
}

TEST(SpeechChunker, SentencesBreakBeforeAnyUppercaseOrNumericCharacter)
{
    const struct {
        QString text;
        qsizetype slices;
    } cases[] = {
        // A circled capital is uppercase without being a capital letter.
        { u"See item one. \u24B6 is first."_qs, 2 },
        // A numeral ideograph is numeric without being a digit.
        { u"He counted. \u4E09 came next."_qs, 2 },
        { u"It was \u00BD done. \u00BE came later."_qs, 2 },
        { u"He counted. \u4E2D came next."_qs, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechChunker::sentenceSlices(c.text).size(), c.slices) << c.text.toStdString();
}

TEST(SpeechChunker, ChunksGroupSentencesUpToTheTarget)
{
    // Sentences holding a skin-toned emoji or a combining accent count them as one character.
    const QString emoji = u"A\U0001F44D\U0001F3FD"_qs + QString(87, u'a') + u'.';
    const QString accented = u"Ae\u0301"_qs + QString(87, u'a') + u'.';
    const struct {
        QList<QString> sentences;
        std::vector<qint64> chunks;
    } cases[] = {
        { { sentence(100), sentence(100), sentence(30) }, { 100, 131 } },
        { { sentence(170), sentence(50) }, { 170, 50 } },
        { { sentence(90), sentence(89) }, { 180 } },
        { { sentence(90), sentence(89), sentence(10) }, { 180, 10 } },
        { { sentence(90), sentence(90) }, { 90, 90 } },
        { { emoji, accented }, { 90, 90 } },
        { { emoji, sentence(89) }, { 180 } },
    };
    for (const auto& c : cases) {
        const QString text = joined(c.sentences);
        const QList<SpeechChunk> chunks = SpeechChunker::chunks(text, 0, SpeechChunker::targetChunkLength);
        EXPECT_EQ(lengths(chunks), c.chunks) << text.toStdString();
        for (const SpeechChunk& chunk : chunks)
            EXPECT_EQ(characters(text, chunk.startOffset, chunk.endOffset), chunk.text);
        ASSERT_FALSE(chunks.isEmpty());
        EXPECT_EQ(chunks.back().endOffset, PlainText::characterCount(text));
    }
}

TEST(SpeechChunker, ChunksStartAtTheFirstSentenceFromTheOffset)
{
    const QString text = joined({ sentence(10), sentence(20), sentence(30), sentence(40) });
    // Sentence starts: 0, 11, 32, 63.
    const struct {
        qint64 offset;
        std::vector<qint64> starts;
    } cases[] = {
        { -7, { 0 } },
        { 0, { 0 } },
        { 40, { 63 } },
        { 32, { 32 } },
        { 33, { 63 } },
        { 63, { 63 } },
        { 64, {} },
        { 103, {} },
        { 500, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(starts(SpeechChunker::chunks(text, c.offset, 180)), c.starts) << c.offset;
    EXPECT_TRUE(SpeechChunker::chunks(QString(), 0, 180).isEmpty());
    EXPECT_TRUE(SpeechChunker::chunks(u" \n\t "_qs, 0, 180).isEmpty());
}

TEST(SpeechChunker, ChunksFromAWordStartInsideItsSentence)
{
    // Words start at 0, 6, 13, 19 (the second sentence) and 24; "é" is two UTF-16 units.
    const QString text = u"Quiet réside here. Then more."_qs;
    const struct {
        qint64 offset;
        QStringList chunks;
        std::vector<qint64> starts;
    } cases[] = {
        { 0, { u"Quiet réside here. Then more."_qs }, { 0 } },
        { 6, { u"réside here. Then more."_qs }, { 6 } },
        { 9, { u"réside here. Then more."_qs }, { 6 } }, // inside a word: from its start
        { 12, { u"here. Then more."_qs }, { 13 } }, // on a space: the next word
        { 17, { u"here. Then more."_qs }, { 13 } },
        { 18, { u"Then more."_qs }, { 19 } }, // between two sentences
        { 19, { u"Then more."_qs }, { 19 } },
        { 24, { u"more."_qs }, { 24 } },
        { 29, {}, {} },
    };
    for (const auto& c : cases) {
        const QList<SpeechChunk> chunks = SpeechChunker::chunksFromWord(text, c.offset, 180);
        QStringList texts;
        for (const SpeechChunk& chunk : chunks)
            texts << chunk.text;
        EXPECT_EQ(texts, c.chunks) << c.offset;
        EXPECT_EQ(starts(chunks), c.starts) << c.offset;
        if (!chunks.isEmpty()) {
            EXPECT_EQ(chunks.back().endOffset, 29) << c.offset;
        }
    }
}

TEST(SpeechChunker, ChunkOffsetsPointIntoTheCleanedText)
{
    const QString text = u"  First line-\nbroken here.\r\n\r\nSecond &amp; last.  "_qs;
    const QString cleaned = SpeechChunker::clean(text);
    ASSERT_EQ(cleaned, u"First linebroken here. Second & last."_qs);
    const QList<SpeechChunk> chunks = SpeechChunker::chunks(text, 23, 180);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0], (SpeechChunk { u"Second & last."_qs, 23, 37 }));
}

// A book stored before its references were decoded keeps them in its text, and the places saved
// while listening count them as written: its chunks speak the characters from the same places.
TEST(SpeechChunker, ReferencesLeftInTheTextAreSpokenAsCharactersFromTheirPlaces)
{
    const QString text = u"He said &#x201C;it just happens.&#x201D; Then &eacute;t&eacute; came &#8212; "
                         u"late &amp;c.\n\nNext &bogus; part &#150; here."_qs;
    const QString cleaned = SpeechChunker::clean(text);
    const qint64 next = cleaned.indexOf(u"Next"_qs);
    const QList<SpeechChunk> all = SpeechChunker::chunks(text, 0, 180);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0],
        (SpeechChunk { u"He said \u201Cit just happens.\u201D Then \u00e9t\u00e9 came \u2014 late &c."_qs, 0,
            next - 1 }));
    EXPECT_EQ(all[1], (SpeechChunk { u"Next &bogus; part \u2013 here."_qs, next, qint64(cleaned.size()) }));
    EXPECT_EQ(SpeechChunker::chunks(text, next, 180).value(0), all[1]);
}

TEST(SpeechChunker, LineBreaksEndSentencesForSpeechOnly)
{
    const struct {
        QString text;
        QStringList chunks;
    } cases[] = {
        // A heading is spoken on its own, not run into the paragraph under it.
        { u"Chapter One\nThe first chapter is short."_qs,
            { u"Chapter One"_qs, u"The first chapter is short."_qs } },
        { u"Chapter One\r\n\r\nthe first chapter is short."_qs,
            { u"Chapter One"_qs, u"the first chapter is short."_qs } },
        { u"Book Two\n\n\nChapter 3\n1850"_qs, { u"Book Two"_qs, u"Chapter 3"_qs, u"1850"_qs } },
        // A line wrapped inside a sentence, or after its full stop, changes nothing.
        { u"He said that\nhe would come. She\nwaited."_qs,
            { u"He said that he would come. She waited."_qs } },
        { u"One.\nTwo."_qs, { u"One. Two."_qs } },
        { u"A line-\nbroken word"_qs, { u"A linebroken word"_qs } },
    };
    for (const auto& c : cases) {
        const QString cleaned = SpeechChunker::clean(c.text);
        const QList<SpeechChunk> chunks = SpeechChunker::chunks(c.text, 0, 180);
        QStringList spoken;
        for (const SpeechChunk& chunk : chunks) {
            spoken << chunk.text;
            EXPECT_EQ(characters(cleaned, chunk.startOffset, chunk.endOffset), chunk.text);
        }
        EXPECT_EQ(spoken, c.chunks) << c.text.toStdString();
        EXPECT_FALSE(cleaned.contains(u'\n'));
    }
    // The sentences of a text are the same with or without its line breaks.
    EXPECT_EQ(SpeechChunker::sentenceSlices(u"Chapter One\nThe end."_qs).size(), 1);
}

TEST(SpeechChunker, LongSentencesAreCutAtSeparatorsThenWords)
{
    // Four comma-separated clauses of 100 characters.
    QString clauses;
    for (int i = 0; i < 4; ++i)
        clauses += u'A' + QString(98, u'b') + u", "_qs;
    clauses.chop(2);
    clauses += u'.';
    auto chunks = SpeechChunker::chunks(clauses, 0, 180);
    EXPECT_EQ(lengths(chunks), (std::vector<qint64> { 100, 100, 100, 100 }));
    for (const SpeechChunk& chunk : chunks)
        EXPECT_EQ(characters(clauses, chunk.startOffset, chunk.endOffset), chunk.text);

    // A comma with no space after it cuts too; the next piece starts right after it.
    const QString tight = u'A' + QString(199, u'b') + u',' + QString(199, u'c') + u'.';
    chunks = SpeechChunker::chunks(tight, 0, 180);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0], (SpeechChunk { u'A' + QString(199, u'b') + u',', 0, 201 }));
    EXPECT_EQ(chunks[1].startOffset, 201);
    EXPECT_EQ(chunks[1].endOffset, 401);

    // One 400-character word cannot be cut.
    const QString word = u'A' + QString(398, u'x') + u'.';
    chunks = SpeechChunker::chunks(word, 0, 180);
    EXPECT_EQ(lengths(chunks), (std::vector<qint64> { 400 }));

    // A separator standing only at the end cuts nothing: the words are wrapped at spaces.
    QString words;
    for (int i = 0; i < 80; ++i)
        words += u"Word "_qs;
    words = words.trimmed() + u',';
    chunks = SpeechChunker::chunks(words, 0, 180);
    EXPECT_EQ(lengths(chunks), (std::vector<qint64> { 359, 40 }));
    EXPECT_EQ(starts(chunks), (std::vector<qint64> { 0, 360 }));
}

namespace {

// Everything spoken from a place on, cut a stretch of `enough` chunks at a time, each stretch from
// where the last one left off; the offsets of the chunks in `offsets`.
QString spokenInStretches(const SpeechChunker::Text& text, qint64 from, bool atWord, qsizetype enough,
    std::vector<std::pair<qint64, qint64>>* offsets = nullptr)
{
    QStringList spoken;
    SpeechChunker::Text::Cut cut
        = atWord ? text.chunksFromWord(from, 180, enough) : text.chunks(from, 180, enough);
    for (int stretch = 0; stretch < 100'000; ++stretch) {
        for (const SpeechChunk& chunk : cut.chunks) {
            spoken << chunk.text;
            if (offsets) offsets->emplace_back(chunk.startOffset, chunk.endOffset);
        }
        if (cut.next < 0) break;
        EXPECT_FALSE(cut.chunks.isEmpty());
        cut = text.chunks(cut.next, 180, enough);
    }
    return spoken.join(u' ');
}

} // namespace

// A long book is cut a stretch at a time as it is spoken: the stretches speak the text of one cut
// of the whole from the same places, and a stretch cut from a place deep in the text speaks what
// the whole cut speaks from there on.
TEST(SpeechChunker, StretchesSpeakWhatOneCutOfTheWholeSpeaks)
{
    QString prose;
    for (int i = 0; i < 40; ++i) {
        prose += u"Chapter %1\n"_qs.arg(i);
        prose
            += u"Mr. Brown said \u201Cno.\u201D Then r\u00E9sum\u00E9s came, e\u0301tude \U0001F44D\U0001F3FD and "_qs;
        prose += QString(i % 7 + 1, u'x') + u"! Is it? Yes &amp; no.\n\nthe line went on\nand on. "_qs;
    }
    // No full stop at all: spoken in stretches of the longest sentence.
    QString runOn;
    for (int i = 0; runOn.size() < 3 * SpeechChunker::Text::longestSentence; ++i)
        runOn += u"word%1, "_qs.arg(i % 10) + (i % 13 == 0 ? u"and\nmore "_qs : QString());
    for (const QString& source : { prose, runOn }) {
        const SpeechChunker::Text text(source);
        const QList<SpeechChunk> whole = text.chunks(0, 180).chunks;
        ASSERT_FALSE(whole.isEmpty());
        QStringList texts;
        for (const SpeechChunk& chunk : whole) {
            texts << chunk.text;
            EXPECT_LE(PlainText::characterCount(chunk.text), 360);
        }
        const QString wholeSpoken = texts.join(u' ');
        std::vector<std::pair<qint64, qint64>> offsets;
        EXPECT_EQ(spokenInStretches(text, 0, false, 3, &offsets), wholeSpoken);
        for (size_t i = 1; i < offsets.size(); ++i)
            EXPECT_GT(offsets[i].first, offsets[i - 1].second);
        EXPECT_EQ(offsets.back().second, whole.back().endOffset);

        for (qint64 from = 1; from < text.length(); from += 211) {
            SCOPED_TRACE(from);
            for (const bool atWord : { false, true }) {
                const QString tail = spokenInStretches(text, from, atWord, 2);
                EXPECT_TRUE(wholeSpoken.endsWith(tail)) << atWord;
                const SpeechChunker::Text::Cut cut
                    = atWord ? text.chunksFromWord(from, 180, 2) : text.chunks(from, 180, 2);
                if (cut.chunks.isEmpty()) continue;
                // From the first sentence at or after the place, or from the word there.
                const qint64 first = cut.chunks.front().startOffset;
                EXPECT_TRUE(atWord ? first < from + 30 : first >= from) << atWord << " " << first;
            }
        }
    }
}

TEST(SpeechChunker, PageOfAnOffset)
{
    const struct {
        qint64 offset, totalChars, totalPages, page;
    } cases[] = {
        { 0, 1000, 10, 0 },
        { 99, 1000, 10, 0 },
        { 100, 1000, 10, 1 },
        { 999, 1000, 10, 9 },
        { 1000, 1000, 10, 9 },
        { 5000, 1000, 10, 9 },
        { -5, 1000, 10, 0 },
        { 500, 1000, 1, 0 },
        { 500, 0, 10, 0 },
        { 3, 10, 3, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechChunker::pageFor(c.offset, c.totalChars, c.totalPages), c.page)
            << c.offset << " of " << c.totalChars << " in " << c.totalPages;
}

TEST(SpeechChunker, OffsetOfAPage)
{
    const struct {
        qint64 page, totalChars, totalPages, offset;
    } cases[] = {
        { 3, 1000, 10, 300 },
        { 12, 1000, 10, 900 },
        { -1, 1000, 10, 0 },
        { 0, 1000, 10, 0 },
        { 1, 10, 3, 3 },
        { 2, 10, 1, 0 },
        { 2, 0, 10, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechChunker::offsetFor(c.page, c.totalChars, c.totalPages), c.offset)
            << c.page << " of " << c.totalPages << " over " << c.totalChars;
}

// A reader's text is found in the book's as it shows it: by its letters and digits, nearest the
// place the pages give, counted in characters.
TEST(SpeechChunker, TextShownIsFoundNearestItsPlace)
{
    // "e" and a combining accent are one character; a character from beyond the first plane too.
    const QString text
        = u"Call me Ishmael. Some years ago\u2014never mind how long. Cafe\u0301 \U0001D400 first. "
          "Some years ago I sailed. The end."_qs;
    const SpeechChunker::Text cleaned(text);
    const auto at = [&](const QString& part, qsizetype nth = 0) {
        qsizetype unit = -1;
        for (qsizetype i = 0; i <= nth; ++i)
            unit = text.indexOf(part, unit + 1);
        return PlainText::characterCount(QStringView(text).left(unit));
    };
    const struct {
        const char* name;
        QString shown;
        qint64 near;
        std::optional<qint64> found;
    } cases[] = {
        { "as written", u"Some years ago"_qs, 0, at(u"Some years ago"_qs) },
        { "nearest the place", u"Some years ago"_qs, cleaned.length(), at(u"Some years ago"_qs, 1) },
        { "case, spaces and punctuation aside", u"\n \u201Csome  YEARS, ago i"_qs, 0,
            at(u"Some years ago I"_qs) },
        { "inside a word", u"hmael. Some"_qs, 40, at(u"hmael"_qs) },
        { "after combined characters", u"first. Some"_qs, 0, at(u"first"_qs) },
        { "not in the text", u"Queequeg"_qs, 10, std::nullopt },
        { "no letters", u" \u2014 . "_qs, 10, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleaned.find(c.shown, c.near), c.found);
    }
}
