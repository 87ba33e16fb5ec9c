/*
 * Matches the portal's Response signals to open requests by object path. open() registers a
 * request under the path predicted from its token, follow() adds further paths, and both claim an
 * answer already kept for the path. Responses, timeouts and the portal's departure all end in
 * settle(), which takes the request out before calling its handler. m_open owns the requests;
 * m_byPath refers to them by id, so a request's paths must leave it together with the request.
 */
#include "PortalRequests.h"

#include "PortalNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace zelk {

struct PortalRequests::Request {
    Handler handler;
    // The path built from our name and the token, then the one the call returned.
    QStringList paths;
    QTimer timer;
};

PortalRequests::PortalRequests(QDBusConnection bus, QString tokenPrefix, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_tokenPrefix(std::move(tokenPrefix))
{
    // QtDBus delivers signals to slots named as text only; an empty path takes every path.
    m_bus.connect(Portal::kService, QString(), Portal::kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
}

PortalRequests::~PortalRequests()
{
    m_bus.disconnect(Portal::kService, QString(), Portal::kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
}

PortalRequests::Opened PortalRequests::open(Handler handler, std::chrono::milliseconds timeout)
{
    // Ids start at 1, so the 0 of a default Opened names no request.
    const Id id = ++m_lastId;
    const QString token = m_tokenPrefix + QString::number(id);
    auto request = std::make_unique<Request>();
    request->handler = std::move(handler);
    if (timeout > std::chrono::milliseconds::zero()) {
        request->timer.setSingleShot(true);
        connect(&request->timer, &QTimer::timeout, this, [this, id] {
            Answer none;
            none.timedOut = true;
            settle(id, std::move(none));
        });
        request->timer.start(timeout);
    }
    // The entry must exist before follow(), which ignores an unknown id. If an answer is already
    // kept for the path, the handler runs here, before the caller has the id.
    m_open.emplace(id, std::move(request));
    follow(id, requestPath(token));
    return {id, token};
}

PortalRequests::Opened PortalRequests::open(const Promise<Answer>& answer, std::chrono::milliseconds timeout)
{
    return open([answer](const Answer& got) { answer.resolve(got); }, timeout);
}

void PortalRequests::follow(Id id, const QString& path)
{
    // A request answered before its call's reply is gone by now, and a reply often names the
    // predicted path again; neither adds anything.
    const auto found = m_open.find(id);
    if (found == m_open.end() || path.isEmpty() || found->second->paths.contains(path))
        return;
    found->second->paths << path;
    m_byPath.insert(path, id);
    // The path leaves m_kept and m_keptOrder together, because keep() counts and evicts by the
    // order list.
    if (m_kept.contains(path)) {
        m_keptOrder.erase(std::find(m_keptOrder.begin(), m_keptOrder.end(), path));
        settle(id, m_kept.take(path));
    }
}

void PortalRequests::settle(Id id, Answer answer)
{
    // An ended request is not found, so whichever of Response, timeout or caller comes second has
    // no effect.
    const auto found = m_open.find(id);
    if (found == m_open.end())
        return;
    // Out of the table before the handler runs: it may open the next request or drop them all.
    const std::unique_ptr<Request> request = std::move(found->second);
    m_open.erase(found);
    for (const QString& path : std::as_const(request->paths))
        m_byPath.remove(path);
    request->timer.stop();
    request->handler(answer);
}

void PortalRequests::forget(Id id)
{
    const auto found = m_open.find(id);
    if (found == m_open.end())
        return;
    for (const QString& path : std::as_const(found->second->paths))
        m_byPath.remove(path);
    m_open.erase(found);
}

void PortalRequests::abandonAll()
{
    m_kept.clear();
    m_keptOrder.clear();
    // Handlers may open or drop requests, so the ids are copied before any handler runs. Sorting
    // gives the order of opening, a request dropped meanwhile is skipped by settle(), and one
    // opened meanwhile stays open.
    std::vector<Id> ids;
    ids.reserve(m_open.size());
    for (const auto& [id, request] : m_open)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const Id id : ids) {
        Answer none;
        none.portalLeft = true;
        settle(id, std::move(none));
    }
}

void PortalRequests::dropAll()
{
    // Destroying a request destroys its timer too, so no timeout follows.
    m_open.clear();
    m_byPath.clear();
    m_kept.clear();
    m_keptOrder.clear();
}

QString PortalRequests::requestPath(const QString& token) const
{
    // With the bus name ":1.42" and the token "zelk7" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/zelk7".
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return Portal::kPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QString PortalRequests::returnedPath(const QDBusMessage& reply)
{
    // An error reply carries its message text as a string argument, which would otherwise pass for
    // a path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return Portal::sessionHandleOf(reply.arguments().constFirst());
}

void PortalRequests::onResponse(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    Answer answer;
    answer.code = arguments.at(0).toUInt();
    // The results arrive still marshalled as a QDBusArgument, which qdbus_cast unpacks into the
    // map.
    answer.results = qdbus_cast<QVariantMap>(arguments.at(1));
    const QString path = message.path();
    const auto id = m_byPath.constFind(path);
    if (id != m_byPath.constEnd()) {
        settle(*id, std::move(answer));
        return;
    }
    // The answer of a request whose reply has not come yet, or of another client's: the
    // former is claimed within a round trip, so a few kept are plenty.
    keep(path, std::move(answer));
}

void PortalRequests::keep(const QString& path, Answer answer)
{
    // A repeated path replaces its answer but keeps its place in the order, so each path is listed
    // once. With 16 kept, a new path pushes out the oldest.
    if (!m_kept.contains(path)) {
        if (m_keptOrder.size() >= kKeptAnswers) {
            m_kept.remove(m_keptOrder.front());
            m_keptOrder.pop_front();
        }
        m_keptOrder.push_back(path);
    }
    m_kept.insert(path, std::move(answer));
}

} // namespace zelk
