/*
 * Turns one dictation record into a JSON object and back. encoded() writes the bytes by hand,
 * which fixes the key order and the escaping, while decoded() parses with Qt and then checks each
 * field it uses. Both give nothing instead of a partial result when a value cannot be represented
 * or a field is malformed. The date and id helpers accept what encoded() writes and some further
 * forms, such as numeric time offsets and lower-case ids.
 */
#include "DictationRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cctype>
#include <cmath>

namespace zelk {

namespace {

void appendUnicodeEscape(QByteArray& out, char16_t unit)
{
    static const char kHex[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(kHex[(unit >> shift) & 0xF]);
}

// JSON string escaping of UTF-8 bytes as the history file is written: the quote, the
// backslash and "/" escaped, control characters escaped, everything else (non-ASCII included)
// as UTF-8.
void appendEscapedUtf8(QByteArray& out, const QByteArray& utf8)
{
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below. Working byte by byte is sound because each byte of a
        // multi-byte UTF-8 sequence is 0x80 or higher and so cannot look like a quote or a
        // backslash.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (byte < 0x20)
                appendUnicodeEscape(out, byte);
            else
                out.append(c);
        }
    }
}

// A JSON string as the history file writes it. A surrogate without its pair (which a record
// edited by hand can hold, written as an escape) has no UTF-8 form: it is written as an
// escape again, so that the text reads back as it was.
void appendString(QByteArray& out, const QString& text)
{
    out.append('"');
    // `start` marks the first unit not yet written. For "a", a lone 0xd800 and "b", the loop
    // writes "a" and the escape and sets `start` to 2; the call after the loop writes "b".
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A proper pair is stepped over whole and stays in the pending stretch, to be written as
        // ordinary UTF-8.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!c.isSurrogate())
            continue;
        appendEscapedUtf8(out, QStringView(text).sliced(start, i - start).toUtf8());
        appendUnicodeEscape(out, c.unicode());
        start = i + 1;
    }
    appendEscapedUtf8(out, QStringView(text).sliced(start).toUtf8());
    out.append('"');
}

// The key goes out without escaping, so it has to be a plain literal with no quote, backslash or
// control character.
void appendKey(QByteArray& out, const char* key)
{
    out.append('"').append(key).append("\":");
}

bool appendNumber(QByteArray& out, double value)
{
    // JSON has no form for infinity or NaN; encoded() gives up the whole record on false.
    if (!std::isfinite(value))
        return false;
    // The shortest form that reads back as the same double.
    out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    return true;
}

std::optional<QByteArray> internetDateTime(const QDateTime& date)
{
    if (!date.isValid())
        return std::nullopt;
    // Conversion comes before the year check because it can change the year: 9999-12-31 23:30 at
    // one hour behind UTC falls in the year 10000 and is refused.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    if (day.year() < 0 || day.year() > 9999)
        return std::nullopt;
    // Fractions of a second are dropped, so a date read back can be up to a second earlier than
    // the one encoded.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second())
        .toLatin1();
}

// RFC 3339 date-time: whole seconds or a fraction, "Z" or a numeric offset.
std::optional<QDateTime> parseDateTime(const QString& text)
{
    // Groups 1 to 6 hold the date and time fields, 7 the fraction, 8 the "Z", and 9 to 11 the
    // sign, hours and minutes of an offset. The code below reads them by these numbers.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QString fraction = m.captured(7);
    // Padding before the cut gives milliseconds for a fraction of any accepted length: "5" becomes
    // "500", and "1234" is cut to 123.
    const int millis = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), millis);
    // The pattern checks only the digit counts; impossible values such as month 13 or second 60
    // are refused here.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (m.captured(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "-05:30" gives -(5 * 60 + 30) * 60 = -19800 seconds, so 10:00 with that offset is 15:30
        // UTC.
        offsetSeconds = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime date = QDateTime(day, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
    // An offset can carry the first or the last day of the four-digit years into a year the
    // written form has no room for; such a record could not be written back.
    if (!date.isValid() || date.date().year() < 1 || date.date().year() > 9999)
        return std::nullopt;
    return date;
}

// UUID text as 8-4-4-4-12 hexadecimal digits of either case; no braces.
std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison refuses both a missing hyphen at its place and a stray one elsewhere.
        if (hyphenPlace != (c == QLatin1Char('-')))
            return std::nullopt;
        if (!hyphenPlace && !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return std::nullopt;
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString() answers text it cannot read with the null id, so a null result is accepted only
    // when the text itself spells that id.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

} // namespace

DictationRun::DictationRun(QUuid id_, QDateTime date_, QString engine_, double audioSeconds_, double processSeconds_,
                           QString text_, std::optional<QList<AppliedCorrection>> corrections_)
    : id(id_)
    , date(std::move(date_))
    , engine(std::move(engine_))
    , audioSeconds(audioSeconds_)
    , processSeconds(processSeconds_)
    , text(std::move(text_))
    , corrections(std::move(corrections_))
{
}

// For a run without an id yet: draws a random one and hands the rest to the constructor above.
DictationRun::DictationRun(QDateTime date_, QString engine_, double audioSeconds_, double processSeconds_,
                           QString text_, std::optional<QList<AppliedCorrection>> corrections_)
    : DictationRun(QUuid::createUuid(), std::move(date_), std::move(engine_), audioSeconds_, processSeconds_,
                   std::move(text_), std::move(corrections_))
{
}

std::optional<QByteArray> DictationRun::encoded() const
{
    const std::optional<QByteArray> dateText = internetDateTime(date);
    if (!dateText)
        return std::nullopt;
    QByteArray out;
    // Only an estimate to save reallocations; the array grows when escapes or corrections need
    // more.
    out.reserve(160 + text.size() * 2);
    out.append('{');
    appendKey(out, "id");
    // Written in upper case; parseUuid() takes either case, so the id survives the round trip.
    out.append('"').append(id.toString(QUuid::WithoutBraces).toUpper().toLatin1()).append('"');
    out.append(',');
    appendKey(out, "date");
    out.append('"').append(*dateText).append('"');
    out.append(',');
    appendKey(out, "engine");
    appendString(out, engine);
    out.append(',');
    appendKey(out, "audioSeconds");
    if (!appendNumber(out, audioSeconds))
        return std::nullopt;
    out.append(',');
    appendKey(out, "processSeconds");
    if (!appendNumber(out, processSeconds))
        return std::nullopt;
    out.append(',');
    appendKey(out, "text");
    // Line breaks inside the text are escaped, so the finished record contains no raw line break.
    appendString(out, text);
    // A missing list and an empty one stay distinct: without a list the key is left out, while an
    // empty list is written as [] and read back as an empty list.
    if (corrections) {
        out.append(',');
        appendKey(out, "corrections");
        out.append('[');
        bool first = true;
        for (const AppliedCorrection& correction : *corrections) {
            if (!first)
                out.append(',');
            first = false;
            out.append('{');
            appendKey(out, "from");
            appendString(out, correction.from);
            out.append(',');
            appendKey(out, "to");
            appendString(out, correction.to);
            out.append(',');
            appendKey(out, "count");
            out.append(QByteArray::number(correction.count));
            out.append('}');
        }
        out.append(']');
    }
    out.append('}');
    return out;
}

std::optional<DictationRun> DictationRun::decoded(const QByteArray& json)
{
    // Qt's parser would take invalid UTF-8 and substitute; the record is refused instead.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder converts only when its result is turned into a QString, so this otherwise idle
    // variable makes the check happen before hasError() is asked. In stateless mode a sequence cut
    // off at the end of the input also counts as an error.
    const QString checked = utf8(json);
    Q_UNUSED(checked)
    if (utf8.hasError())
        return std::nullopt;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    // Kept when the id is missing or null, so such a record gets a different id on each reading.
    // An id that is present but malformed, or not a string, refuses the record.
    QUuid runId = QUuid::createUuid();
    const QJsonValue id = object.value(QLatin1String("id"));
    if (id.isString()) {
        const std::optional<QUuid> parsed = parseUuid(id.toString());
        if (!parsed)
            return std::nullopt;
        runId = *parsed;
    } else if (!id.isUndefined() && !id.isNull()) {
        return std::nullopt;
    }

    const QJsonValue date = object.value(QLatin1String("date"));
    if (!date.isString())
        return std::nullopt;
    const std::optional<QDateTime> parsedDate = parseDateTime(date.toString());
    if (!parsedDate)
        return std::nullopt;

    const QJsonValue engine = object.value(QLatin1String("engine"));
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue audioSeconds = object.value(QLatin1String("audioSeconds"));
    const QJsonValue processSeconds = object.value(QLatin1String("processSeconds"));
    // isDouble() is true for any JSON number, so whole seconds written as 3 are accepted as well
    // as 3.0.
    if (!engine.isString() || !text.isString() || !audioSeconds.isDouble() || !processSeconds.isDouble())
        return std::nullopt;

    std::optional<QList<AppliedCorrection>> runCorrections;
    const QJsonValue corrections = object.value(QLatin1String("corrections"));
    // An explicit null counts as a missing list; any other value that is not an array refuses the
    // record.
    if (!corrections.isUndefined() && !corrections.isNull()) {
        if (!corrections.isArray())
            return std::nullopt;
        QList<AppliedCorrection> list;
        for (const QJsonValue& item : corrections.toArray()) {
            std::optional<AppliedCorrection> correction =
                item.isObject() ? AppliedCorrection::fromJson(item.toObject()) : std::nullopt;
            // One malformed correction refuses the whole record, so a list is not silently
            // shortened.
            if (!correction)
                return std::nullopt;
            list.append(std::move(*correction));
        }
        runCorrections = std::move(list);
    }
    return DictationRun(runId, *parsedDate, engine.toString(), audioSeconds.toDouble(), processSeconds.toDouble(),
                        text.toString(), std::move(runCorrections));
}

} // namespace zelk
