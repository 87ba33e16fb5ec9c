#pragma once

#include "ScriptedModel.h"
#include "TestFiles.h"

#include "ZELKSpeech/ModelStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

namespace zelk::test {

// A scripted test model as the model store's file: a store in a temporary data folder that
// expects exactly this model's size and digest, and the bytes to install or to serve.
class InstalledModel {
public:
    explicit InstalledModel(const ScriptedModel& model = defaultModel())
        : bytes(QByteArray::fromStdString(model.writer().bytes()))
        , store(m_dir.path(), {bytes.size(), sha256Hex(bytes)})
    {
    }

    // The model a dictation recognises "hello world" with.
    static ScriptedModel defaultModel()
    {
        ScriptedModel model;
        model.steps = {{320, "", "hello"}, {640, "hello ", "world"}};
        return model;
    }

    static QString sha256Hex(const QByteArray& data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    void install() const
    {
        QDir().mkpath(store.baseDirectory() + QStringLiteral("/models"));
        writeFile(store.modelPath(), bytes);
    }

private:
    QTemporaryDir m_dir;

public:
    const QByteArray bytes;
    const ModelStore store;
};

} // namespace zelk::test
