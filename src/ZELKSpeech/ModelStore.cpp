#include "ModelStore.h"

#include "ModelFetch.h"
#include "ModelStoreConfig.h"
#include "TranscribeError.h"


#include <QFileInfo>
#include <QStandardPaths>

#include <memory>
#include <mutex>

namespace zelk {

namespace {

const QString kModelsFolder = QStringLiteral("models");
const QString kPartialSuffix = QStringLiteral(".partial");

// The fetch a cancelled task must stop, for as long as the task waits on it. A cancel handler
// may be running while the promise settles, so it reaches the fetch only through this.
struct CancelTarget {
    std::mutex mutex;
    ModelFetch* fetch = nullptr;

    void cancel()
    {
        std::lock_guard lock(mutex);
        if (fetch)
            fetch->cancel();
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        fetch = nullptr;
    }
};

} // namespace

const QString ModelStore::fileName = QStringLiteral("nemotron-3.5-asr-streaming-0.6b-Q8_0.gguf");

QString ModelStore::expectedSHA256()
{
    return QStringLiteral(ZELK_MODEL_SHA256);
}

std::optional<QUrl> ModelStore::hubURL()
{
    const QString hub = QStringLiteral(ZELK_MODEL_HUB_URL);
    if (hub.isEmpty())
        return std::nullopt;
    return QUrl(hub + QStringLiteral("/resolve/main/") + fileName);
}

std::optional<QUrl> ModelStore::downloadURL()
{
    const QString host = QStringLiteral(ZELK_MODEL_MIRROR_HOST);
    if (host.isEmpty())
        return std::nullopt;
    return QUrl(QStringLiteral("https://") + host + QStringLiteral("/zelk/") + fileName);
}

QList<QUrl> ModelStore::sources()
{
    QList<QUrl> list;
    if (auto hub = hubURL())
        list.append(*hub);
    if (auto mirror = downloadURL())
        list.append(*mirror);
    return list;
}

const ModelStore& ModelStore::shared()
{
    static const ModelStore store(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                  + QStringLiteral("/ZELK"));
    return store;
}

ModelStore::ModelStore(QString baseDirectory, Expected expected, std::chrono::milliseconds inactivityTimeout)
    : m_baseDirectory(std::move(baseDirectory))
    , m_expected(std::move(expected))
    , m_inactivityTimeout(inactivityTimeout)
{
}

QUrl ModelStore::modelURL() const
{
    return QUrl::fromLocalFile(modelPath());
}

QString ModelStore::modelPath() const
{
    return m_baseDirectory + QLatin1Char('/') + kModelsFolder + QLatin1Char('/') + fileName;
}

QString ModelStore::partialPath() const
{
    return modelPath() + kPartialSuffix;
}

bool ModelStore::isInstalled() const
{
    // QFileInfo follows a symbolic link to what it points at.
    const QFileInfo info(modelPath());
    return info.exists() && info.isFile() && info.size() == m_expected.bytes;
}

Task<void> ModelStore::download(QUrl from, std::function<void(double)> progress) const
{
    auto fetch = std::make_unique<ModelFetch>(ModelFetch::Plan{
        std::move(from),
        m_baseDirectory + QLatin1Char('/') + kModelsFolder,
        partialPath(),
        modelPath(),
        m_expected,
        m_inactivityTimeout,
        std::move(progress),
    });
    const Promise<void> outcome = fetch->outcome();

    auto target = std::make_shared<CancelTarget>();
    target->fetch = fetch.get();
    outcome.onCancel([target] { target->cancel(); });
    fetch->start();

    std::exception_ptr failure;
    try {
        co_await outcome.value();
    } catch (...) {
        failure = std::current_exception();
    }
    target->clear();
    // Once settled, or cancelled, the thread is at its end: this wait is only for it to return.
    fetch.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void ModelStore::checkDigest(const QString& digest, const QString& expected)
{
    // A build that names no digest can verify nothing, so it installs nothing.
    if (expected.isEmpty() || digest != expected) {
        throw TranscribeError(-1, QStringLiteral("model checksum mismatch - got ") + digest
                                      + QStringLiteral(", expected ") + expected);
    }
}

} // namespace zelk
