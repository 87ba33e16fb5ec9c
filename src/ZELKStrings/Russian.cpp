/*
 * Builds the Russian interface table, with the same fields and function arguments as the English
 * one, so code that reads a Strings object works with either. It too is one constant object,
 * created on the first call to Strings::russian() and returned by reference after that. What
 * differs is the grammar: counted nouns go through a shared helper that picks one of three forms,
 * and many sentences put an inflected Russian noun before an inserted name so that the name itself
 * needs no ending. The table comes into general use only when a caller passes it to
 * CurrentStrings::set(), since that class starts with English.
 */
#include "ZELKStrings/RussianPlural.h"
#include "ZELKStrings/Strings.h"

namespace zelk {

namespace {

// History records and dictionary entries are both counted in "записи".
QString records(qint64 n)
{
    // Gives the noun alone, without the number, so callers add the number and the space
    // themselves. The order of the arguments matters: they are the forms Russian uses after 1, 2
    // and 5, as in "1 запись", "2 записи", "5 записей". A simple test for n == 1 as in the English
    // table wouldn't do, because Russian goes by the last digits: 21 takes the form of 1, while 11
    // takes that of 5.
    return russianPlural(n, QStringLiteral("запись"), QStringLiteral("записи"),
                         QStringLiteral("записей"));
}

} // namespace

// Gives access to the shared Russian table without copying it. The first call builds the table,
// and other threads calling at that moment wait until it is complete, so the function can be
// called from any thread. Calling it doesn't make Russian the current language;
// CurrentStrings::set() has to be given the result for that.
const Strings& Strings::russian()
{
    // The order of designators is bound to the field declarations, so texts can't be regrouped
    // freely here. Labels are quoted in other texts as plain literals: emptyDetail and
    // pushToTalkNote quote «Запись», savingOffDetail quotes «Приватность», saveTranscriptsNote
    // quotes «Расшифровки», modelNotDownloaded quotes the menu's download item. A renamed label
    // has to be changed in those too. kindFix and kindCorrection share the text "Замена", so a
    // kind can't be worked out from its label.
    static const Strings table{
        .transport = {
            .record = QStringLiteral("Запись"),
            .stop = QStringLiteral("Стоп"),
        },
        .tabs = {
            .transcriptions = QStringLiteral("Расшифровки"),
            .dictionary = QStringLiteral("Словарь"),
        },
        .transcriptions = {
            .searchPlaceholder = QStringLiteral("Поиск по расшифровкам"),
            .emptyTitle = QStringLiteral("Записей нет"),
            .emptyDetail = QStringLiteral("Нажмите «Запись», чтобы начать."),
            .noMatchesTitle = QStringLiteral("Ничего не найдено"),
            .noMatchesDetail = QStringLiteral("Попробуйте изменить запрос."),
            .recordingCount = [](qint64 n) {
                // The number and the noun are joined by a space added here, because records()
                // returns only the word: 5 gives "5 записей" and 2 gives "2 записи". Zero takes
                // the same form as 5 in Russian, "0 записей".
                return QString::number(n) + QStringLiteral(" ") + records(n);
            },
            .deleteAll = QStringLiteral("Удалить все"),
            .deleteAllConfirm = [](qint64 n) {
                // The noun is the object of "Удалить" here, yet the forms from records() still
                // fit, because the accusative of "запись" looks the same as its nominative:
                // "Удалить 1 запись?", "Удалить 5 записей?". A noun such as "расшифровка" would
                // need a separate form after 1, "расшифровку", so changing the word in records()
                // would break this sentence.
                return QStringLiteral("Удалить ") + QString::number(n) + QStringLiteral(" ")
                    + records(n) + QStringLiteral("?");
            },
            .deleteAllButton = QStringLiteral("Удалить все"),
            .cancel = QStringLiteral("Отмена"),
            .cannotBeUndone = QStringLiteral("Это действие нельзя отменить."),
            .copy = QStringLiteral("Копировать"),
            .copied = QStringLiteral("Скопировано"),
            .deleteThis = QStringLiteral("Удалить эту расшифровку"),
            .corrected = QStringLiteral("Исправлено"),
            .savingOffTitle = QStringLiteral("Сохранение выключено"),
            .savingOffDetail = QStringLiteral(
                "Продиктованное нигде не записывается. Включить обратно - в настройках, раздел "
                "«Приватность»."),
            .savingOffFooter = QStringLiteral("Сохранение выключено - новые не добавляются."),
        },
        .dictionary = {
            .searchPlaceholder = QStringLiteral("Поиск по словарю"),
            .emptyTitle = QStringLiteral("Словарь пуст"),
            .emptyDetail = QStringLiteral("Добавьте слова, в которых движок постоянно ошибается."),
            .noMatchesTitle = QStringLiteral("Ничего не найдено"),
            .noMatchesDetail = QStringLiteral("Попробуйте изменить запрос."),
            .add = QStringLiteral("Добавить"),
            .entryCount = [](qint64 n) {
                // Produces the same text as recordingCount for the same number, while the English
                // table tells recordings from entries. Giving dictionary entries a noun of their
                // own means adding a second helper beside records(), not changing its forms, which
                // the history texts use as well.
                return QString::number(n) + QStringLiteral(" ") + records(n);
            },
            .revealFile = QStringLiteral("Показать dictionary.txt"),
            .kindFix = QStringLiteral("Замена"),
            .kindTerm = QStringLiteral("Термин"),
            .kindCorrection = QStringLiteral("Замена"),
            .edit = QStringLiteral("Изменить"),
            .turnOff = QStringLiteral("Выкл"),
            .turnOn = QStringLiteral("Вкл"),
            .delete_ = QStringLiteral("Удалить"),
            .newEntry = QStringLiteral("Новая запись"),
            .editEntry = QStringLiteral("Изменение записи"),
            .whenYouHear = QStringLiteral("Когда слышится"),
            .write = QStringLiteral("Писать"),
            .wordOrPhrase = QStringLiteral("Слово или фраза"),
            .cancel = QStringLiteral("Отмена"),
            .save = QStringLiteral("Сохранить"),
        },
        .settings = {
            .pushToTalk = QStringLiteral("Клавиша диктовки"),
            .pushToTalkNote = QStringLiteral(
                "Удерживайте эту клавишу в любом приложении, чтобы диктовать. Кнопка «Запись» в "
                "окне работает независимо от того, что сейчас в фокусе."),
            .model = QStringLiteral("Модель"),
            .appleNote = QStringLiteral(
                "PocketSphinx, прямо на этом компьютере. Показывает текст по ходу речи; только "
                "американский английский."),
            .nemotronNote =
                QStringLiteral("Nemotron 3.5 на ggml. Показывает текст по ходу речи; модель 716 МБ."),
            .cleanup = QStringLiteral("Обработка"),
            .cleanupToggle = QStringLiteral("Очищать расшифровки"),
            .cleanupNote = QStringLiteral(
                "Убирает слова-паразиты, исправляет пробелы и пунктуацию. Замены из словаря "
                "применяются в любом случае."),
            .language = QStringLiteral("Язык"),
            .languageNote = QStringLiteral(
                "«Auto» следует языку системы. Окна, которые показывает сам рабочий стол, всегда "
                "на языке системы."),
            .appleUnavailable = QStringLiteral(
                "Недоступен: не установлен PocketSphinx с моделью американского английского "
                "(пакет pocketsphinx-en-us)."),
            .appleLanguageUnsupported = [](const QString& s) {
                // The language name is the object of "не распознаёт". Russian adjectives used as
                // language names look the same in the nominative and in this position, so a plain
                // name fits: "французский" gives "PocketSphinx не распознаёт французский: …". The
                // closing "Nemotron распознаёт" has no object of its own and relies on the name
                // before it.
                return QStringLiteral("PocketSphinx не распознаёт ") + s
                    + QStringLiteral(": модель для этого языка не установлена. Nemotron распознаёт.");
            },
            .memory = QStringLiteral("Память"),
            .memoryNote = QStringLiteral(
                "Загруженная модель занимает больше гигабайта памяти. Если столько времени не "
                "диктовать, она выгружается; следующая диктовка загрузит её заново - это около "
                "секунды."),
            .unloadNever = QStringLiteral("Никогда"),
            .unloadMinutes = [](qint64 n) { return QString::number(n) + QStringLiteral(" мин"); },
            .hud = QStringLiteral("Подсказка при диктовке"),
            .hudTwoLines = QStringLiteral("Показывать две строки"),
            .hudNote = QStringLiteral(
                "В две строки видно больше сказанного, и капсула не меняет высоту. В одну - "
                "компактнее."),
            .audio = QStringLiteral("Звук"),
            .duckOtherAudio = QStringLiteral("Приглушать музыку на время диктовки"),
            .duckOtherAudioNote = QStringLiteral(
                "Музыка из динамиков попадает в микрофон, и движок распознаёт её вместе с речью. "
                "Пока клавиша зажата, громкость системы уходит в ноль и возвращается, как только "
                "вы её отпустили. Если ничего не играет, ZELK громкость не трогает. В наушниках "
                "это не нужно."),
            .privacy = QStringLiteral("Приватность"),
            .saveTranscripts = QStringLiteral("Сохранять расшифровки"),
            .saveTranscriptsNote = [](const QString& s) {
                // The path stands in brackets after "в папке данных", so the sentence is complete
                // without it and the path needs no inflection. It is inserted unchanged, and the
                // second literal begins with the closing bracket that matches the one before the
                // path.
                return QStringLiteral("Расшифровки хранятся только на этом компьютере, в папке данных (")
                    + s
                    + QStringLiteral(
                        "), и никуда не отправляются. Выключено - не записывается ничего: ни "
                        "файла, ни списка. Уже сохранённое останется, пока вы не удалите его в "
                        "разделе «Расшифровки».");
            },
            .microphone = QStringLiteral("Микрофон"),
            .microphoneNote = QStringLiteral(
                "Выбор запоминается по самому устройству, а не по имени, поэтому переименование "
                "или второй такой же микрофон ничего не путают. Если выбранный микрофон не "
                "подключён, диктовка идёт через системный и капсула об этом предупреждает; "
                "воткнёте обратно - снова заработает он."),
            .microphoneSystemDefault = QStringLiteral("Системный по умолчанию"),
            .microphoneSystemDefaultNamed = [](const QString& s) {
                // The opening words are the text of microphoneSystemDefault written out again, so
                // the two entries have to be changed together. The dash keeps the device name
                // apart from the sentence, so a name in any language can follow without agreeing
                // with anything.
                return QStringLiteral("Системный по умолчанию - ") + s;
            },
            .microphoneUnavailable = [](const QString& s) {
                // The masculine "не подключён" agrees with the unspoken "микрофон" and not with
                // the device's name, so the ending stays the same whatever the name is: "USB Mic"
                // gives "USB Mic - не подключён".
                return s + QStringLiteral(" - не подключён");
            },
            .startup = QStringLiteral("Запуск"),
            .launchAtLogin = QStringLiteral("Запускать при входе в систему"),
            .startupNote = QStringLiteral(
                "ZELK запустится вместе с рабочим столом при входе. Переключатель отражает запись "
                "ZELK среди приложений автозапуска рабочего стола: уберите её там, и здесь он "
                "тоже выключится."),
            .launchAtLoginNeedsApproval = QStringLiteral(
                "macOS придержала автозапуск и ждёт подтверждения. Разрешите ZELK в «Объектах "
                "входа»."),
            .openLoginItems = QStringLiteral("Открыть «Объекты входа»"),
            .launchAtLoginFailed = [](const QString& s) {
                // The reason comes after a colon and so doesn't have to agree with the sentence
                // before it. It is shown in the language it arrives in, and no full stop is added
                // after it.
                return QStringLiteral("Не удалось включить автозапуск: ") + s;
            },
            .keyNotOnKeyboard = [](const QString& s) {
                // The accusative "Клавишу" carries the case ending, so the key name can stay in
                // its basic form: "F9" gives "Клавишу F9 здесь использовать нельзя: …". The
                // English text starts with the name itself, so the name isn't always the first
                // word, and callers shouldn't count on its position.
                return QStringLiteral("Клавишу ") + s
                    + QStringLiteral(" здесь использовать нельзя: ни одна клавиша этой клавиатуры не передаёт её "
                                     "рабочему столу.");
            },
            .keyTakenByAnotherProgram = [](const QString& s) {
                // The pronoun "её" refers back to the feminine "Клавишу" at the start and not to
                // the inserted name. Replacing that noun with a masculine or neuter one would mean
                // changing the pronoun after the colon as well.
                return QStringLiteral("Клавишу ") + s
                    + QStringLiteral(" здесь использовать нельзя: её уже заняла другая программа.");
            },
            .keysNotWatchable = [](const QString& s) {
                // The reason lies in the session and not in the key, so the text ends by naming
                // what is needed, an X11 session. The source splits the sentence over two literals
                // that the compiler joins; the space after "за" at the end of the first keeps the
                // words apart.
                return QStringLiteral("Клавишу ") + s
                    + QStringLiteral(" здесь использовать нельзя: в этом сеансе ZELK не может следить за "
                                     "клавишами (нужен сеанс X11).");
            },
            .otherKeyWorks = [](const QString& s) {
                // The noun is nominative here, "Клавиша", because the key is the subject; the
                // refusals above use "Клавишу". Their openings therefore can't be shared as one
                // common prefix. "F10" gives "Клавиша F10 работает: выберите её.", where "её"
                // again agrees with the noun and not with the name.
                return QStringLiteral("Клавиша ") + s + QStringLiteral(" работает: выберите её.");
            },
            .noKeyWorks = QStringLiteral("Другие клавиши диктовки здесь тоже не работают."),
            .nemotronNoDownloadSource = QStringLiteral(
                "Nemotron недоступен: в этой сборке не указано, откуда загрузить его модель."),
            .nemotronStandInLibrary = QStringLiteral(
                "Nemotron недоступен: библиотека распознавания в этой сборке - заглушка, которая не может запустить "
                "модель Nemotron."),
            .desktopKeyBound = [](const QString& s) {
                // The shortcut follows a colon, so it needs no case ending: "Ctrl+F9" gives
                // "Сочетание, заданное на рабочем столе: Ctrl+F9". With no shortcut to show,
                // desktopKeyUnbound is the matching text, as this one would end at the colon.
                return QStringLiteral("Сочетание, заданное на рабочем столе: ") + s;
            },
            .desktopKeyUnbound = QStringLiteral("На рабочем столе ещё не задано сочетание клавиш для ZELK."),
            .desktopKeyClosed = QStringLiteral(
                "Рабочий стол отключил сочетание клавиш ZELK: пока клавиша ничего не делает."),
            .changeDesktopKey = QStringLiteral("Изменить сочетание…"),
            .bindDesktopKey = QStringLiteral("Задать сочетание…"),
            .desktopKeySettings = QStringLiteral(
                "Изменить его можно в настройках сочетаний клавиш рабочего стола - там есть строка ZELK."),
            .keyOnlyInX11Apps = QStringLiteral(
                "Этот рабочий стол не поддерживает глобальные сочетания клавиш: клавиша диктовки работает, "
                "только пока в фокусе приложение X11."),
        },
        .menu = {
            .openWindow = QStringLiteral("Открыть ZELK"),
            .settings = QStringLiteral("Настройки…"),
            .holdToDictate = [](const QString& s) {
                // No noun stands before the argument here, so the key name is itself the object of
                // "Удерживайте". Names such as "F9" or "Ctrl" don't change and fit as they are,
                // while a name made of Russian words would have to read correctly in the
                // accusative.
                return QStringLiteral("Удерживайте ") + s + QStringLiteral(" для диктовки");
            },
            .pushToTalkKey = QStringLiteral("Клавиша диктовки"),
            .pushToTalkShortcut = QStringLiteral("Диктовка, пока клавиши нажаты"),
            .engine = QStringLiteral("Движок"),
            .cleanUpText = QStringLiteral("Очищать текст"),
            .smartCleanup = QStringLiteral("Умная очистка (ИИ на устройстве)"),
            .sound = QStringLiteral("Звук"),
            .duckOtherAudio = QStringLiteral("Приглушать музыку"),
            .launchAtLogin = QStringLiteral("Запускать при входе"),
            .revealDictionary = QStringLiteral("Показать файл словаря"),
            .grantAccessibility = QStringLiteral("Включить специальные возможности…"),
            .grantMicrophone = QStringLiteral("Выдать доступ к микрофону…"),
            .quit = QStringLiteral("Завершить ZELK"),
            .checkForUpdates = QStringLiteral("Проверить обновления…"),
            .downloadModel = QStringLiteral("Загрузить модель Nemotron… (716 МБ)"),
            .modelInstalled = QStringLiteral("Модель Nemotron установлена ✓"),
            .downloadingModel = [](qint64 n) {
                // The percent sign follows the number without a space, as in the English table: 42
                // gives "Загрузка модели… 42%". No noun is counted, so records() and its plural
                // forms play no part, and the number is printed as passed, without a check that it
                // lies between 0 and 100.
                return QStringLiteral("Загрузка модели… ") + QString::number(n)
                    + QStringLiteral("%");
            },
            .aboutApp = QStringLiteral("О программе ZELK"),
            .developerName = QStringLiteral("Разработчики ZELK"),
            .updatesFromPackageManager = [](const QString& s) {
                // The argument follows "с помощью", which calls for the genitive, so an unchanging
                // name is what fits: "apt" gives "Обновите систему с помощью apt." The space
                // before it ends the first text and the full stop comes after it, so the argument
                // should bring neither.
                return QStringLiteral("ZELK обновляется менеджером пакетов системы вместе с остальными программами. "
                                      "Обновите систему с помощью ")
                    + s + QStringLiteral(".");
            },
            .updatesFromSystem = QStringLiteral(
                "ZELK обновляется менеджером пакетов системы вместе с остальными программами."),
            .dictionaryFileIsHere = QStringLiteral("Нет файлового менеджера, который показал бы файл словаря. Он здесь:"),
            .copyPath = QStringLiteral("Скопировать путь"),
            .accessibilityKeyUnavailable = [](const QString& s) {
                // Names three possible causes at once, where the settings group has a separate
                // text for each, so the caller needn't know which one applies. "Клавишу" takes the
                // case ending for the key name, and "её" near the end refers to that noun. The
                // advice in the last sentence makes the message complete by itself.
                return QStringLiteral("Клавишу ") + s
                    + QStringLiteral(" нельзя использовать для диктовки в этом сеансе: нет сеанса X11, на клавиатуре "
                                     "нет такой клавиши или её занимает другая программа. Выберите другую клавишу "
                                     "в настройках.");
            },
            .accessibilityShortcutNotBound = QStringLiteral(
                "ZELK попросил рабочий стол назначить клавишу диктовки, но она пока не назначена. Примите запрос "
                "рабочего стола или задайте клавишу в настройках сочетаний клавиш рабочего стола, где у ZELK "
                "есть своя запись."),
            .accessibilityNoService = QStringLiteral(
                "Специальные возможности не включены: в этом сеансе не работает их служба (AT-SPI). Установите "
                "пакет at-spi2-core и войдите в систему заново."),
            .accessibilityStayedOff = QStringLiteral(
                "Специальные возможности не включены: рабочий стол их не включил. Включите специальные возможности "
                "в настройках рабочего стола и попробуйте снова."),
            .nemotronNoDownloadSource = QStringLiteral("Недоступен в этой сборке: модель неоткуда загрузить"),
            .nemotronStandInLibrary = QStringLiteral("Не работает в этой сборке (библиотека-заглушка)"),
        },
        .hud = {
            .listening = QStringLiteral("Слушаю…"),
            .transcribing = QStringLiteral("Распознаю…"),
            .microphoneMissing =
                QStringLiteral("Выбранный микрофон не подключён - пишу через системный"),
        },
        .errors = {
            .localeUnsupported = [](const QString& s) {
                // Has the same opening as settings.appleLanguageUnsupported, so a language name
                // that reads well there reads well here. The ending differs: this one tells the
                // user to switch engines and doesn't give the cause. The full stop after the name
                // belongs to the second literal.
                return QStringLiteral("PocketSphinx не распознаёт ") + s
                    + QStringLiteral(". Переключитесь на Nemotron.");
            },
            .appleUnavailable = QStringLiteral(
                "PocketSphinx не установлен (пакет pocketsphinx-en-us). Переключитесь на Nemotron."),
            .modelInstallFailed = [](const QString& s) {
                // Only the part before the colon is Russian by this table's doing; the reason is
                // added untouched. An empty reason would leave the message ending in a colon and a
                // space.
                return QStringLiteral("Не удалось установить речевую модель: ") + s;
            },
            .noAudioFormat = QStringLiteral("Нет подходящего аудиоформата для речевого движка."),
            .noMicrophone = QStringLiteral("Микрофон недоступен. Проверьте, подключён ли он."),
            .notRunning = QStringLiteral("Речевой движок не запущен."),
            .microphoneOff =
                QStringLiteral("Нет доступа к микрофону: звуковой сервер отказал ZELK."),
            .microphoneNotAsked =
                QStringLiteral("Нужен доступ к микрофону - разрешите его в запросе."),
            .modelNotDownloaded = QStringLiteral(
                "Модель Nemotron ещё не загружена - выберите «Загрузить модель Nemotron…» в меню."),
            .modelDownloading = [](qint64 n) {
                // Uses a verb, "Загружается", where the menu's text has the noun "Загрузка",
                // because this is a full sentence with a second one after it: 42 gives
                // "Загружается речевая модель… 42%. Диктовка заработает, когда загрузка
                // закончится." The full stop after the percent sign is part of the literal, so it
                // appears with any number.
                return QStringLiteral("Загружается речевая модель… ") + QString::number(n)
                    + QStringLiteral("%. Диктовка заработает, когда загрузка закончится.");
            },
            .dictationFailed = QStringLiteral("Диктовка не удалась. Попробуйте ещё раз."),
        },
        .modelAvailability = {
            .deviceNotEligible = QStringLiteral("Этот Mac не поддерживает Apple Intelligence."),
            .notEnabled = QStringLiteral("Apple Intelligence отключён в Системных настройках."),
            .stillDownloading = QStringLiteral("Модель на устройстве ещё загружается."),
            .unavailable = QStringLiteral("Модель на устройстве недоступна."),
        },
        .sidebar = {
            .library = QStringLiteral("Библиотека"),
        },
        .language = AppLanguage::Resolved::ru,
    };
    // Returns the same object on each call, so references obtained at different times refer to one
    // table. Passing it to CurrentStrings::set() copies it, and this table stays as it was when
    // another one is set later.
    return table;
}

} // namespace zelk
