#pragma once

#include <QString>

#include <stdexcept>

namespace zelk {

// A failure of the speech engine (loading its model, decoding, installing a model), with a
// text for the user.
class SpeechFrameworkError : public std::runtime_error {
public:
    explicit SpeechFrameworkError(const QString& localizedDescription)
        : std::runtime_error(localizedDescription.toStdString())
        , m_localizedDescription(localizedDescription)
    {
    }

    const QString& localizedDescription() const noexcept { return m_localizedDescription; }

private:
    QString m_localizedDescription;
};

} // namespace zelk
