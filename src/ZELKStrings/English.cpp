/*
 * Builds the English interface table: one constant Strings object whose groups hold fixed texts
 * and small functions that work a count, percentage, path or name into a sentence. The object is
 * created on the first call to Strings::english(), and later calls return the same one.
 * CurrentStrings starts from a copy of it, and that copy works on its own because the functions
 * capture nothing. The language field at the end marks the table as English, so code holding only
 * a table can tell which language it has. The Russian table fills the same fields, so a new field
 * needs a text in both.
 */
#include "ZELKStrings/Strings.h"

namespace zelk {

// Hands out the one shared table by reference, so a call copies no texts. A function-local static
// is initialised once even when several threads make the first call together, so no lock is needed
// here, and the const object can't be changed afterwards. Switching the table in use is the job of
// CurrentStrings, which keeps its own copy behind a mutex.
const Strings& Strings::english()
{
    // The designators have to follow the order in which the fields are declared, inside the nested
    // groups too, or the code doesn't compile. A field left out is not an error in itself: it
    // takes its default, which for a QString is an empty text. Some texts quote labels of other
    // groups as plain literals: emptyDetail names the Record button, savingOffDetail names
    // Settings → Privacy, modelNotDownloaded names the menu's download item. Renaming a label
    // therefore means searching the table for its quotations.
    static const Strings table{
        .transport = {
            .record = QStringLiteral("Record"),
            .stop = QStringLiteral("Stop"),
        },
        .tabs = {
            .transcriptions = QStringLiteral("Transcriptions"),
            .dictionary = QStringLiteral("Dictionary"),
        },
        .transcriptions = {
            .searchPlaceholder = QStringLiteral("Search transcriptions"),
            .emptyTitle = QStringLiteral("No recordings"),
            .emptyDetail = QStringLiteral("Press Record to start."),
            .noMatchesTitle = QStringLiteral("No matches"),
            .noMatchesDetail = QStringLiteral("Try a different search."),
            .recordingCount = [](qint64 n) {
                // Only 1 takes the singular: 0 gives "0 recordings", 1 gives "1 recording", 2
                // gives "2 recordings". The parentheses are needed because + binds tighter than ==
                // and ?:, so without them the joined text, not n, would be compared with 1.
                // QString::number writes plain digits without grouping, so 1234 stays "1234".
                return QString::number(n)
                    + (n == 1 ? QStringLiteral(" recording") : QStringLiteral(" recordings"));
            },
            .deleteAll = QStringLiteral("Delete all"),
            .deleteAllConfirm = [](qint64 n) {
                // The question mark sits in both plural branches, so noun and mark are picked
                // together: 3 gives "Delete all 3 recordings?". Zero isn't special here and would
                // give "Delete all 0 recordings?", so a caller that shouldn't ask about an empty
                // list has to check that first.
                return QStringLiteral("Delete all ") + QString::number(n)
                    + (n == 1 ? QStringLiteral(" recording?") : QStringLiteral(" recordings?"));
            },
            .deleteAllButton = QStringLiteral("Delete All"),
            .cancel = QStringLiteral("Cancel"),
            .cannotBeUndone = QStringLiteral("This can't be undone."),
            .copy = QStringLiteral("Copy"),
            .copied = QStringLiteral("Copied"),
            .deleteThis = QStringLiteral("Delete this transcription"),
            .corrected = QStringLiteral("Corrected"),
            .savingOffTitle = QStringLiteral("Saving is off"),
            .savingOffDetail = QStringLiteral(
                "Nothing you dictate is written down. Turn saving back on in Settings → Privacy."),
            .savingOffFooter = QStringLiteral("Saving is off - nothing new is added."),
        },
        .dictionary = {
            .searchPlaceholder = QStringLiteral("Search dictionary"),
            .emptyTitle = QStringLiteral("Dictionary empty"),
            .emptyDetail = QStringLiteral("Add words it keeps getting wrong."),
            .noMatchesTitle = QStringLiteral("No matches"),
            .noMatchesDetail = QStringLiteral("Try a different search."),
            .add = QStringLiteral("Add"),
            .entryCount = [](qint64 n) {
                // The whole noun is switched because the plural changes its ending: 1 gives "1
                // entry", 12 gives "12 entries". Each branch starts with a space, which is what
                // separates the number from the noun.
                return QString::number(n)
                    + (n == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
            },
            .revealFile = QStringLiteral("Reveal dictionary.txt"),
            .kindFix = QStringLiteral("Fix"),
            .kindTerm = QStringLiteral("Term"),
            .kindCorrection = QStringLiteral("Correction"),
            .edit = QStringLiteral("Edit"),
            .turnOff = QStringLiteral("Off"),
            .turnOn = QStringLiteral("On"),
            .delete_ = QStringLiteral("Delete"),
            .newEntry = QStringLiteral("New entry"),
            .editEntry = QStringLiteral("Edit entry"),
            .whenYouHear = QStringLiteral("When you hear"),
            .write = QStringLiteral("Write"),
            .wordOrPhrase = QStringLiteral("Word or phrase"),
            .cancel = QStringLiteral("Cancel"),
            .save = QStringLiteral("Save"),
        },
        .settings = {
            .pushToTalk = QStringLiteral("Push to talk"),
            .pushToTalkNote = QStringLiteral(
                "Hold this key anywhere to dictate. The window's Record button works regardless "
                "of what's focused."),
            .model = QStringLiteral("Model"),
            .appleNote = QStringLiteral(
                "PocketSphinx, on this computer. Streams while you speak; US English only."),
            .nemotronNote = QStringLiteral("Nemotron 3.5 on ggml. Streams while you speak; 716 MB model."),
            .cleanup = QStringLiteral("Cleanup"),
            .cleanupToggle = QStringLiteral("Clean up transcripts"),
            .cleanupNote = QStringLiteral(
                "Strips fillers, fixes spacing and punctuation. The dictionary's corrections run "
                "either way."),
            .language = QStringLiteral("Language"),
            .languageNote = QStringLiteral(
                "Auto follows the system language. Dialogs that the desktop itself shows always "
                "follow the system language."),
            .appleUnavailable = QStringLiteral(
                "Not available: PocketSphinx with its US English model (package "
                "pocketsphinx-en-us) is not installed."),
            .appleLanguageUnsupported = [](const QString& s) {
                // The argument lands in mid-sentence as the object of "handle", so it should be a
                // bare language name: "French" gives "PocketSphinx doesn't handle French: no model
                // for it is installed. Nemotron does." The last sentence leans on the first for
                // its verb, so the two have to be reworded together.
                return QStringLiteral("PocketSphinx doesn't handle ") + s
                    + QStringLiteral(": no model for it is installed. Nemotron does.");
            },
            .memory = QStringLiteral("Memory"),
            .memoryNote = QStringLiteral(
                "The model uses over a gigabyte of memory while loaded. After this long without "
                "dictating it is released; the next dictation reloads it, which takes about a "
                "second."),
            .unloadNever = QStringLiteral("Never"),
            .unloadMinutes = [](qint64 n) { return QString::number(n) + QStringLiteral(" min"); },
            .hud = QStringLiteral("Dictation HUD"),
            .hudTwoLines = QStringLiteral("Show two lines"),
            .hudNote = QStringLiteral(
                "Two lines show more of what you said and keep the capsule a constant height. "
                "One line is more compact."),
            .audio = QStringLiteral("Audio"),
            .duckOtherAudio = QStringLiteral("Duck other audio while dictating"),
            .duckOtherAudioNote = QStringLiteral(
                "Music out of the speakers reaches the microphone, and the engine transcribes it "
                "along with your speech. While the key is held the system volume drops to "
                "silence and comes back the moment you let go. If nothing is playing, ZELK "
                "leaves the volume alone. Not needed in headphones."),
            .privacy = QStringLiteral("Privacy"),
            .saveTranscripts = QStringLiteral("Save transcriptions"),
            .saveTranscriptsNote = [](const QString& s) {
                // The argument is a folder path and goes between the brackets exactly as passed.
                // Joining with + parses no placeholders, so a percent sign in a folder name comes
                // through unchanged. The closing bracket opens the second literal; dropping it
                // while editing that text would leave the bracket before the path unclosed.
                return QStringLiteral("Transcriptions are kept on this computer only, in your data folder (")
                    + s
                    + QStringLiteral(
                        "), and are never sent anywhere. Off means nothing is written down at all - "
                        "no file, no list. What is already saved stays until you delete it under "
                        "Transcriptions.");
            },
            .microphone = QStringLiteral("Microphone"),
            .microphoneNote = QStringLiteral(
                "The choice is remembered by the device itself rather than by its name, so "
                "renaming one - or owning two of the same - confuses nothing. If the chosen "
                "microphone isn't connected, dictation goes through the system's and the capsule "
                "says so; plug it back in and it takes over again."),
            .microphoneSystemDefault = QStringLiteral("System default"),
            .microphoneSystemDefaultNamed = [](const QString& s) {
                // Repeats the wording of microphoneSystemDefault and adds the device name: "USB
                // Mic" gives "System default - USB Mic". The shared words are two separate
                // literals, so a change to one has to be made in the other. An empty name would
                // leave a dangling dash; the plain text is the one to use then.
                return QStringLiteral("System default - ") + s;
            },
            .microphoneUnavailable = [](const QString& s) {
                // The name comes first and the state follows, so "USB Mic" gives "USB Mic - not
                // connected". The result is for display: it no longer equals the device's name and
                // can't be used to look the device up.
                return s + QStringLiteral(" - not connected");
            },
            .startup = QStringLiteral("Startup"),
            .launchAtLogin = QStringLiteral("Launch at login"),
            .startupNote = QStringLiteral(
                "ZELK starts along with your desktop when you log in. This switch mirrors ZELK's "
                "entry among the desktop's autostart applications: remove it there and it turns "
                "off here too."),
            .launchAtLoginNeedsApproval = QStringLiteral(
                "macOS is holding the login item until you approve it. Allow ZELK under Login "
                "Items."),
            .openLoginItems = QStringLiteral("Open Login Items"),
            .launchAtLoginFailed = [](const QString& s) {
                // The reason follows the colon as it is, and no full stop is added, so the message
                // ends with whatever punctuation the reason has. An empty reason would leave the
                // text ending in a colon and a space.
                return QStringLiteral("Couldn't turn on launch at login: ") + s;
            },
            .keyNotOnKeyboard = [](const QString& s) {
                // First of three refusals that open with the same words and differ in the cause
                // after the colon; this one is for a key that the keyboard doesn't send. The key
                // name starts the sentence and isn't capitalised here, so it should arrive in the
                // form it is to be shown in: "F9" gives "F9 can't be used here: …".
                return s + QStringLiteral(" can't be used here: no key on this keyboard sends it to the desktop.");
            },
            .keyTakenByAnotherProgram = [](const QString& s) {
                // Here the key exists but another program holds it, so the same key could work
                // once that program lets it go. The text gives the cause only and names no other
                // key; otherKeyWorks does that.
                return s + QStringLiteral(" can't be used here: another program has already taken this key.");
            },
            .keysNotWatchable = [](const QString& s) {
                // The cause here is the session, not the key: without X11 the answer would be the
                // same for another key watched in this way. The adjacent literals join into one
                // text at compile time, so the space before the line break in the source has to
                // stay or "needs" and "an" run together.
                return s + QStringLiteral(" can't be used here: this session doesn't let ZELK watch keys (it needs "
                                          "an X11 session).");
            },
            .otherKeyWorks = [](const QString& s) {
                // Worded to follow one of the refusals above: "instead" refers to the key just
                // refused, so the sentence makes little sense alone. The argument is the key that
                // does work, not the refused one. When there is none, noKeyWorks takes its place.
                return s + QStringLiteral(" works: choose it instead.");
            },
            .noKeyWorks = QStringLiteral("No other push-to-talk key works here either."),
            .nemotronNoDownloadSource = QStringLiteral(
                "Nemotron isn't available: this build names no place to download its model from."),
            .nemotronStandInLibrary = QStringLiteral(
                "Nemotron isn't available: this build's transcription library is a stand-in that can't run the "
                "Nemotron model."),
            .desktopKeyBound = [](const QString& s) {
                // The argument is the shortcut as text and ends the line without a full stop:
                // "Ctrl+F9" gives "Your desktop's shortcut: Ctrl+F9". An empty one would leave
                // nothing after the colon; desktopKeyUnbound is the text for that state.
                return QStringLiteral("Your desktop's shortcut: ") + s;
            },
            .desktopKeyUnbound = QStringLiteral("Your desktop has no shortcut bound for ZELK yet."),
            .desktopKeyClosed = QStringLiteral(
                "Your desktop ended ZELK's shortcut: the key does nothing for now."),
            .changeDesktopKey = QStringLiteral("Change Shortcut…"),
            .bindDesktopKey = QStringLiteral("Set Up Shortcut…"),
            .desktopKeySettings = QStringLiteral(
                "To change it, open your desktop's keyboard shortcut settings, where ZELK has its entry."),
            .keyOnlyInX11Apps = QStringLiteral(
                "This desktop offers no global shortcuts: the push-to-talk key works only while an X11 "
                "application has the focus."),
        },
        .menu = {
            .openWindow = QStringLiteral("Open ZELK"),
            .settings = QStringLiteral("Settings…"),
            .holdToDictate = [](const QString& s) {
                // The key name sits between two literals that carry the spaces around it, so it
                // should come without its own: "F9" gives "Hold F9 to dictate".
                return QStringLiteral("Hold ") + s + QStringLiteral(" to dictate");
            },
            .pushToTalkKey = QStringLiteral("Push-to-talk key"),
            .pushToTalkShortcut = QStringLiteral("Dictate while held"),
            .engine = QStringLiteral("Engine"),
            .cleanUpText = QStringLiteral("Clean up text"),
            .smartCleanup = QStringLiteral("Smart cleanup (on-device AI)"),
            .sound = QStringLiteral("Sound"),
            .duckOtherAudio = QStringLiteral("Duck other audio"),
            .launchAtLogin = QStringLiteral("Launch at login"),
            .revealDictionary = QStringLiteral("Reveal Dictionary File"),
            .grantAccessibility = QStringLiteral("Grant Accessibility…"),
            .grantMicrophone = QStringLiteral("Grant Microphone…"),
            .quit = QStringLiteral("Quit ZELK"),
            .checkForUpdates = QStringLiteral("Check for Updates…"),
            .downloadModel = QStringLiteral("Download Nemotron model… (716 MB)"),
            .modelInstalled = QStringLiteral("Nemotron model installed ✓"),
            .downloadingModel = [](qint64 n) {
                // The number is taken as a whole percentage and neither scaled nor limited: 42
                // gives "Downloading model… 42%", while a byte count would be printed as it is
                // with a percent sign. The caller has to turn its progress into 0 to 100 first.
                return QStringLiteral("Downloading model… ") + QString::number(n)
                    + QStringLiteral("%");
            },
            .aboutApp = QStringLiteral("About ZELK"),
            .developerName = QStringLiteral("ZELK contributors"),
            .updatesFromPackageManager = [](const QString& s) {
                // The argument completes the last sentence, and the full stop is added here, so it
                // should have none of its own: "apt" gives "Update your system with apt." When the
                // package manager's name isn't known, updatesFromSystem says the same without that
                // sentence.
                return QStringLiteral("ZELK is updated by your system's package manager, together with your other "
                                      "software. Update your system with ")
                    + s + QStringLiteral(".");
            },
            .updatesFromSystem = QStringLiteral(
                "ZELK is updated by your system's package manager, together with your other software."),
            .dictionaryFileIsHere = QStringLiteral("No file manager can show the dictionary file. It is here:"),
            .copyPath = QStringLiteral("Copy Path"),
            .accessibilityKeyUnavailable = [](const QString& s) {
                // Unlike the three refusals in the settings group, this text lists the possible
                // causes together, so it fits a caller that knows only that the key failed. It
                // also tells the user where to choose another key, so it can stand alone without
                // otherKeyWorks after it.
                return s
                    + QStringLiteral(" can't be used as the push-to-talk key in this session: there is no X11 "
                                     "session, the keyboard has no such key, or another program holds it. Choose "
                                     "another key in Settings.");
            },
            .accessibilityShortcutNotBound = QStringLiteral(
                "ZELK asked your desktop for its push-to-talk shortcut, and no key is bound to it yet. Accept "
                "the desktop's request, or set the key in your desktop's keyboard shortcut settings, where ZELK "
                "has its entry."),
            .accessibilityNoService = QStringLiteral(
                "Accessibility stayed off: no accessibility service (AT-SPI) runs in this session. Install the "
                "at-spi2-core package and log in again."),
            .accessibilityStayedOff = QStringLiteral(
                "Accessibility stayed off: the desktop didn't switch it on. Turn on accessibility in your desktop's "
                "settings, then try again."),
            .nemotronNoDownloadSource = QStringLiteral("Not in this build: no source for its model"),
            .nemotronStandInLibrary = QStringLiteral("Can't run in this build (stand-in library)"),
        },
        .hud = {
            .listening = QStringLiteral("Listening…"),
            .transcribing = QStringLiteral("Transcribing…"),
            .microphoneMissing =
                QStringLiteral("Chosen microphone isn't connected - using the system one"),
        },
        .errors = {
            .localeUnsupported = [](const QString& s) {
                // Opens like settings.appleLanguageUnsupported, so the same form of language name
                // fits both, but it ends with what to do rather than with the cause. The literal
                // after the name starts with the full stop, so the name should bring none:
                // "French" gives "PocketSphinx doesn't handle French. Switch to Nemotron."
                return QStringLiteral("PocketSphinx doesn't handle ") + s
                    + QStringLiteral(". Switch to Nemotron.");
            },
            .appleUnavailable = QStringLiteral(
                "PocketSphinx isn't installed (package pocketsphinx-en-us). Switch to Nemotron."),
            .modelInstallFailed = [](const QString& s) {
                // The reason is shown unchanged after the colon. It isn't translated here, so a
                // reason that comes in another language leaves a message in two languages.
                return QStringLiteral("Couldn't install the speech model: ") + s;
            },
            .noAudioFormat =
                QStringLiteral("No compatible audio format available for the speech engine."),
            .noMicrophone =
                QStringLiteral("The microphone isn't available. Check that it's connected."),
            .notRunning = QStringLiteral("The transcription engine isn't running."),
            .microphoneOff = QStringLiteral("No microphone access: the sound server refused ZELK."),
            .microphoneNotAsked =
                QStringLiteral("ZELK needs the microphone - allow it in the prompt."),
            .modelNotDownloaded = QStringLiteral(
                "The Nemotron model isn't downloaded yet - use “Download Nemotron model…” in the "
                "menu."),
            .modelDownloading = [](qint64 n) {
                // Takes the same kind of whole percentage as menu.downloadingModel, but goes on
                // after it: 42 gives "Downloading the speech model… 42%. Dictation works once it
                // finishes." The number is fixed when the text is built, so showing progress means
                // calling this again with the new value.
                return QStringLiteral("Downloading the speech model… ") + QString::number(n)
                    + QStringLiteral("%. Dictation works once it finishes.");
            },
            .dictationFailed = QStringLiteral("Dictation failed. Try again."),
        },
        .modelAvailability = {
            .deviceNotEligible = QStringLiteral("This Mac doesn't support Apple Intelligence."),
            .notEnabled = QStringLiteral("Apple Intelligence is turned off in System Settings."),
            .stillDownloading = QStringLiteral("The on-device model is still downloading."),
            .unavailable = QStringLiteral("The on-device model is unavailable."),
        },
        .sidebar = {
            .library = QStringLiteral("Library"),
        },
        .language = AppLanguage::Resolved::en,
    };
    // The reference stays valid until static objects are destroyed at program exit, so callers may
    // keep it. It always means the English table: a later CurrentStrings::set() changes the copy
    // held there and not this object.
    return table;
}

} // namespace zelk
