#pragma once
// The fixed catalogue of neural voices and the identifier that tells one from a system voice.
#include <QList>
#include <QString>

#include <optional>

struct NaturalVoice {
    QString kokoroName; // the voice's name in the neural synthesiser
    QString name; // shown to the user
    QString accent; // "American" or "British"

    static inline const QString prefix = QStringLiteral("natural:");

    QString identifier() const { return prefix + kokoroName; }
    QString id() const { return identifier(); }

    static const QList<NaturalVoice>& all();
    static const NaturalVoice& defaultVoice();
    // The catalogue voice an identifier names: the prefix followed by a kokoroName.
    static std::optional<NaturalVoice> voice(const std::optional<QString>& identifier);

    bool operator==(const NaturalVoice&) const = default;
};
