/*
 * Builds the settings form once and from then on only refreshes it. build() creates the sections
 * and controls and collects section widgets, notes and toggle labels in lists; sync() rewrites
 * texts, values and visibility from the settings, the login item and the desktop's global
 * shortcuts. A toggle or segmented picker stores the user's choice and then calls sync(), which
 * also runs on change signals of those three sources. The lists are matched to their texts by
 * position, so the order of creation in build() and the order of the texts in sync() must change
 * together.
 */
#include "SettingsWindow.h"

#include "Platform/Session/SessionKind.h"
#include "ZELK/Settings/LaunchAtLogin.h"
#include "ZELK/History/RunLog.h"
#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/DesignSystem.h"
#include "ZELK/UI/Settings/FormSection.h"
#include "ZELK/UI/Kit/GlassSegmentedPicker.h"
#include "ZELK/UI/Kit/Look.h"
#include "ZELK/UI/Settings/MicrophonePicker.h"
#include "ZELK/UI/Kit/SlimScrollBarStyle.h"
#include "ZELK/UI/Kit/ToggleSwitch.h"
#include "ZELK/UI/Kit/ViewSync.h"
#include "ZELK/UI/Kit/WarningLabel.h"
#include "ZELK/UI/Kit/WindowPlacement.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zelk {

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 620;

// Both the handler set up in build() and the display in sync() take their options from this
// function, so they agree on the keys and their order.
QList<PushToTalkKey> keyOptions()
{
    QList<PushToTalkKey> keys;
    for (const PushToTalkKey key : PushToTalkKey::allCases())
        keys << key;
    return keys;
}

QList<SpeechEngineChoice> engineOptions()
{
    QList<SpeechEngineChoice> engines;
    for (const SpeechEngineChoice engine : SpeechEngineChoice::allCases())
        engines << engine;
    return engines;
}

// allCases() yields plain enum cases here, so each is wrapped in an AppLanguage.
QList<AppLanguage> languageOptions()
{
    QList<AppLanguage> languages;
    for (const AppLanguage::Case language : AppLanguage::allCases())
        languages << AppLanguage(language);
    return languages;
}

// The engine segments carry fixed names, the same in every interface language.
QString engineTitle(SpeechEngineChoice engine)
{
    return engine == SpeechEngineChoice::apple ? QStringLiteral("PocketSphinx") : QStringLiteral("Nemotron");
}

// The data folder as the privacy note names it: the home folder written as "~", as a shell
// user reads it. Only reads the environment; creates nothing.
QString shownDataFolder()
{
    // Cleaning both paths removes doubled and trailing slashes, which would otherwise defeat the
    // prefix test below.
    const QString folder = QDir::cleanPath(RunLog::directoryPath());
    const QString home = QDir::cleanPath(QDir::homePath());
    // The slash added to the home folder keeps a sibling from matching: with home "/home/u", the
    // folder "/home/u/data" becomes "~/data", while "/home/u2/data" stays as it is. A home of "/"
    // is left out, so the path is then shown in full.
    if (home != QStringLiteral("/") && (folder == home || folder.startsWith(home + u'/')))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

// "Settings…" as a window title: the menu item's words without the ellipsis of an item that
// opens a window.
QString windowTitleFrom(QString menuItem)
{
    // Cuts the single ellipsis character only; a title without it, or one ending in three full
    // stops, is returned unchanged.
    if (menuItem.endsWith(QChar(0x2026)))
        menuItem.chop(1);
    return menuItem;
}

} // namespace

// Climbs the parent chain starting at the widget itself, so the window also counts as holding
// itself. A pop-up's parentWidget() leads on to the widget that owns it, which is what lets the
// climb cross from one window into another; a chain that ends without meeting this window gives
// false.
bool SettingsWindow::holds(const QWidget& widget) const
{
    // isAncestorOf() stops at the pop-up's own window.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        if (w == this)
            return true;
    }
    return false;
}

const QList<qint64>& SettingsWindow::unloadChoices()
{
    // Minutes, in the order of the segments; sync() titles 0 with the "never" text. The list is
    // static because callers get a reference to it.
    static const QList<qint64> choices{0, 5, 15, 30, 60};
    return choices;
}

SettingsWindow::SettingsWindow(Settings& settings, LaunchAtLogin& launch, std::function<bool()> reloadHotkey,
                               AudioHardware& hardware, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_launch(launch)
    , m_shortcuts(GlobalShortcuts::shared())
    , m_reloadHotkey(std::move(reloadHotkey))
{
    setFixedSize(kWidth, kHeight);
    // Must run before the connections, applyColours() and sync(), all of which rely on the widgets
    // created here.
    build(hardware);
    // A QShortcut made this way works for the whole window, so both keys close it whichever of its
    // controls has the focus.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    // The shortcut's key reaches an open pop-up of the window first (see eventFilter()).
    qApp->installEventFilter(this);

    // Any of these signals reruns the whole refresh instead of updating one control. The
    // microphone choice is not listed because MicrophonePicker listens for its own settings.
    syncOn(this, &settings, [this] { sync(); }, &Settings::pushToTalkKeyChanged, &Settings::engineChanged,
           &Settings::appleAvailabilityChanged, &Settings::nemotronAvailabilityChanged, &Settings::languageChanged, &Settings::modelUnloadMinutesChanged,
           &Settings::cleanupEnabledChanged, &Settings::hudTwoLinesChanged, &Settings::duckOtherAudioChanged,
           &Settings::saveTranscriptsChanged);
    syncOn(this, &launch, [this] { sync(); }, &LaunchAtLogin::statusChanged, &LaunchAtLogin::failureChanged);
    syncOn(this, &m_shortcuts, [this] { sync(); }, &GlobalShortcuts::stateChanged,
           &GlobalShortcuts::triggerDescriptionChanged);
    // Coming back from the desktop's settings shows a login item changed there.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // A hidden window skips the query; showEvent() makes it when the window opens again.
        if (state == Qt::ApplicationActive && isVisible())
            m_launch.refresh();
    });
    applyColours();
    sync();
}

SettingsWindow::~SettingsWindow() = default;

// Appends the section both to the form's layout and to the list from which sync() sets titles by
// index, so the order of calls decides which title a section gets. The form and its layout must
// exist already.
FormSection* SettingsWindow::addSection()
{
    auto* section = new FormSection(m_parts.form);
    m_parts.form->layout()->addWidget(section);
    m_parts.sections << section;
    return section;
}

// Returns the switch and hands its label back through `label`, which must not be null. The label
// is also appended to m_toggleLabels, where its position picks its text in sync(); callers
// therefore need not set a text themselves.
ToggleSwitch* SettingsWindow::addToggle(FormSection* section, QLabel** label)
{
    auto* toggle = new ToggleSwitch;
    *label = plainTextLabel();
    m_toggleLabels << *label;
    section->addRow(makeLabelledRow(toggle, *label));
    return toggle;
}

// Does not register the note anywhere: the caller appends it to m_notes if sync() is to fill it
// from the list of notes. The note kept in desktopKeySettings stays out of that list, since its
// text and visibility depend on the state of the desktop's binding.
QLabel* SettingsWindow::addNote(FormSection* section)
{
    QLabel* note = plainTextLabel();
    note->setFont(Look::caption());
    note->setWordWrap(true);
    section->addRow(note);
    return note;
}

// Runs once, from the constructor. It creates ten sections, five toggles and nine listed notes,
// and sync() holds a text list of the same length and order for each. The model section adds
// nothing to m_notes, as its note gives way to a warning at times. A new section, toggle or note
// needs its text inserted at the matching place.
void SettingsWindow::build(AudioHardware& hardware)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_parts.scroll = new QScrollArea(this);
    m_parts.scroll->setFrameShape(QFrame::NoFrame);
    // Makes the form follow the viewport's width, so long labels wrap instead of running out of
    // sight; there is no horizontal scroll bar to reach them with.
    m_parts.scroll->setWidgetResizable(true);
    m_parts.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control, and the page scrolls to each; the page is no stop.
    m_parts.scroll->setFocusPolicy(Qt::NoFocus);
    auto* slim = new SlimScrollBarStyle;
    // QWidget::setStyle() does not take ownership, so the scroll bar is made the parent and
    // deletes the style along with itself.
    slim->setParent(m_parts.scroll->verticalScrollBar());
    m_parts.scroll->verticalScrollBar()->setStyle(slim);
    // Makes Qt repaint the bar when the pointer enters or leaves it, so a style can draw the two
    // states differently.
    m_parts.scroll->verticalScrollBar()->setAttribute(Qt::WA_Hover);
    outer->addWidget(m_parts.scroll);

    m_parts.form = new QWidget;
    m_parts.form->setObjectName(QStringLiteral("settingsForm"));
    auto* form = new QVBoxLayout(m_parts.form);
    form->setContentsMargins(int(DS::Space::roomy) + int(DS::Space::tight), int(DS::Space::roomy),
                             int(DS::Space::roomy) + int(DS::Space::tight), int(DS::Space::roomy) + int(DS::Space::tight));
    form->setSpacing(int(DS::Space::roomy) + int(DS::Space::tight));
    // The form gets its layout before it is handed over, as QScrollArea requires; the scroll area
    // owns the form from here on.
    m_parts.scroll->setWidget(m_parts.form);
    QLabel* label = nullptr;

    // Startup: the switch, then approval or failure rows, then the note.
    FormSection* startup = addSection();
    m_parts.launchAtLogin = addToggle(startup, &label);
    // The refresh sets the switch from the status that resulted, so it goes back to off if the
    // request did not lead to the enabled status, even when no change signal arrives.
    connect(m_parts.launchAtLogin, &ToggleSwitch::clicked, this, [this](bool on) {
        m_launch.setEnabled(on);
        sync();
    });
    m_parts.approval = new WarningLabel;
    startup->addRow(m_parts.approval);
    // The wrapper with its trailing stretch keeps the button at its natural width instead of
    // filling the card. sync() hides the wrapper, not just the button.
    auto* buttonRow = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_parts.openLoginItems = new QPushButton(buttonRow);
    buttonLayout->addWidget(m_parts.openLoginItems);
    buttonLayout->addStretch();
    startup->addRow(buttonRow);
    connect(m_parts.openLoginItems, &QPushButton::clicked, this, [this] { m_launch.openSystemSettings(); });
    m_parts.launchFailure = plainTextLabel();
    m_parts.launchFailure->setFont(Look::caption());
    m_parts.launchFailure->setWordWrap(true);
    startup->addRow(m_parts.launchFailure);
    m_notes << addNote(startup);

    // Push to talk: storing the key does not re-arm the tap; the reload does, for every pick.
    FormSection* pushToTalk = addSection();
    m_parts.pushToTalk = new GlassSegmentedPicker;
    pushToTalk->addRow(m_parts.pushToTalk);
    onSegmentChosen(*m_parts.pushToTalk, this, keyOptions(), [this](PushToTalkKey key) {
        m_settings.setPushToTalkKey(key);
        // Dropped before the new attempt, so that an explanation for an earlier pick cannot
        // outlive a pick that works. Without a reload function nothing is tried and no warning
        // appears.
        m_unarmedKey.reset();
        if (m_reloadHotkey && !m_reloadHotkey())
            explainUnarmedKey(key);
        sync();
    });
    m_parts.keyOnlyInX11Apps = plainTextLabel();
    m_parts.keyOnlyInX11Apps->setWordWrap(true);
    pushToTalk->addRow(m_parts.keyOnlyInX11Apps);
    // On a Wayland session with global shortcuts: what the desktop bound, and a button that asks
    // it to change the binding or to make one.
    auto* desktopKeyRow = new QWidget;
    auto* desktopKeyLayout = new QHBoxLayout(desktopKeyRow);
    desktopKeyLayout->setContentsMargins(0, 0, 0, 0);
    desktopKeyLayout->setSpacing(int(DS::Space::base));
    m_parts.desktopKey = plainTextLabel();
    m_parts.desktopKey->setWordWrap(true);
    desktopKeyLayout->addWidget(m_parts.desktopKey, 1);
    m_parts.changeDesktopKey = new QPushButton(desktopKeyRow);
    m_parts.bindDesktopKey = new QPushButton(desktopKeyRow);
    for (QPushButton* button : {m_parts.changeDesktopKey, m_parts.bindDesktopKey}) {
        // Enter presses it as Space does, although the window is no dialog.
        button->setAutoDefault(true);
        desktopKeyLayout->addWidget(button, 0, Qt::AlignVCenter);
    }
    pushToTalk->addRow(desktopKeyRow);
    connect(m_parts.changeDesktopKey, &QPushButton::clicked, this, [this] { m_shortcuts.configure(); });
    connect(m_parts.bindDesktopKey, &QPushButton::clicked, this, [this] { m_shortcuts.bind(); });
    // A row of its own, outside desktopKeyRow, so hiding that row does not hide this note.
    m_parts.desktopKeySettings = addNote(pushToTalk);
    // Only the log would tell otherwise that the key chosen does nothing.
    m_parts.keyWarning = new WarningLabel;
    pushToTalk->addRow(m_parts.keyWarning);
    m_notes << addNote(pushToTalk);

    FormSection* hud = addSection();
    m_parts.hudTwoLines = addToggle(hud, &label);
    connect(m_parts.hudTwoLines, &ToggleSwitch::clicked, this, [this](bool on) {
        m_settings.setHudTwoLines(on);
        sync();
    });
    m_notes << addNote(hud);

    FormSection* microphone = addSection();
    // Needs no handler here: the picker stores the user's pick itself.
    m_parts.microphone = new MicrophonePicker(m_settings, hardware);
    microphone->addRow(m_parts.microphone);
    m_notes << addNote(microphone);

    FormSection* audio = addSection();
    m_parts.duckOtherAudio = addToggle(audio, &label);
    connect(m_parts.duckOtherAudio, &ToggleSwitch::clicked, this, [this](bool on) {
        m_settings.setDuckOtherAudio(on);
        sync();
    });
    m_notes << addNote(audio);

    // Model: the engine, and either its note or why the system engine cannot serve.
    FormSection* model = addSection();
    m_parts.engine = new GlassSegmentedPicker;
    model->addRow(m_parts.engine);
    onSegmentChosen(*m_parts.engine, this, engineOptions(), [this](SpeechEngineChoice engine) {
        m_settings.setEngine(engine);
        sync();
    });
    m_parts.modelNote = plainTextLabel();
    m_parts.modelNote->setFont(Look::caption());
    m_parts.modelNote->setWordWrap(true);
    model->addRow(m_parts.modelNote);
    m_parts.engineWarning = new WarningLabel;
    model->addRow(m_parts.engineWarning);
    // Separate from engineWarning because the two engines can be unavailable at the same time.
    m_parts.nemotronWarning = new WarningLabel;
    m_parts.nemotronWarning->setObjectName(QStringLiteral("nemotronWarning"));
    model->addRow(m_parts.nemotronWarning);

    FormSection* cleanup = addSection();
    m_parts.cleanup = addToggle(cleanup, &label);
    connect(m_parts.cleanup, &ToggleSwitch::clicked, this, [this](bool on) {
        m_settings.setCleanupEnabled(on);
        sync();
    });
    m_notes << addNote(cleanup);

    FormSection* privacy = addSection();
    m_parts.saveTranscripts = addToggle(privacy, &label);
    connect(m_parts.saveTranscripts, &ToggleSwitch::clicked, this, [this](bool on) {
        m_settings.setSaveTranscripts(on);
        sync();
    });
    m_notes << addNote(privacy);

    FormSection* memory = addSection();
    m_parts.memory = new GlassSegmentedPicker;
    memory->addRow(m_parts.memory);
    onSegmentChosen(*m_parts.memory, this, unloadChoices(), [this](qint64 minutes) {
        m_settings.setModelUnloadMinutes(minutes);
        sync();
    });
    m_notes << addNote(memory);

    FormSection* language = addSection();
    m_parts.language = new GlassSegmentedPicker;
    language->addRow(m_parts.language);
    onSegmentChosen(*m_parts.language, this, languageOptions(), [this](AppLanguage choice) {
        m_settings.setLanguage(choice);
        sync();
    });
    m_notes << addNote(language);

    // Takes up spare height at the end, so the sections keep their own heights when the form is
    // shorter than the viewport.
    form->addStretch();
}

// Rewrites the whole window from the current state, whatever the cause of the call. It can run any
// number of times and in any order with the signals, since it derives everything anew and keeps no
// record of what changed.
void SettingsWindow::sync()
{
    const Strings L = m_settings.strings();
    const auto& S = L.settings;
    setWindowTitle(windowTitleFrom(L.menu.settings));

    const QStringList titles{S.startup, S.pushToTalk, S.hud, S.microphone, S.audio,
                             S.model,   S.cleanup,    S.privacy, S.memory, S.language};
    // value() gives an empty string past the end of the list, so a missing text shows as a blank
    // title, while a misplaced one shifts every title after it. The toggle labels and notes below
    // work the same way.
    for (qsizetype i = 0; i < m_parts.sections.size(); ++i)
        m_parts.sections[i]->setTitle(titles.value(i));
    // A control alone in its section is named by the section's title.
    m_parts.pushToTalk->setAccessibleName(S.pushToTalk);
    m_parts.microphone->setAccessibleLabel(S.microphone);
    m_parts.engine->setAccessibleName(S.model);
    m_parts.memory->setAccessibleName(S.memory);
    m_parts.language->setAccessibleName(S.language);
    const QStringList toggleTitles{S.launchAtLogin, S.hudTwoLines, S.duckOtherAudio, S.cleanupToggle,
                                   S.saveTranscripts};
    for (qsizetype i = 0; i < m_toggleLabels.size(); ++i)
        m_toggleLabels[i]->setText(toggleTitles.value(i));
    // The model section has no entry here, so the text for cleanup follows directly on the one for
    // audio.
    const QStringList notes{S.startupNote,  S.pushToTalkNote,      S.hudNote,   S.microphoneNote, S.duckOtherAudioNote,
                            S.cleanupNote, S.saveTranscriptsNote(shownDataFolder()), S.memoryNote, S.languageNote};
    for (qsizetype i = 0; i < m_notes.size(); ++i)
        m_notes[i]->setText(notes.value(i));

    // Covers the toggles and segmented pickers whose values are set below and stays in force until
    // the function returns; a new control of these kinds belongs in this list.
    SyncBlock block(m_parts.launchAtLogin, m_parts.hudTwoLines, m_parts.duckOtherAudio, m_parts.cleanup,
                    m_parts.saveTranscripts, m_parts.pushToTalk, m_parts.engine, m_parts.memory, m_parts.language);

    // Only the enabled status reads as on; a pending approval hides a stored failure.
    m_parts.launchAtLogin->setChecked(m_launch.isEnabled());
    const bool approval = m_launch.needsApproval();
    m_parts.approval->setText(S.launchAtLoginNeedsApproval);
    m_parts.approval->setVisible(approval);
    m_parts.openLoginItems->setText(S.openLoginItems);
    // Hides the wrapper row. With only the button hidden, the empty row would still take room in
    // the card and draw a hairline.
    m_parts.openLoginItems->parentWidget()->setVisible(approval);
    const std::optional<QString>& failure = m_launch.failure();
    m_parts.launchFailure->setText(failure ? S.launchAtLoginFailed(*failure) : QString());
    m_parts.launchFailure->setVisible(!approval && failure.has_value());

    showSegments(*m_parts.pushToTalk, keyOptions(), [](PushToTalkKey key) { return key.displayName(); },
                 m_settings.pushToTalkKey());
    const bool wayland = currentSessionKind() == SessionKind::wayland;
    // Three outcomes follow: outside Wayland the key picker shows alone; on Wayland with global
    // shortcuts unavailable it shows with the note about X11 apps; on Wayland in any other state
    // the desktop's binding row replaces both.
    const bool desktopBindsKey = wayland && m_shortcuts.state() != GlobalShortcuts::State::unavailable;
    m_parts.pushToTalk->setVisible(!desktopBindsKey);
    m_parts.keyOnlyInX11Apps->setText(S.keyOnlyInX11Apps);
    m_parts.keyOnlyInX11Apps->setVisible(wayland && !desktopBindsKey);
    m_parts.desktopKey->parentWidget()->setVisible(desktopBindsKey);
    // syncDesktopKey() decides about the settings note, so without that call it has to be hidden
    // here.
    if (desktopBindsKey)
        syncDesktopKey(S);
    else
        m_parts.desktopKeySettings->setVisible(false);
    // Said only while that key is still the one chosen (another window may have changed it),
    // and while the X11 keys are on offer.
    const bool unarmed = !desktopBindsKey && m_unarmedKey && m_unarmedKey->key == m_settings.pushToTalkKey();
    if (unarmed) {
        const QString name = m_unarmedKey->key.displayName();
        QString why;
        // explainUnarmedKey() stores nothing when the refusal is none; that case is listed only to
        // complete the switch.
        switch (m_unarmedKey->why) {
        case EventTap::Refusal::noSuchKey: why = S.keyNotOnKeyboard(name); break;
        case EventTap::Refusal::keyTaken: why = S.keyTakenByAnotherProgram(name); break;
        case EventTap::Refusal::noSession:
        case EventTap::Refusal::none: why = S.keysNotWatchable(name); break;
        }
        const QString instead = m_unarmedKey->works ? S.otherKeyWorks(m_unarmedKey->works->displayName())
                                                    : S.noKeyWorks;
        m_parts.keyWarning->setText(why + u' ' + instead);
    }
    m_parts.keyWarning->setVisible(unarmed);
    m_parts.hudTwoLines->setChecked(m_settings.hudTwoLines());
    m_parts.duckOtherAudio->setChecked(m_settings.duckOtherAudio());

    const QList<SpeechEngineChoice> available = m_settings.availableEngines();
    // The test refers to the local list `available`, so it must not be kept beyond this call to
    // sync().
    showSegments(*m_parts.engine, engineOptions(), engineTitle, m_settings.engine(),
                 [&available](SpeechEngineChoice engine) { return available.contains(engine); });
    const AppleEngineAvailability& availability = m_settings.appleAvailability();
    // Each case fills only the label that is shown for it: the note when the engine is supported,
    // the warning otherwise. The visibility set below follows the same split, so a text left over
    // from an earlier state stays hidden.
    switch (availability.kind()) {
    case AppleEngineAvailability::supported:
        m_parts.modelNote->setText(m_settings.engine() == SpeechEngineChoice::apple ? S.appleNote : S.nemotronNote);
        break;
    case AppleEngineAvailability::noFramework:
        m_parts.engineWarning->setText(S.appleUnavailable);
        break;
    case AppleEngineAvailability::languageUnsupported:
        m_parts.engineWarning->setText(S.appleLanguageUnsupported(L.languageName(availability.languageCode())));
        break;
    }
    const bool supported = availability.kind() == AppleEngineAvailability::supported;
    m_parts.modelNote->setVisible(supported);
    m_parts.engineWarning->setVisible(!supported);
    const std::optional<QString> nemotronReason = unavailableReason(m_settings.nemotronAvailability(), L);
    m_parts.nemotronWarning->setText(nemotronReason.value_or(QString()));
    m_parts.nemotronWarning->setVisible(nemotronReason.has_value());

    m_parts.cleanup->setChecked(m_settings.cleanupEnabled());
    m_parts.saveTranscripts->setChecked(m_settings.saveTranscripts());

    showSegments(
        *m_parts.memory, unloadChoices(),
        [&S](qint64 minutes) { return minutes == 0 ? S.unloadNever : S.unloadMinutes(minutes); },
        m_settings.modelUnloadMinutes());
    showSegments(*m_parts.language, languageOptions(), [](AppLanguage choice) { return choice.displayName(); },
                 m_settings.language());
}

// Of the change button, the bind button and the settings note, exactly one is visible afterwards:
// a usable binding shows the change button if the desktop can configure it and the note if not,
// and anything else shows the bind button. A bound state with an empty description counts as
// unbound, so it gets the unbound text and the bind button. sync() calls this only while the
// desktop binds the key.
void SettingsWindow::syncDesktopKey(const Strings::SettingsPanel& S)
{
    const QString trigger = m_shortcuts.triggerDescription();
    // A binding the desktop cannot name is no binding the user could use.
    const bool bound = m_shortcuts.state() == GlobalShortcuts::State::bound && !trigger.isEmpty();
    if (bound)
        m_parts.desktopKey->setText(S.desktopKeyBound(trigger));
    else if (m_shortcuts.state() == GlobalShortcuts::State::closed)
        m_parts.desktopKey->setText(S.desktopKeyClosed);
    else
        m_parts.desktopKey->setText(S.desktopKeyUnbound);
    const bool canConfigure = m_shortcuts.canConfigure();
    m_parts.changeDesktopKey->setText(S.changeDesktopKey);
    m_parts.changeDesktopKey->setVisible(bound && canConfigure);
    m_parts.bindDesktopKey->setText(S.bindDesktopKey);
    m_parts.bindDesktopKey->setVisible(!bound);
    m_parts.desktopKeySettings->setText(S.desktopKeySettings);
    m_parts.desktopKeySettings->setVisible(bound && !canConfigure);
}

// Asks a temporary event tap why the key is refused and stores the answer for sync() to show. The
// caller has cleared m_unarmedKey before, so the early return leaves no warning.
void SettingsWindow::explainUnarmedKey(PushToTalkKey key)
{
    const std::unique_ptr<EventTap> tap = EventTap::make();
    const EventTap::Refusal why = tap->refusal(key.keyCode(), key.shouldConsumeEvent());
    // Armable after all (the hindrance went away meanwhile): nothing to explain.
    if (why == EventTap::Refusal::none)
        return;
    UnarmedKey unarmed{key, why, std::nullopt};
    // Takes the first other key, in the order of allCases(), that the tap would accept. If the
    // second key is refused and the third is not, the third is suggested; if all are refused,
    // `works` stays empty and sync() says that no key works.
    for (const PushToTalkKey other : PushToTalkKey::allCases()) {
        if (other != key && tap->refusal(other.keyCode(), other.shouldConsumeEvent()) == EventTap::Refusal::none) {
            unarmed.works = other;
            break;
        }
    }
    m_unarmedKey = unarmed;
}

// A colour set on a label no longer follows the window's palette, so this has to run again after
// each palette change. It sets palettes on child labels and not on the window, so it does not
// trigger itself through changeEvent().
void SettingsWindow::applyColours()
{
    const QPalette& colors = palette();
    QPalette dimmed = colors;
    dimmed.setColor(QPalette::WindowText, Look::label(Look::Label::secondary, colors));
    for (QLabel* note : std::as_const(m_notes))
        note->setPalette(dimmed);
    m_parts.modelNote->setPalette(dimmed);
    m_parts.desktopKeySettings->setPalette(dimmed);
    QPalette warning = colors;
    warning.setColor(QPalette::WindowText, Look::orangeText(colors));
    m_parts.launchFailure->setPalette(warning);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A pop-up of the window (the open microphone list) counts as part of it for the window's
    // shortcut, which would close the whole window on the Escape meant for the pop-up. Claimed
    // for the pop-up, the key closes it as anywhere else; the next Escape closes the window.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (QWidget* popup = QApplication::activePopupWidget(); popup && holds(*popup))
            event->accept();
    }
    // The claimed event is not swallowed: the base filter returns false, so it still travels on to
    // its receiver.
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    // Opened from another window of ours (the main window's button or its menu): over it. The
    // first opening from elsewhere (the tray) comes up on the screen that has the pointer.
    QWidget* opener = QApplication::activeWindow();
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and must not move the window.
    if (!event->spontaneous()) {
        if (opener && opener != this)
            WindowPlacement::place(*this, opener);
        else if (!m_placed)
            WindowPlacement::place(*this);
        // Set after placement over an opener as well, so a later opening without one leaves the
        // window where it last was.
        m_placed = true;
    }
    QWidget::showEvent(event);
    // The status may have changed while the window was hidden, when the activation handler does
    // not ask for it.
    m_launch.refresh();
}

void SettingsWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

} // namespace zelk
