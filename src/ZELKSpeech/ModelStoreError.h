#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zelk {

// A failure of the network or of the file system while the model store fetches or installs
// the model file. Its description is the text callers log and show. Immutable; may cross
// threads freely.
class ModelStoreError : public std::exception {
public:
    explicit ModelStoreError(QString description)
        : m_description(std::move(description))
        , m_descriptionUtf8(m_description.toUtf8())
    {
    }

    const QString& errorDescription() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_descriptionUtf8.constData(); }

private:
    QString m_description;
    QByteArray m_descriptionUtf8;
};

} // namespace zelk
