#pragma once

#include "Runtime/Promise.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class QDBusMessage;

namespace zelk {

// One client's requests to the desktop portal and their answers. A call that answers through
// a Request gets a handle_token from here; its answer is the Request's Response signal, which
// may come before the call's reply, on the path the portal builds from our bus name and the
// token or on another one the reply names. So every Response of the portal is heard, through
// one subscription made at construction (before the first call), and an answer on a path not
// yet claimed is kept (a bounded few) until a request follows that path.
//
// Each request gets its answer once: the Response, a refusal settled by the client, the end
// of its timeout, or the portal leaving the bus (abandonAll). Main thread only.
class PortalRequests final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        // 0 granted, 1 cancelled by the user, 2 refused or never answered.
        uint code = 2;
        QVariantMap results;
        // The request's timeout ran out first.
        bool timedOut = false;
        // The portal left the bus first.
        bool portalLeft = false;
    };
    using Handler = std::function<void(const Answer&)>;
    using Id = quint64;

    struct Opened {
        Id id = 0;
        // For the call's handle_token option.
        QString token;
    };

    // Every token handed out starts with `tokenPrefix`.
    PortalRequests(QDBusConnection bus, QString tokenPrefix, QObject* parent = nullptr);
    ~PortalRequests() override;

    // A request about to be called. `handler` gets its answer, once; with a `timeout` above
    // zero, an answer with timedOut once that has run out.
    Opened open(Handler handler, std::chrono::milliseconds timeout = {});
    // The same, resolving `answer`.
    Opened open(const Promise<Answer>& answer, std::chrono::milliseconds timeout = {});
    // The path the call's reply named: its answer counts too, one that came already at once.
    void follow(Id id, const QString& path);
    // Ends the request with `answer` now (the call failed, say).
    void settle(Id id, Answer answer);
    // Ends the request without an answer.
    void forget(Id id);
    bool isOpen(Id id) const { return m_open.find(id) != m_open.end(); }
    bool idle() const { return m_open.empty(); }
    // Every open request gets its answer now, marked portalLeft; kept answers are dropped.
    void abandonAll();
    // Every open request and kept answer is dropped, no handler called.
    void dropAll();

    // The path the portal builds for `token` from our bus name.
    QString requestPath(const QString& token) const;
    // The request path a call's reply named; empty for an error or none.
    static QString returnedPath(const QDBusMessage& reply);

    // Answers kept for paths no request has claimed yet.
    static constexpr std::size_t kKeptAnswers = 16;

private slots:
    void onResponse(const QDBusMessage& message);

private:
    struct Request;

    void keep(const QString& path, Answer answer);

    QDBusConnection m_bus;
    QString m_tokenPrefix;
    Id m_lastId = 0;
    std::unordered_map<Id, std::unique_ptr<Request>> m_open;
    QHash<QString, Id> m_byPath;
    // Unclaimed answers by path, and their paths oldest first: the oldest goes when full.
    QHash<QString, Answer> m_kept;
    std::deque<QString> m_keptOrder;
};

} // namespace zelk
