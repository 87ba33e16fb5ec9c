#pragma once

#include "ZELKDictionary/AppliedCorrection.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelk {

// One finished dictation as the history keeps it.
struct DictationRun {
    // Every field is required; corrections may be absent.
    DictationRun(QUuid id, QDateTime date, QString engine, double audioSeconds, double processSeconds, QString text,
                 std::optional<QList<AppliedCorrection>> corrections);
    // The same with a new random id.
    DictationRun(QDateTime date, QString engine, double audioSeconds, double processSeconds, QString text,
                 std::optional<QList<AppliedCorrection>> corrections);

    QUuid id;
    // When recording ended.
    QDateTime date;
    // Display name of the engine that produced the text.
    QString engine;
    // From the start of the dictation to the end of recording, engine start-up included.
    double audioSeconds = 0;
    // From the end of recording until the run was recorded.
    double processSeconds = 0;
    // The final text, as handed to the injector.
    QString text;
    // The dictionary corrections applied to `text`; absent when none applied.
    std::optional<QList<AppliedCorrection>> corrections;

    friend bool operator==(const DictationRun&, const DictationRun&) = default;

    // The run as one compact JSON object without a line end: keys "id", "date", "engine",
    // "audioSeconds", "processSeconds", "text" and, when present, "corrections", in that order;
    // "/" escaped, text outside ASCII as UTF-8, the id in upper case, the date in UTC with whole
    // seconds. Nothing when the run cannot be written as JSON (a duration that is not finite,
    // an invalid date).
    std::optional<QByteArray> encoded() const;

    // Reads one JSON object written by encoded() or by an earlier version of the application.
    // A missing or null "id" gives a new random id; "date", "engine", "audioSeconds",
    // "processSeconds" and "text" are required; "corrections" is optional, and each of its
    // objects needs "from", "to" and "count". Nothing when the bytes are not valid UTF-8, not
    // a JSON object, or miss or mistype a required key.
    static std::optional<DictationRun> decoded(const QByteArray& json);
};

} // namespace zelk
