#include "CoordinatorFixture.h"
#include "EpubFixtures.h"

#include "app/scene/BlockerHost.h"
#include "app/scene/TomelioApp.h"
#include "app/shell/BlockerPanel.h"
#include "features/library/MainView.h"
#include "features/library/PickedFiles.h"
#include "ui/ButtonStyles.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

TEST(PickedFiles, DisplayNames)
{
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        { "/x/my__long_title.epub", "my long title" },
        { "/x/_.epub", "book" },
        { "/x/  spaced   out  .pdf", "spaced out" },
        { "/x/a.b.docx", "a.b" },
        { "/x/12345678901234567890123456789012345678901 3456789.epub",
            "12345678901234567890123456789012345678901\u2026" },
        { "/x/abcdefghijabcdefghijabcdefghijabcdefghijab_cdefgh.epub",
            "abcdefghijabcdefghijabcdefghijabcdefghijab\u2026" },
        // A no-break or ideographic space at the cut is white space too.
        { "/x/12345678901234567890123456789012345678901\u00A03456789.epub",
            "12345678901234567890123456789012345678901\u2026" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickedFiles::displayName(QString::fromUtf8(c.path)), QString::fromUtf8(c.want)) << c.path;
    const QString cjk(41, QChar(0x672C));
    EXPECT_EQ(
        PickedFiles::displayName(QStringLiteral("/x/") + cjk + QChar(0x3000) + QStringLiteral("ab.epub")),
        cjk + QChar(0x2026));

    struct Progress {
        qsizetype count, index;
        const char* first;
        const char* want;
    };
    const Progress progress[] = {
        { 1, 0, "A", "Adding A" },
        { 3, 0, "A", "Adding A" },
        { 3, 1, "A", "Adding A and 1 other book" },
        { 3, 2, "A", "Adding A and 2 other books" },
        // A file name that looks like a placeholder is shown as it is.
        { 3, 1, "50%2 off", "Adding 50%2 off and 1 other book" },
        { 3, 2, "Part %1 %3", "Adding Part %1 %3 and 2 other books" },
    };
    for (const Progress& p : progress)
        EXPECT_EQ(PickedFiles::progressText(p.count, p.index, QString::fromUtf8(p.first)),
            QString::fromUtf8(p.want))
            << p.first << " " << p.index;
}

TEST(PickedFiles, FailureLines)
{
    const QString path = QStringLiteral("/x/Scan_copy.pdf");
    EXPECT_EQ(
        PickedFiles::failureLine(path, ImportError::from(LibraryImportError::duplicate(QStringLiteral("T")))),
        QString::fromUtf8("\u201CT\u201D is already in your library."));
    EXPECT_EQ(PickedFiles::failureLine(path, ImportError::from(LibraryImportError::scannedPDF())),
        QString::fromUtf8(
            "Scan copy: That PDF has no selectable text \u2014 an EPUB or text PDF works best."));
    EXPECT_EQ(PickedFiles::failureLine(path, ImportError::readerFailure()),
        QStringLiteral("Scan copy: couldn't read that file."));
}

TEST(TomelioApp, SelfTestArgument)
{
    EXPECT_TRUE(TomelioApp::wantsSelfTest({ "tomelio", "--smoke" }));
    EXPECT_TRUE(TomelioApp::wantsSelfTest({ "tomelio", "-x", "--smoke" }));
    for (QStringList args : { QStringList { "tomelio" }, QStringList { "tomelio", "--smoke-test" },
             QStringList { "tomelio", "--SMOKE" }, QStringList { "--smoke" } })
        EXPECT_FALSE(TomelioApp::wantsSelfTest(args)) << args.join(' ').toStdString();
}

struct AppFixture : CoordinatorFixture {
    QTemporaryDir picks;
    QStringList picked;
    std::unique_ptr<TomelioApp> app;

    TomelioApp& start()
    {
        app.reset();
        TomelioApp::Options options;
        options.storeFolder = base();
        options.defaults
            = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
        options.startScheduler = false;
        options.pickFiles = [this] { return picked; };
        app = std::make_unique<TomelioApp>(std::move(options));
        return *app;
    }

    QString epub(const QString& name, const QString& title)
    {
        QStringList w;
        for (int i = 0; i < 300; ++i)
            w.append(QStringLiteral("word"));
        fixtures::writeZip(picks.filePath(name),
            fixtures::simpleBook({ QStringLiteral("<p>%1</p>").arg(w.join(' ')) },
                QStringLiteral("<dc:title>%1</dc:title>").arg(title)));
        return picks.filePath(name);
    }
};

TEST_F(AppFixture, OnboardingImportsThenShowsTheLibrary)
{
    TomelioApp& a = start();
    EXPECT_FALSE(a.readNowAction().isEnabled());
    EXPECT_TRUE(qobject_cast<OnboardingView*>(a.window().centralWidget()));

    picked = { epub(QStringLiteral("First_Book.epub"), QStringLiteral("One")),
        picks.filePath(QStringLiteral("missing.epub")),
        epub(QStringLiteral("again.epub"), QStringLiteral("One")) };
    QStringList progress;
    const BookImportOutcome outcome
        = awaitTask(a.pickAndImport([&](const QString& text) { progress.append(text); }));
    EXPECT_EQ(progress,
        (QStringList { "Adding First Book", "Adding First Book and 1 other book",
            "Adding First Book and 2 other books" }));
    ASSERT_EQ(outcome.added.size(), 1);
    EXPECT_EQ(outcome.added[0].title, QStringLiteral("One"));
    EXPECT_EQ(outcome.failures,
        (QStringList { "missing: Couldn't read that file.",
            QString::fromUtf8("\u201COne\u201D is already in your library.") }));
    // Available before onboarding is finished, once there is a book.
    EXPECT_TRUE(a.readNowAction().isEnabled());

    OnboardingState answers;
    answers.firstName = QStringLiteral("Ada");
    a.coordinator().applyOnboarding(answers, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(qobject_cast<MainView*>(a.window().centralWidget()));
}

TEST_F(AppFixture, SessionCoversTheScreensUntilDone)
{
    seed({ book(QStringLiteral("A"), 1) }, [](PersistedState& s) { s.goal = ReadingGoal::pages(5); });
    TomelioApp& a = start();
    a.panel().onQuit = [] {};
    a.readNowAction().trigger();
    ASSERT_TRUE(a.coordinator().active());
    ASSERT_TRUE(a.panel().isShown());
    ASSERT_FALSE(a.panel().panels().isEmpty());
    auto* host = a.panel().panels().first()->findChild<BlockerHost*>();
    ASSERT_TRUE(host);

    // "Read now" during a session starts a new one in place.
    const QUuid first = a.coordinator().active()->id;
    a.readNowAction().trigger();
    EXPECT_NE(a.coordinator().active()->id, first);
    EXPECT_TRUE(a.panel().isShown());

    // The old screen goes with the next round of deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host = a.panel().panels().first()->findChild<BlockerHost*>();
    ASSERT_TRUE(host);
    auto buttons = host->findChildren<StyledButton*>();
    auto button = [&](const QString& text) {
        for (StyledButton* b : buttons)
            if (b->text() == text) return b;
        return static_cast<StyledButton*>(nullptr);
    };
    ASSERT_TRUE(button(QStringLiteral("Start reading")));
    button(QStringLiteral("Start reading"))->click();
    // A one-page slice with a pages goal is complete as soon as reading starts.
    ASSERT_TRUE(button(QStringLiteral("Done Reading")));
    button(QStringLiteral("Done Reading"))->click();
    EXPECT_FALSE(a.coordinator().active());
    EXPECT_FALSE(a.panel().isShown());
    EXPECT_EQ(a.coordinator().completedDays().size(), 1);
    EXPECT_EQ(a.coordinator().books()[0].book.currentPage, 1);
}

TEST_F(AppFixture, LibraryCardsShowTitlesAsWritten)
{
    seed({ book(QStringLiteral("50%2 off"), 10, 3) });
    TomelioApp& a = start();
    a.coordinator().applyOnboarding(OnboardingState {}, clock);
    auto* card = a.window().centralWidget()->findChild<QAbstractButton*>(QStringLiteral("bookCard"));
    ASSERT_TRUE(card);
    QStringList texts;
    for (QLabel* label : card->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("50%2 off")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Page 4 of 10")));
}
