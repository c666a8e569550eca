/*
 * Holds the rules for moving through the onboarding steps and for turning a draft into JSON and
 * back. Steps are numbered 0 to 6, so next and previous work by adding or subtracting one from the
 * raw value. advance checks canAdvance for the current step, then calls applyDefaults, which fills
 * in the new step's answers only where they are still unset. toJson leaves out absent optionals,
 * and fromJson reads them back as absent, so a draft round-trips. System facts such as bookCount
 * are never written.
 */
#include "core/model/OnboardingState.h"

namespace OnboardingSteps {

const QList<OnboardingStep>& allCases()
{
    // The order must match the enum's raw values, because fromRawValue and next depend on that
    // numbering.
    static const QList<OnboardingStep> all { OnboardingStep::welcome, OnboardingStep::books,
        OnboardingStep::time, OnboardingStep::goal, OnboardingStep::permissions, OnboardingStep::guide,
        OnboardingStep::done };
    return all;
}

std::optional<OnboardingStep> fromRawValue(qint64 rawValue)
{
    // 6 is the raw value of done, so every value from 0 to 6 names a step.
    if (rawValue < 0 || rawValue > 6) return std::nullopt;
    return OnboardingStep(rawValue);
}

double progressFraction(OnboardingStep step)
{
    // Without this, done (raw 6) would give 7/6, which is more than 1.
    if (step == OnboardingStep::done) return 1.0;
    // welcome (0) gives 1/6, about 0.167, and guide (5) gives 6/6 = 1.0.
    return double(rawValue(step) + 1) / inputStepCount;
}

std::optional<OnboardingStep> next(OnboardingStep step)
{
    // Below done, rawValue + 1 is at most 6, so fromRawValue always succeeds.
    return step == OnboardingStep::done ? std::nullopt : fromRawValue(rawValue(step) + 1);
}

std::optional<OnboardingStep> previous(OnboardingStep step)
{
    return step == OnboardingStep::welcome ? std::nullopt : fromRawValue(rawValue(step) - 1);
}

} // namespace OnboardingSteps

namespace {
bool isTime(const std::optional<qint64>& hour, const std::optional<qint64>& minute)
{
    // Both must be present and in range: 23:59 passes, while 24:00 fails.
    return hour && minute && *hour >= 0 && *hour <= 23 && *minute >= 0 && *minute <= 59;
}
} // namespace

bool OnboardingState::hasExactTime() const
{
    if (!isTime(exactHour, exactMinute)) return false;
    // The second time counts only for twiceDaily, so any other frequency ignores it.
    return frequency != ReadingFrequency::twiceDaily || isTime(secondExactHour, secondExactMinute);
}

bool OnboardingState::canAdvance(OnboardingStep from) const
{
    switch (from) {
    case OnboardingStep::welcome:
        return !trimmedName().isEmpty();
    case OnboardingStep::books:
        // bookCount is read from the library rather than the draft, and skipping meets the
        // requirement too.
        return bookCount >= 1 || booksSkipped;
    case OnboardingStep::time:
        return hasExactTime();
    case OnboardingStep::goal:
        return hasGoal();
    case OnboardingStep::permissions:
    case OnboardingStep::guide:
        return true;
    case OnboardingStep::done:
        return false;
    }
    return false;
}

bool OnboardingState::advance()
{
    const auto following = OnboardingSteps::next(step);
    // Returns false at done or when the step's requirement is unmet, and leaves the state
    // unchanged.
    if (!following || !canAdvance(step)) return false;
    step = *following;
    // Runs after the step changes, so the defaults belong to the step just entered.
    applyDefaults();
    return true;
}

void OnboardingState::applyDefaults()
{
    if (step == OnboardingStep::time) {
        // Only unset values are filled, so going back and then forward keeps earlier edits. For
        // example, exactHour 7 with no minute becomes 7:00.
        if (!exactHour) exactHour = 8;
        if (!exactMinute) exactMinute = 0;
        if (frequency == ReadingFrequency::twiceDaily) {
            if (!secondExactHour) secondExactHour = 18;
            if (!secondExactMinute) secondExactMinute = 0;
        }
    } else if (step == OnboardingStep::goal) {
        if (!goal) goal = ReadingGoal::time(15);
    }
}

void OnboardingState::skipBooks()
{
    // Setting booksSkipped makes canAdvance(books) true, so the advance below always moves on.
    if (step != OnboardingStep::books) return;
    booksSkipped = true;
    advance();
}

void OnboardingState::goBack()
{
    // At welcome nothing changes; moving back applies no defaults and keeps every answer.
    if (auto before = OnboardingSteps::previous(step)) step = *before;
}

QJsonObject OnboardingState::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("step"), OnboardingSteps::rawValue(step));
    o.insert(QStringLiteral("firstName"), firstName);
    o.insert(QStringLiteral("booksSkipped"), booksSkipped);
    // Absent optionals are left out, and fromJson reads a missing key as absent.
    if (exactHour) o.insert(QStringLiteral("exactHour"), *exactHour);
    if (exactMinute) o.insert(QStringLiteral("exactMinute"), *exactMinute);
    o.insert(QStringLiteral("frequency"), ReadingFrequencies::toString(frequency));
    if (secondExactHour) o.insert(QStringLiteral("secondExactHour"), *secondExactHour);
    if (secondExactMinute) o.insert(QStringLiteral("secondExactMinute"), *secondExactMinute);
    if (goal) o.insert(QStringLiteral("goal"), goal->toJson());
    return o;
}

Decoded<OnboardingState> OnboardingState::fromJson(const QJsonObject& object)
{
    OnboardingState s;
    // step, firstName, booksSkipped and frequency are required, and the first error found is
    // returned.
    auto raw = Json::required(Json::optionalInteger(object, QStringLiteral("step")), QStringLiteral("step"));
    if (!raw) return std::unexpected(raw.error());
    auto step = OnboardingSteps::fromRawValue(*raw);
    if (!step) return std::unexpected(DecodeError { QStringLiteral("step"), QStringLiteral("unknown step") });
    s.step = *step;
    auto name = Json::required(
        Json::optionalString(object, QStringLiteral("firstName")), QStringLiteral("firstName"));
    if (!name) return std::unexpected(name.error());
    s.firstName = *name;
    auto skipped = Json::required(
        Json::optionalBool(object, QStringLiteral("booksSkipped")), QStringLiteral("booksSkipped"));
    if (!skipped) return std::unexpected(skipped.error());
    s.booksSkipped = *skipped;
    if (Json::isMissing(object, QStringLiteral("frequency")))
        return std::unexpected(DecodeError { QStringLiteral("frequency"), QStringLiteral("missing") });
    auto frequency
        = ReadingFrequencies::decode(object.value(QStringLiteral("frequency")), QStringLiteral("frequency"));
    if (!frequency) return std::unexpected(frequency.error());
    s.frequency = *frequency;
    // A missing key leaves the field absent, and a present non-integer value fails the decode. The
    // range is checked later by hasExactTime, not here.
    for (auto [key, field] : { std::pair { QStringLiteral("exactHour"), &s.exactHour },
             std::pair { QStringLiteral("exactMinute"), &s.exactMinute },
             std::pair { QStringLiteral("secondExactHour"), &s.secondExactHour },
             std::pair { QStringLiteral("secondExactMinute"), &s.secondExactMinute } }) {
        auto v = Json::optionalInteger(object, key);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    auto goal = Json::optionalObject(object, QStringLiteral("goal"));
    if (!goal) return std::unexpected(goal.error());
    // A missing goal stays absent, but a present one must decode.
    if (*goal) {
        auto g = ReadingGoal::fromJson(**goal);
        if (!g) return std::unexpected(g.error());
        s.goal = *g;
    }
    // The system facts keep their defaults because they are never stored.
    return s;
}
