#pragma once
// The fixed catalogue of neural voices and the identifier that tells one from a system voice.
#include <QList>
#include <QString>
#include <optional>

struct NaturalVoice {
    static inline const QString prefix = QStringLiteral("natural:");

    QString kokoroName; // passed to the neural synthesiser
    QString name; // shown to the user
    QString accent; // "American" or "British"

    // The prefix followed by the synthesiser's name; stored as the chosen voice.
    QString identifier() const { return prefix + kokoroName; }
    QString id() const { return identifier(); }

    static const QList<NaturalVoice>& all();
    static const NaturalVoice& defaultVoice() { return all().front(); }
    // The catalogue voice an identifier names; none for a system voice or an unknown name.
    static std::optional<NaturalVoice> voice(const std::optional<QString>& identifier);

    bool operator==(const NaturalVoice&) const = default;
};
