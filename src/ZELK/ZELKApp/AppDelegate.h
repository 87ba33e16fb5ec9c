#pragma once

#include "Runtime/TaskHandle.h"
#include "ZELK/ZELKApp/WindowPresence.h"

#include <QList>
#include <QObject>
#include <QStringList>

class QWidget;

namespace zelk {

class AppServices;

// Starts the application, keeps the capsule in step with the dictation, answers the "zelk"
// links and shuts the dictation down at quit. One per process, made before any window.
// Main actor.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // `services` must outlive the delegate.
    explicit AppDelegate(AppServices& services, QObject* parent = nullptr);
    // Cancels the tasks the delegate started.
    ~AppDelegate() override;

    // The start-up sequence: accessory presentation, window-close and activation watches,
    // the first launch's login item (before anything can create the data folder), silenced
    // output given back, the hidden capsule, the key armed (or the Accessibility retry
    // started), the engine prepared in the background, the state observed, the ready lines.
    void applicationDidFinishLaunching();

    // Handles "zelk://clear" (after the user confirms); every other argument is ignored.
    void openURLs(const QStringList& arguments);

    // Stops the key tap and cancels a dictation in progress; the task ends once silenced
    // output is given back.
    TaskHandle<void> applicationWillTerminate();

    // Call on every change of the dictation state: the capsule follows the latest state in
    // one queued step, however many changes came before it ran.
    void stateDidChange();

    // Whether the Accessibility retry is still polling.
    bool isRetryingActivation() const;

    // The presence of each top-level window; `closing` is the window about to close (or null).
    static QList<WindowPresence> windowPresences(const QWidget* closing);

    // Whether `argument` is exactly the link that clears the history: the scheme "zelk" and
    // the host "clear", compared as written.
    static bool isClearHistoryLink(const QString& argument);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observeMainWindowClosing();
    void observeLaunchItemChanges();
    void retryActivation();
    void revertToAccessoryIfNoWindowsRemain(const QWidget* closing);

    AppServices& m_services;
    bool m_hudUpdateQueued = false;
    TaskHandle<void> m_hudUpdate;
    TaskHandle<void> m_retry;
    TaskHandle<void> m_launchTask;
};

} // namespace zelk
