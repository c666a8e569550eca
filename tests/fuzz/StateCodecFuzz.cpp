#include "FuzzSupport.h"

#include "core/model/JsonReader.h"
#include "core/model/PersistedState.h"

#include <algorithm>

namespace {

// What was read can be written, and what was written reads back to the same state.
void checkRoundTrip(const PersistedState& state)
{
    const auto encoded = StateCodec::encode(state);
    FUZZ_CHECK(encoded.has_value());
    const auto again = StateCodec::decode(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == state);
    const auto reencoded = StateCodec::encode(*again);
    FUZZ_CHECK(reencoded.has_value());
    FUZZ_CHECK(*reencoded == *encoded);
}

// A library past this many bytes of text is read and written on several threads.
constexpr qsizetype parallelBytes = qsizetype(1) << 20;
// Bounds on the repeated library: each copy is a book read, compared and written twice over, so
// an entry of little text would pass the threshold only as thousands of books, whose round trips
// outlast the fuzzer's time limit on a busy machine. Entries of a few kilobytes of text, which the
// fuzzer reaches, take the parallel paths in a few hundred copies.
constexpr qsizetype largestLibrary = qsizetype(2) << 20;
constexpr qsizetype mostCopies = 256;

// The input as one library entry, and as a library of that entry repeated past the size that
// takes the parallel paths: both read alike, the larger one as the same entry each time.
void checkRepeated(const QByteArray& entry)
{
    // Only a single object stays one entry when repeated, and not part of what follows.
    const auto value = JsonReader::parse(entry);
    if (!value || !value->isObject()) return;
    const auto library = [](const QByteArray& entries) { return "{\"books\":[" + entries + "]}"; };
    const auto one = StateCodec::decode(library(entry));
    // An entry this version cannot read is kept as stored, each copy of it alike.
    const bool kept = one && one->books.isEmpty();
    // Enough copies that their text passes the threshold where that stays within the bounds; a
    // few otherwise.
    const qsizetype textBytes = one && !kept ? one->books.first().text.toString().toUtf8().size()
            + one->books.first().html.toString().toUtf8().size()
                                             : entry.size();
    const qsizetype pastThreshold = parallelBytes / std::max<qsizetype>(textBytes, 1) + 2;
    const qsizetype copies
        = pastThreshold <= mostCopies && pastThreshold * entry.size() <= largestLibrary ? pastThreshold : 3;
    QByteArray entries = entry;
    entries.reserve(copies * (entry.size() + 1));
    for (qsizetype i = 1; i < copies; ++i)
        entries += ',' + entry;
    const auto many = StateCodec::decode(library(entries));
    FUZZ_CHECK(many.has_value() == one.has_value());
    if (!one) return;
    if (kept) {
        FUZZ_CHECK(one->keptBooks.size() == 1 && many->books.isEmpty() && many->keptBooks.size() == copies);
        checkRoundTrip(*many);
        return;
    }
    FUZZ_CHECK(one->books.size() == 1 && many->books.size() == copies);
    // A book stored without an id or a date gets a fresh one each time it is read.
    const QJsonObject stored = value->toObject().value(u"book"_qs).toObject();
    const auto given
        = [&](const QString& key) { return !stored.value(key).isNull() && !stored.value(key).isUndefined(); };
    const Book& first = one->books.first().book;
    for (PersistedBook book : many->books) {
        if (!given(u"id"_qs)) book.book.id = first.id;
        if (!given(u"dateAdded"_qs)) book.book.dateAdded = first.dateAdded;
        FUZZ_CHECK(book == one->books.first());
    }
    checkRoundTrip(*many);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto state = StateCodec::decode(input)) checkRoundTrip(*state);
    checkRepeated(input);
    return 0;
}
