/*
 * Hands out the process's login item: an installed override when there is one, else an autostart
 * entry built at the first need.
 */
#include "LoginItem.h"

#include "AutostartLoginItem.h"

#include <QCoreApplication>

#include <atomic>

namespace zelk {

namespace {

std::atomic<LoginItem*> g_installed{nullptr};

} // namespace

LoginItem& LoginItem::mainApp()
{
    if (LoginItem* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    static AutostartLoginItem item(AutostartLoginItem::standardDirectory(), QCoreApplication::applicationFilePath());
    return item;
}

// The item is not owned here; null brings the built-in one back.
void LoginItem::setMainApp(LoginItem* item)
{
    g_installed.store(item, std::memory_order_release);
}

} // namespace zelk
