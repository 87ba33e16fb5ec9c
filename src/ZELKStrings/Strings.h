#pragma once

#include "ZELKStrings/AppLanguage.h"

#include <QString>
#include <QtGlobal>

namespace zelk {

// Every user-visible text of one interface language. A plain value: copies are complete,
// independent tables, and nothing in a table changes after it is made. Each group is an
// aggregate made with designated initialisers, so a table that leaves out a field does not
// build.
//
// A text function takes one argument and returns the finished text; it captures nothing,
// so it may be called on any thread. An integer argument is written in decimal digits with
// a leading minus sign when negative and no grouping; a text argument is inserted unchanged.
struct Strings {
    using IntText = QString (*)(qint64 n);
    using StringText = QString (*)(const QString& s);

    struct Transport {
        QString record;
        QString stop;
    };

    struct Tabs {
        QString transcriptions;
        QString dictionary;
    };

    struct Transcriptions {
        QString searchPlaceholder;
        QString emptyTitle;
        QString emptyDetail;
        QString noMatchesTitle;
        QString noMatchesDetail;
        IntText recordingCount;
        QString deleteAll;
        IntText deleteAllConfirm;
        QString deleteAllButton;
        QString cancel;
        QString cannotBeUndone;
        QString copy;
        QString copied;
        QString deleteThis;
        QString corrected;
        QString savingOffTitle;
        QString savingOffDetail;
        QString savingOffFooter;
    };

    struct Dictionary {
        QString searchPlaceholder;
        QString emptyTitle;
        QString emptyDetail;
        QString noMatchesTitle;
        QString noMatchesDetail;
        QString add;
        IntText entryCount;
        QString revealFile;
        QString kindFix;
        QString kindTerm;
        QString kindCorrection;
        QString edit;
        QString turnOff;
        QString turnOn;
        QString delete_;
        QString newEntry;
        QString editEntry;
        QString whenYouHear;
        QString write;
        QString wordOrPhrase;
        QString cancel;
        QString save;
    };

    struct SettingsPanel {
        QString pushToTalk;
        QString pushToTalkNote;
        QString model;
        QString appleNote;
        QString nemotronNote;
        QString cleanup;
        QString cleanupToggle;
        QString cleanupNote;
        QString language;
        QString languageNote;
        QString appleUnavailable;
        StringText appleLanguageUnsupported; // a language's name, as languageName() gives it
        QString memory;
        QString memoryNote;
        QString unloadNever;
        IntText unloadMinutes; // minutes
        QString hud;
        QString hudTwoLines;
        QString hudNote;
        QString audio;
        QString duckOtherAudio;
        QString duckOtherAudioNote;
        QString privacy;
        QString saveTranscripts;
        StringText saveTranscriptsNote; // the data folder, with the home folder written as "~"
        QString microphone;
        QString microphoneNote;
        QString microphoneSystemDefault;
        StringText microphoneSystemDefaultNamed; // the system default input device's name
        StringText microphoneUnavailable; // the remembered name of the absent chosen device
        QString startup;
        QString launchAtLogin;
        QString startupNote;
        QString launchAtLoginNeedsApproval;
        QString openLoginItems;
        StringText launchAtLoginFailed; // the reason the login-item change failed
        // Under the key choice when the chosen key cannot be armed: why (each takes the key's
        // display name), then which key works instead (that key's display name).
        StringText keyNotOnKeyboard;
        StringText keyTakenByAnotherProgram;
        StringText keysNotWatchable;
        StringText otherKeyWorks;
        QString noKeyWorks;
        QString nemotronNoDownloadSource;
        QString nemotronStandInLibrary;
        // The key on a Wayland session whose desktop binds it as a global shortcut: what the
        // desktop bound (the trigger as the desktop describes it), that nothing is bound yet, or
        // that the desktop ended the shortcut; the buttons that ask the desktop to change or to
        // bind it, and where its settings are when it has no dialog for ZELK.
        StringText desktopKeyBound;
        QString desktopKeyUnbound;
        QString desktopKeyClosed;
        QString changeDesktopKey;
        QString bindDesktopKey;
        QString desktopKeySettings;
        // On a Wayland session whose desktop offers no global shortcuts.
        QString keyOnlyInX11Apps;
    };

    struct Menu {
        QString openWindow;
        QString settings;
        StringText holdToDictate; // the push-to-talk key's display name
        QString pushToTalkKey;
        // The push-to-talk shortcut as the desktop's shortcut settings list it (Wayland).
        QString pushToTalkShortcut;
        QString engine;
        QString cleanUpText;
        QString smartCleanup;
        QString sound;
        QString duckOtherAudio;
        QString launchAtLogin;
        QString revealDictionary;
        QString grantAccessibility;
        QString grantMicrophone;
        QString quit;
        QString checkForUpdates;
        QString downloadModel;
        QString modelInstalled;
        IntText downloadingModel; // progress in whole percent
        QString aboutApp;
        QString developerName;
        // What an item says when it cannot do its job on this desktop.
        StringText updatesFromPackageManager; // the package manager's command ("apt", "dnf", …)
        QString updatesFromSystem;
        QString dictionaryFileIsHere;
        QString copyPath;
        StringText accessibilityKeyUnavailable; // the push-to-talk key's display name
        QString accessibilityShortcutNotBound;
        QString accessibilityNoService;
        QString accessibilityStayedOff;
        QString nemotronNoDownloadSource;
        QString nemotronStandInLibrary;
    };

    struct HUD {
        QString listening;
        QString transcribing;
        QString microphoneMissing;
    };

    struct Errors {
        StringText localeUnsupported; // the rejected language's name
        QString appleUnavailable;
        StringText modelInstallFailed; // the failure's detail
        QString noAudioFormat;
        QString noMicrophone;
        QString notRunning;
        QString microphoneOff;
        QString microphoneNotAsked;
        QString modelNotDownloaded;
        IntText modelDownloading; // progress in whole percent
        QString dictationFailed;
    };

    struct ModelAvailability {
        QString deviceNotEligible;
        QString notEnabled;
        QString stillDownloading;
        QString unavailable;
    };

    struct Sidebar {
        QString library;
    };

    Transport transport;
    Tabs tabs;
    Transcriptions transcriptions;
    Dictionary dictionary;
    SettingsPanel settings;
    Menu menu;
    HUD hud;
    Errors errors;
    ModelAvailability modelAvailability;
    Sidebar sidebar;
    AppLanguage::Resolved language;

    // The two tables, made once on first use (thread-safe), never changed.
    static const Strings& english();
    static const Strings& russian();

    // A copy of the English table for `en`, of the Russian table for `ru`.
    static Strings table(AppLanguage::Resolved language);

    // The name of the language `code` (such as "de") written in this table's language,
    // from ICU's locale data; `code` itself, unchanged, when ICU has no name for it.
    // Thread-safe.
    QString languageName(const QString& code) const;
};

} // namespace zelk
