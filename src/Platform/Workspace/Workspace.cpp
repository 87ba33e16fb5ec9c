/*
 * Hands out the process's workspace: the one installed through an atomic pointer and never deleted
 * here, or else a LinuxWorkspace built when first needed and then kept.
 */
#include "Workspace.h"

#include "LinuxWorkspace.h"

#include <QDBusConnection>

#include <atomic>

namespace zelk {

namespace {

std::atomic<Workspace*> g_installed{nullptr};

} // namespace

Workspace& Workspace::shared()
{
    if (Workspace* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static LinuxWorkspace workspace(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    return workspace;
}

void Workspace::setShared(Workspace* workspace)
{
    g_installed.store(workspace, std::memory_order_release);
}

} // namespace zelk
