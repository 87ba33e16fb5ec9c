#pragma once

#include "Platform/Sound/SystemSound.h"

#include <QStringList>

namespace zelk::test {

// Records the names of the sounds played; knows "Tink" and "Pop".
class FakeSystemSound final : public SystemSound {
public:
    QStringList played;

    bool play(const QString& name) override
    {
        played << name;
        return name == QLatin1String("Tink") || name == QLatin1String("Pop");
    }
};

} // namespace zelk::test
