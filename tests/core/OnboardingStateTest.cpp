/*
 * Tests the onboarding wizard model. It covers the step order and progress fractions, and the
 * per-step rules that decide whether `advance()` may move on. It also checks the defaults filled
 * in when a step is entered, that `goBack()` keeps earlier answers, and strict-mode readiness.
 * Finally it checks the JSON draft round trip and its rejection of malformed input.
 */
#include "core/model/OnboardingState.h"
#include "ModelTestSupport.h"

#include <QJsonDocument>

TEST(OnboardingStep, OrderAndFractions)
{
    using namespace OnboardingSteps;
    // The tests imply seven steps with raw values 0..6: welcome, books, time, goal, permissions,
    // guide and done. The fractions match (raw+1)/6 capped at 1, so guide (5) and done (6) both
    // give 1.0.
    EXPECT_EQ(allCases().size(), 7);
    EXPECT_DOUBLE_EQ(progressFraction(OnboardingStep::welcome), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(progressFraction(OnboardingStep::guide), 1.0);
    EXPECT_DOUBLE_EQ(progressFraction(OnboardingStep::done), 1.0);
    EXPECT_FALSE(next(OnboardingStep::done));
    EXPECT_FALSE(previous(OnboardingStep::welcome));
    EXPECT_EQ(next(OnboardingStep::goal), OnboardingStep::permissions);
    // Raw values outside 0..6 give an empty optional.
    EXPECT_FALSE(fromRawValue(7));
    EXPECT_FALSE(fromRawValue(-1));
    EXPECT_EQ(fromRawValue(6), OnboardingStep::done);
}

TEST(OnboardingState, WelcomeAndBooks)
{
    OnboardingState s;
    // A name made only of whitespace counts as empty, so `advance()` fails and the step stays at
    // welcome.
    s.firstName = QStringLiteral("  \n");
    EXPECT_FALSE(s.advance());
    EXPECT_EQ(s.step, OnboardingStep::welcome);
    s.firstName = QStringLiteral("  Ada ");
    EXPECT_EQ(s.trimmedName(), QStringLiteral("Ada"));
    EXPECT_TRUE(s.advance());
    EXPECT_EQ(s.step, OnboardingStep::books);

    // On books with no books added, `advance()` fails, and the equality check proves the failed
    // call changed nothing.
    const OnboardingState before = s;
    EXPECT_FALSE(s.advance());
    EXPECT_EQ(s, before);
    // Skipping books jumps to time and seeds the reading time as 8:00, with no second time.
    s.skipBooks();
    EXPECT_EQ(s.step, OnboardingStep::time);
    EXPECT_TRUE(s.booksSkipped);
    EXPECT_EQ(s.exactHour, 8);
    EXPECT_EQ(s.exactMinute, 0);
    EXPECT_FALSE(s.secondExactHour);

    OnboardingState withBooks;
    withBooks.step = OnboardingStep::books;
    withBooks.bookCount = 2;
    EXPECT_TRUE(withBooks.canAdvanceCurrent());
    // `skipBooks()` is a no-op on any step other than books.
    withBooks.step = OnboardingStep::goal;
    withBooks.skipBooks();
    EXPECT_EQ(withBooks.step, OnboardingStep::goal);
}

TEST(OnboardingState, TimeRule)
{
    struct Case {
        std::optional<qint64> h, m;
        ReadingFrequency f;
        std::optional<qint64> h2, m2;
        bool ok;
    };
    const auto daily = ReadingFrequency::daily;
    const auto twice = ReadingFrequency::twiceDaily;
    // Hour must be 0..23 and minute 0..59, and both must be set. The second time is ignored for
    // daily, so 99:99 still passes, but twice daily requires it and range-checks it.
    const Case cases[] = {
        { 23, 59, daily, {}, {}, true },
        { 24, 0, daily, {}, {}, false },
        { 8, 60, daily, {}, {}, false },
        { -1, 0, daily, {}, {}, false },
        { 8, -1, daily, {}, {}, false },
        { {}, 0, daily, {}, {}, false },
        { 8, 0, daily, 99, 99, true },
        { 8, 0, twice, {}, {}, false },
        { 8, 0, twice, 18, 0, true },
        { 8, 0, twice, 18, 60, false },
    };
    for (const Case& c : cases) {
        OnboardingState s;
        s.exactHour = c.h;
        s.exactMinute = c.m;
        s.frequency = c.f;
        s.secondExactHour = c.h2;
        s.secondExactMinute = c.m2;
        // An unset value prints as -99, so the failing case can be identified.
        EXPECT_EQ(s.hasExactTime(), c.ok) << c.h.value_or(-99) << ":" << c.m.value_or(-99);
    }
}

TEST(OnboardingState, DefaultsOnEnteringSteps)
{
    OnboardingState s;
    s.step = OnboardingStep::books;
    s.bookCount = 1;
    // Entering time keeps the preset hour 6, fills the missing minute with 0, and gives twice
    // daily a second time of 18:00.
    s.frequency = ReadingFrequency::twiceDaily;
    s.exactHour = 6;
    ASSERT_TRUE(s.advance());
    EXPECT_EQ(s.exactHour, 6);
    EXPECT_EQ(s.exactMinute, 0);
    EXPECT_EQ(s.secondExactHour, 18);
    EXPECT_EQ(s.secondExactMinute, 0);
    ASSERT_TRUE(s.advance());
    // Entering goal defaults to 15 minutes. Below, `time(25)` blocks advancing while `pages(20)`
    // is accepted.
    EXPECT_EQ(s.goal, ReadingGoal::time(15));
    EXPECT_TRUE(s.hasGoal());
    s.goal = ReadingGoal::time(25);
    EXPECT_FALSE(s.advance());
    s.goal = ReadingGoal::pages(20);
    ASSERT_TRUE(s.advance());
    EXPECT_EQ(s.step, OnboardingStep::permissions);
    // Permissions moves to guide, and guide moves to done. At done, `advance()` fails.
    EXPECT_TRUE(s.advance());
    EXPECT_TRUE(s.advance());
    EXPECT_TRUE(s.isComplete());
    EXPECT_FALSE(s.advance());
    s.goBack();
    EXPECT_EQ(s.step, OnboardingStep::guide);
    // Going back and forth keeps the user's answers.
    s.goBack();
    // The three `goBack()` calls go done→guide→permissions→goal, and the chosen goal survives.
    s.goBack();
    EXPECT_EQ(s.step, OnboardingStep::goal);
    EXPECT_EQ(s.goal, ReadingGoal::pages(20));

    OnboardingState w;
    // `goBack()` on welcome stays on welcome.
    w.goBack();
    EXPECT_EQ(w.step, OnboardingStep::welcome);
    w.notificationsGranted = w.launchAtLoginEnabled = true;
    w.launchAtLoginNeedsApproval = true;
    EXPECT_FALSE(w.strictModeReady());
    // Notifications and launch-at-login alone are not enough; strict mode also needs accessibility
    // trust.
    w.accessibilityTrusted = true;
    EXPECT_TRUE(w.strictModeReady());
}

TEST(OnboardingState, DraftRoundTripAndFailures)
{
    OnboardingState s;
    s.step = OnboardingStep::goal;
    s.firstName = QStringLiteral("Ada");
    s.booksSkipped = true;
    s.exactHour = 8;
    s.exactMinute = 0;
    s.goal = ReadingGoal::time(15);
    s.notificationsGranted = s.accessibilityTrusted = true;
    s.bookCount = 4;
    // Round trip through compact JSON text, as a saved draft would be.
    const QByteArray json = QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact);
    auto back = OnboardingState::fromJson(QJsonDocument::fromJson(json).object());
    ASSERT_TRUE(back);
    // Permission flags and `bookCount` are not serialized, so the restored state has them false
    // and 0. An unset second hour is omitted.
    OnboardingState expected = s;
    expected.notificationsGranted = expected.accessibilityTrusted = false;
    expected.bookCount = 0;
    EXPECT_EQ(*back, expected);
    EXPECT_FALSE(s.toJson().contains(QStringLiteral("bookCount")));
    EXPECT_FALSE(s.toJson().contains(QStringLiteral("secondExactHour")));

    // Rejected drafts: step 7 out of range, missing frequency, missing firstName, missing
    // booksSkipped, step given as a string, unknown frequency, goal with an unknown kind, and null
    // step.
    for (const char* bad : {
             R"({"step":7,"firstName":"A","booksSkipped":false,"frequency":"daily"})",
             R"({"step":1,"firstName":"A","booksSkipped":false})",
             R"({"step":1,"booksSkipped":false,"frequency":"daily"})",
             R"({"step":1,"firstName":"A","frequency":"daily"})",
             R"({"step":"1","firstName":"A","booksSkipped":false,"frequency":"daily"})",
             R"({"step":1,"firstName":"A","booksSkipped":false,"frequency":"hourly"})",
             R"({"step":1,"firstName":"A","booksSkipped":false,"frequency":"daily","goal":{"kind":"x"}})",
             R"({"step":null,"firstName":"A","booksSkipped":false,"frequency":"daily"})",
         })
        EXPECT_FALSE(OnboardingState::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
}
