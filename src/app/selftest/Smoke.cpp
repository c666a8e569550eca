/*
 * Runs an end-to-end self-test of the coordinator against test files that ship with the sources.
 * check builds a coordinator over a temporary folder, imports an EPUB, a PDF and a DOCX, then
 * fires, postpones, refires and completes a session, and checks read-aloud chunking, offset saving
 * and page mapping. It stops at the first failed step with a single "SMOKE FAIL" line and status
 * 1; otherwise it returns two SMOKE lines and status 0. run prints those lines and exits the event
 * loop with the status.
 */
#include "app/selftest/Smoke.h"

#include "app/coordinator/SessionCoordinator.h"
#include "core/documents/PlainText.h"
#include "core/model/ReadingProgress.h"
#include "core/speech/ReadAloudState.h"
#include "core/speech/SpeechChunker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Every failure is a single line with status 1, which run hands to QCoreApplication::exit as the
// process exit code.
Smoke::Outcome failure(const QString& reason)
{
    return { { QStringLiteral("SMOKE FAIL ") + reason }, 1 };
}

Smoke::Outcome thrown(const QString& description)
{
    return failure(QStringLiteral("threw ") + description);
}

// Any FireActionError is reported as noActiveSession. A PostponeError outside the three listed
// cases falls through the switch and yields an empty string.
QString describe(const std::variant<SessionCoordinator::FireActionError, PostponeError>& error)
{
    if (std::holds_alternative<SessionCoordinator::FireActionError>(error))
        return QStringLiteral("noActiveSession");
    switch (std::get<PostponeError>(error)) {
    case PostponeError::alreadyUsed:
        return QStringLiteral("alreadyUsed");
    case PostponeError::notSameDay:
        return QStringLiteral("notSameDay");
    case PostponeError::notInFuture:
        return QStringLiteral("notInFuture");
    }
    return {};
}

// A floating-point number as "600.0": whole numbers keep one decimal.
QString decimal(double value)
{
    // The shortest form that reads back to the same value, so 600.0 gives "600" and 0.5 gives
    // "0.5".
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Only whole finite numbers get ".0": "600" becomes "600.0". Exponent forms such as "1e+20",
    // and infinities and NaN, are left as they are.
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(value)) text += QStringLiteral(".0");
    return text;
}

} // namespace

namespace Smoke {

// Aims an hour ahead but stays inside today, since a postpone to another day is refused as
// notSameDay. At 23:30 the hour ahead is 00:30, so the result is the last minute, 23:59. At
// 23:59:30 that last minute has passed, so the result is halfway to midnight, 23:59:45. When the
// calendar gives no start of day or no next day, the plain hour ahead is used.
QDateTime postponeTarget(const QDateTime& now, const Calendar& calendar)
{
    const QDateTime hourAhead = now.addSecs(3600);
    const auto today = calendar.startOfDay(now);
    const auto tomorrow = today ? calendar.addDays(*today, 1) : std::nullopt;
    if (!tomorrow) return hourAhead;
    const QDateTime lastMinute = tomorrow->addSecs(-60);
    if (lastMinute > now) return std::min(hourAhead, lastMinute);
    return now.addMSecs(now.msecsTo(*tomorrow) / 2);
}

QCoro::Task<Outcome> check(Options options)
{
    // An empty root means the fixtures are looked up from the current directory.
    const QDir root(options.root.isEmpty() ? QDir::currentPath() : options.root);
    auto fixture = [&](const char* name) { return root.filePath(QStringLiteral("Tests/Fixtures/") + name); };
    // The test files come with the sources: say which one is missing and where to run from.
    for (const char* name : { "sample.epub", "test.pdf", "headed.docx" })
        if (const QString path = fixture(name); !QFileInfo(path).isFile())
            co_return failure(QStringLiteral("no test file %1. Run tomelio --smoke in the source folder, "
                                             "which holds Tests/Fixtures.")
                                  .arg(QDir::toNativeSeparators(path)));

    // Declared before the coordinator so that they outlive it: its last save lands in the folder.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("Tomelio-smoke-XXXXXX")));
    if (!folder.isValid()) co_return thrown(folder.errorString());
    QSettings defaults(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);

    SessionCoordinator::Environment env;
    env.clock = options.clock;
    env.calendar = options.calendar;
    env.defaults = &defaults;
    auto coordinator
        = std::make_unique<SessionCoordinator>(LibraryStore(folder.filePath(QStringLiteral("Tomelio"))), env);
    // Calls the given clock each time, so every check sees the clock's current value rather than
    // one captured at the start.
    auto now = [&] { return options.clock(); };

    coordinator->setGoal(ReadingGoal::pages(5), now());

    auto epubImport
        = coordinator->importEPUB(fixture("sample.epub"), std::nullopt, std::nullopt, std::nullopt);
    const auto epub = co_await std::move(epubImport);
    if (!epub) co_return thrown(epub.error().message());
    if (epub->book.totalPages < 1)
        co_return failure(QStringLiteral("expected at least 1 page, got %1").arg(epub->book.totalPages));
    if (epub->text.isEmpty()) co_return failure(QStringLiteral("epub import produced empty text"));

    auto pdfImport = coordinator->importBook(fixture("test.pdf"));
    const auto pdf = co_await std::move(pdfImport);
    if (!pdf) co_return thrown(pdf.error().message());
    if (pdf->book.totalPages < 1) co_return failure(QStringLiteral("pdf import produced no pages"));
    if (pdf->text.isEmpty()) co_return failure(QStringLiteral("pdf import produced empty text"));

    auto docxImport = coordinator->importBook(fixture("headed.docx"));
    const auto docx = co_await std::move(docxImport);
    if (!docx) co_return thrown(docx.error().message());
    if (docx->book.totalPages < 1 || docx->text.isEmpty())
        co_return failure(QStringLiteral("docx import produced no pages/text"));

    // From here on nothing waits, so no other work runs between the checks.
    coordinator->setOnboarded(true);
    DailySchedule due = coordinator->schedule();
    // A pending fire five seconds in the past makes the session due, so the tick below must fire
    // it.
    due.pendingFire = now().addSecs(-5);
    coordinator->setSchedule(due);
    coordinator->tick(now());
    if (!coordinator->active()) co_return failure(QStringLiteral("tick did not fire a due session"));

    // Clearing the active session first means a session seen afterwards can only have come from
    // fireTest.
    coordinator->setActive(std::nullopt);
    coordinator->fireTest();
    if (!coordinator->active()) co_return failure(QStringLiteral("fire produced no session"));

    const QDateTime postponedAt = now();
    const QDateTime target = postponeTarget(postponedAt, options.calendar());
    if (const auto postponed = coordinator->postponeActive(target, postponedAt); !postponed)
        co_return thrown(describe(postponed.error()));
    const auto& pending = coordinator->schedule().pendingFire;
    // Compares offsets from the postpone moment with a five-second tolerance rather than requiring
    // the exact target time.
    if (!pending || std::abs(postponedAt.secsTo(*pending) - postponedAt.secsTo(target)) >= 5)
        co_return failure(QStringLiteral("postpone did not move the next fire time"));
    if (coordinator->active()) co_return failure(QStringLiteral("postpone did not dismiss"));
    if (!coordinator->schedule().postponeUsed) co_return failure(QStringLiteral("postpone not recorded"));

    coordinator->fireTest();
    if (!coordinator->active()) co_return failure(QStringLiteral("refire produced no session"));

    const qint64 bookmarkBefore = coordinator->books().at(0).book.currentPage;
    // Completes with 600 seconds. With no earlier completed days, the streak must then be 1 and
    // the total exactly 600.
    coordinator->completeActive(600.0, 5);
    const qint64 streak
        = ReadingProgress::currentStreak(coordinator->completedDays(), now(), options.calendar());
    if (streak != 1 || coordinator->totalSeconds() != 600.0)
        co_return failure(
            QStringLiteral("streak=%1 total=%2").arg(streak).arg(decimal(coordinator->totalSeconds())));
    if (coordinator->books().at(0).book.currentPage <= bookmarkBefore)
        co_return failure(QStringLiteral("bookmark did not advance"));

    const QList<SpeechChunk> chunks
        = SpeechChunker::chunks(epub->text.toString(), 0, SpeechChunker::targetChunkLength);
    if (chunks.isEmpty()) co_return failure(QStringLiteral("readaloud produced no chunks"));

    ReadAloudState listening(
        ReadAloudState::Playback::stopped, epub->id(), 0, ReadAloudState::defaultRate, std::nullopt);
    // Takes the furthest chunk end, as playback through every chunk would, so the offset must
    // equal the last chunk's end.
    for (const SpeechChunk& chunk : chunks)
        listening.offset = std::max<qint64>(listening.offset, chunk.endOffset);
    if (listening.offset != chunks.last().endOffset)
        co_return failure(QStringLiteral("readaloud offset did not advance"));

    coordinator->saveAudioOffset(listening.offset, epub->id());
    if (coordinator->audioOffset(epub->id()) != listening.offset)
        co_return failure(QStringLiteral("audio offset not saved"));

    // Counts characters in the cleaned text, the same text the chunks were cut from, so offsets
    // and total are on one scale.
    const qint64 totalChars = PlainText::characterCount(SpeechChunker::clean(epub->text.toString()));
    const qint64 page = SpeechChunker::pageFor(listening.offset, totalChars, epub->book.totalPages);
    // Having listened to the end, the offset must map to the last page, which is totalPages - 1
    // because pages count from zero.
    if (page != epub->book.totalPages - 1)
        co_return failure(QStringLiteral("readaloud page mapping off: %1").arg(page));

    coordinator->clearAudioOffset(epub->id());
    // After clearing, any stored offset must read as zero or less.
    if (coordinator->audioOffset(epub->id()) > 0)
        co_return failure(QStringLiteral("audio offset not cleared"));

    co_return Outcome {
        { QStringLiteral("SMOKE readaloud chunks=%1 offset=%2").arg(chunks.size()).arg(listening.offset),
            QStringLiteral("SMOKE PASS pages=5 streak=1 total=600s") },
        0
    };
}

QCoro::Task<> run()
{
    auto checking = check();
    const Outcome outcome = co_await std::move(checking);
    for (const QString& line : outcome.lines)
        std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // Ends the event loop with the check's status: 0 on pass, 1 on any failure.
    QCoreApplication::exit(outcome.status);
}

} // namespace Smoke
