#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace zelk {

class DictationControl;
class DictionaryStore;
class DownloadBanner;
class ModelDownloadStatus;
class SectionSidebar;
class Settings;
struct Strings;

// The content of the main window: a sidebar that chooses the section, and the detail with a
// toolbar (the section's title, the Record/Stop button and the settings button), the model
// download banner and the section's view. Switching the section destroys the view shown and
// builds the other anew, so its search and scroll position start afresh. The window reads the
// dictation state and the download, calls the controller and opens the settings; it writes no
// preference and keeps nothing between launches. Follows the interface language; main thread.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    enum class Section { transcriptions, dictionary };

    // Sections in sidebar order.
    static QList<Section> allSections();
    static QString rawValue(Section section);
    // Exactly the two raw values; nothing for any other text.
    static std::optional<Section> sectionFromRawValue(QStringView raw);
    static QString title(Section section, const Strings& strings);
    static QString symbol(Section section);

    // What the window works with; every reference outlives the window.
    struct Services {
        DictationControl& controller;
        ModelDownloadStatus& download;
        Settings& settings;
        // The dictionary store, asked for only when the dictionary section is first shown.
        std::function<DictionaryStore&()> dictionary;
        // Opens the one settings window, or raises it when it is open.
        std::function<void()> openSettings;
        // Shows a file selected in the file manager.
        std::function<void(const QString& path)> revealFile;
    };

    explicit MainWindow(Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    Section section() const noexcept { return m_section; }
    // What the sidebar does on a click: shows `section`, building its view anew when it is
    // another one.
    void setSection(Section section);
    // The section's view shown now.
    QWidget* sectionView() const { return m_view; }

    SectionSidebar& sidebar() const { return *m_sidebar; }
    DownloadBanner& banner() const { return *m_banner; }
    QToolButton* recordButton() const { return m_record; }
    QToolButton* settingsButton() const { return m_settingsButton; }

private:
    void sync();
    void showSection();
    void toggleRecording();

    Services m_services;
    Section m_section = Section::transcriptions;
    SectionSidebar* m_sidebar;
    QLabel* m_title;
    QToolButton* m_record;
    QToolButton* m_settingsButton;
    DownloadBanner* m_banner;
    QWidget* m_detail;
    QPointer<QWidget> m_view;
};

} // namespace zelk
