/*
 * Assembles the main window and keeps it in step with the chosen section, the dictation state and
 * the language. A choice in the sidebar arrives at setSection(), which stores the section, has
 * showSection() replace the view and then lets sync() refresh the texts. sync() is also registered
 * for state and language changes; it rewrites titles, rows and button faces from the current
 * values, so it can run repeatedly. The order of allSections() ties window and sidebar together:
 * the rows are filled from it, and an index from the sidebar is turned back into a section through
 * it.
 */
#include "MainWindow.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Library/DictationControl.h"
#include "ZELK/UI/Library/DictionaryPanel.h"
#include "ZELK/UI/Library/DownloadBanner.h"
#include "ZELK/UI/Kit/Icons.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Kit/MaterialBar.h"
#include "ZELK/UI/Library/ModelDownloadStatus.h"
#include "ZELK/UI/Library/SectionSidebar.h"
#include "ZELK/UI/Library/TranscriptionList.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelk {

namespace {

constexpr int kMinimumWidth = 820;
constexpr int kMinimumHeight = 560;
constexpr int kSidebarMinimum = 180;
constexpr int kSidebarIdeal = 200;
constexpr int kSidebarMaximum = 260;
constexpr int kToolbarIcon = 16;
// The section's title in the toolbar, against the body text.
constexpr qreal kTitleScale = 1.25;

// Gives text and symbol one colour: the text through the palette's ButtonText role, the symbol by
// passing the colour to Icons::icon(). Starting from the button's own palette leaves its other
// roles as they are.
void tint(QToolButton* button, const QColor& color, const QString& symbol)
{
    QPalette colors = button->palette();
    colors.setColor(QPalette::ButtonText, color);
    button->setPalette(colors);
    button->setIcon(Icons::icon(symbol, color));
}

QToolButton* toolbarButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kToolbarIcon, kToolbarIcon));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QList<MainWindow::Section> MainWindow::allSections()
{
    return {Section::transcriptions, Section::dictionary};
}

QString MainWindow::rawValue(Section section)
{
    // With no default case a compiler can warn when a new section is not handled; the return after
    // the switch serves only values outside the enum.
    switch (section) {
    case Section::transcriptions:
        return QStringLiteral("transcriptions");
    case Section::dictionary:
        return QStringLiteral("dictionary");
    }
    return {};
}

std::optional<MainWindow::Section> MainWindow::sectionFromRawValue(QStringView raw)
{
    // Goes through rawValue(), so the two directions cannot drift apart. A section missing from
    // allSections() would not be found here. The comparison is case-sensitive: "Dictionary" gives
    // nullopt.
    for (const Section section : allSections()) {
        if (raw == rawValue(section))
            return section;
    }
    return std::nullopt;
}

QString MainWindow::title(Section section, const Strings& strings)
{
    switch (section) {
    case Section::transcriptions:
        return strings.tabs.transcriptions;
    case Section::dictionary:
        return strings.tabs.dictionary;
    }
    return {};
}

QString MainWindow::symbol(Section section)
{
    switch (section) {
    case Section::transcriptions:
        return QStringLiteral("waveform");
    case Section::dictionary:
        return QStringLiteral("character.book.closed");
    }
    return {};
}

MainWindow::MainWindow(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    m_sidebar = new SectionSidebar;
    m_sidebar->setMinimumWidth(kSidebarMinimum);
    m_sidebar->setMaximumWidth(kSidebarMaximum);
    // An index outside the list falls back to transcriptions: 1 gives dictionary, 2 or -1 gives
    // transcriptions.
    connect(m_sidebar, &SectionSidebar::selectionChanged, this,
            [this](int index) { setSection(allSections().value(index, Section::transcriptions)); });

    m_detail = new QWidget;
    auto* toolbar = new MaterialBar(MaterialBar::Edge::bottom, m_detail);
    m_title = plainTextLabel(toolbar);
    QFont titleFont = Look::semibold(Look::body());
    // QFontInfo reports the pixel size in use even when the font was set in points, where
    // QFont::pixelSize() would be -1. The result is cut to whole pixels: 13 * 1.25 = 16.25 becomes
    // 16.
    titleFont.setPixelSize(int(QFontInfo(titleFont).pixelSize() * kTitleScale));
    m_title->setFont(titleFont);
    m_record = toolbarButton(toolbar);
    m_record->setObjectName(QStringLiteral("record"));
    connect(m_record, &QToolButton::clicked, this, [this] { toggleRecording(); });
    m_settingsButton = toolbarButton(toolbar);
    m_settingsButton->setObjectName(QStringLiteral("settings"));
    tint(m_settingsButton, Look::label(Look::Label::primary, palette()), QStringLiteral("gearshape"));
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (m_services.openSettings)
            m_services.openSettings();
    });
    auto* toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(int(DS::Space::base) + int(DS::Space::tight), int(DS::Space::snug),
                                   int(DS::Space::base), int(DS::Space::snug));
    toolbarRow->setSpacing(int(DS::Space::tight));
    // The stretch gives the title all spare width, which keeps both buttons at the right edge.
    toolbarRow->addWidget(m_title, 1);
    toolbarRow->addWidget(m_record);
    toolbarRow->addWidget(m_settingsButton);

    m_banner = new DownloadBanner(m_services.download, m_services.settings, m_detail);

    auto* detailColumn = new QVBoxLayout(m_detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    detailColumn->addWidget(toolbar);
    detailColumn->addWidget(m_banner);

    auto* split = new QSplitter(Qt::Horizontal, this);
    // Without this a drag of the handle could collapse the sidebar to nothing in spite of its
    // minimum width.
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    // The sidebar and the detail were created without a parent; the splitter takes ownership of
    // them here.
    split->addWidget(m_sidebar);
    split->addWidget(m_detail);
    // When the window is resized the detail takes the change and the sidebar keeps its width. The
    // starting sizes are 200 and 820 - 200 = 620.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarIdeal, kMinimumWidth - kSidebarIdeal});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    syncOn(this, &m_services.controller, [this] { sync(); }, &DictationControl::stateChanged);
    syncOn(this, &m_services.settings, [this] { sync(); }, &Settings::languageChanged);
    // showSection() comes first so that the view exists when sync() gives it its accessible name.
    showSection();
    sync();
}

MainWindow::~MainWindow() = default;

void MainWindow::setSection(Section section)
{
    if (section == m_section)
        return;
    // Stored before the two calls because both read m_section to decide what to show.
    m_section = section;
    showSection();
    sync();
}

void MainWindow::showSection()
{
    // The view of the other section goes with its state (search, scroll position, sheets).
    delete m_view;
    Settings& settings = m_services.settings;
    // The dictionary callback is called only on the other branch, so showing transcriptions never
    // asks for the store.
    if (m_section == Section::transcriptions)
        m_view = new TranscriptionList(settings);
    else
        m_view = new DictionaryPanel(settings, m_services.dictionary(), m_services.revealFile);
    // The constructor installed a QVBoxLayout on m_detail, which the cast relies on; the stretch
    // argument needs the box layout's own addWidget(). Adding the view also makes m_detail its
    // parent and owner.
    static_cast<QVBoxLayout*>(m_detail->layout())->addWidget(m_view, 1);
    m_view->setFocus();
}

void MainWindow::toggleRecording()
{
    // The state at the moment of the press decides, whatever the button showed.
    if (m_services.controller.state().isActive())
        m_services.controller.stopButtonRecording();
    else
        m_services.controller.startButtonRecording();
}

void MainWindow::sync()
{
    const Strings L = m_services.settings.strings();
    QList<SectionSidebar::Row> rows;
    // Row i must stand for allSections()[i], since the sidebar reports a choice only by its index.
    for (const Section section : allSections())
        rows << SectionSidebar::Row{symbol(section), title(section, L)};
    m_sidebar->setHeader(L.sidebar.library);
    // Rows go in before select(), which ignores an index that has no row yet.
    m_sidebar->setRows(rows);
    // select() does not emit selectionChanged, so this does not lead back into setSection().
    m_sidebar->select(int(allSections().indexOf(m_section)));
    m_title->setText(title(m_section, L));
    // The regions, named for assistive technology: the sidebar by its header, the toolbar
    // and the section's view by the section they show.
    m_title->parentWidget()->setAccessibleName(title(m_section, L));
    // m_view is a QPointer, null until the first showSection(), so sync() can also run before
    // there is a view.
    if (m_view)
        m_view->setAccessibleName(title(m_section, L));

    const bool active = m_services.controller.state().isActive();
    SyncBlock block(m_record, m_settingsButton);
    m_record->setText(active ? L.transport.stop : L.transport.record);
    tint(m_record, DS::Color::record, active ? QStringLiteral("stop.fill") : QStringLiteral("record.circle"));
    m_settingsButton->setText(L.menu.settings);
}

} // namespace zelk
