// The books' texts as the coordinator holds them: left in the state file and read back when a
// book is opened, through every save, an imported book's too once it is saved.
#include "CoordinatorFixture.h"
#include "EpubFixtures.h"
#include "common/Patience.h"

#include <QTest>

using namespace fixtures;

TEST_F(CoordinatorFixture, TextsStayInTheFileAndComeBackThroughEverySave)
{
    const QString text = QString::fromUtf8("First \"line\"\n\\ caf\xc3\xa9 \xf0\x9f\x93\x9a ").repeated(300);
    PersistedBook first = book(QStringLiteral("A"), 10);
    first.text = text;
    first.html = QStringLiteral("<p>") + text + QStringLiteral("</p>");
    seed({ first, book(QStringLiteral("B"), 10) });
    SessionCoordinator& c = make();

    QTemporaryDir picks;
    const QString picked = picks.filePath(QStringLiteral("New.epub"));
    writeZip(picked,
        simpleBook({ QStringLiteral("<p>%1</p>").arg(QStringLiteral("word ").repeated(400)) },
            QStringLiteral("<dc:title>New</dc:title>")));
    const auto imported = awaitTask(c.importBook(picked));
    ASSERT_TRUE(imported) << imported.error().message().toStdString();
    const QString importedText = imported->text.toString();
    ASSERT_TRUE(importedText.contains(QStringLiteral("word word")));

    // Each save puts a new file in place of the one the texts were read from.
    for (const double rate : { 0.8, 0.9, 1.1 }) {
        c.setSpeechRate(rate);
        ASSERT_TRUE(c.finishSaving());
    }
    // Once the save is in, the imported text is no longer held either.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !c.books().last().text.parts().held; }, testsupport::patienceMs));

    const QStringList texts = { text, QStringLiteral("text of B"), importedText };
    auto check = [&](const char* when) {
        ASSERT_EQ(c.books().size(), 3) << when;
        for (qsizetype i = 0; i < 3; ++i) {
            EXPECT_FALSE(c.books()[i].text.parts().held) << when << i;
            EXPECT_FALSE(c.books()[i].html.parts().held) << when << i;
            EXPECT_EQ(c.books()[i].text, texts[i]) << when << i;
        }
        EXPECT_EQ(c.books()[0].html, QStringLiteral("<p>") + text + QStringLiteral("</p>")) << when;
    };
    check("after the saves");

    // A file removed from under the app takes no text with it, and the next save writes them all.
    ASSERT_TRUE(QFile::remove(statePath()));
    check("after the file was removed");
    c.setSpeechRate(1.2);
    const PersistedState onDisk = stored();
    ASSERT_EQ(onDisk.books.size(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(onDisk.books[i].text, texts[i]) << i;
}
