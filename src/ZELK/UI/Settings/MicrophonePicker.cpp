#include "MicrophonePicker.h"

#include "ZELK/Settings/Settings.h"
#include "ZELK/UI/Kit/ViewSync.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QWheelEvent>

namespace zelk {

namespace {

// The pop-up menu of a scrolling form: the wheel goes to the form unless the user put the
// keyboard focus here, so scrolling past it never switches the microphone.
class FormComboBox final : public QComboBox {
public:
    explicit FormComboBox(QWidget* parent)
        : QComboBox(parent)
    {
        // Not WheelFocus: a wheel turned over it must not give it the focus, and with it the wheel.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (!hasFocus()) {
            event->ignore();
            return;
        }
        QComboBox::wheelEvent(event);
    }
};

} // namespace

MicrophonePicker::MicrophonePicker(Settings& settings, AudioHardware& hardware, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_hardware(hardware)
    , m_menu(new FormComboBox(this))
    , m_label(new QLabel(this))
    , m_watcher(hardware)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A long device name must not widen the window: the menu takes the row's width.
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_menu->setMinimumContentsLength(12);
    m_menu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_menu);
    // A menu box is read by its value; its name comes from the label that names it as buddy.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setBuddy(m_menu);
    m_label->hide();

    // activated() comes from the user only, also when the entry already selected is picked.
    connect(m_menu, &QComboBox::activated, this, [this](int index) { pick(index); });
    syncOn(this, &settings, [this] { sync(); }, &Settings::selectedInputUIDChanged,
           &Settings::selectedInputNameChanged, &Settings::languageChanged);
    sync();
}

MicrophonePicker::~MicrophonePicker() = default;

void MicrophonePicker::setAccessibleLabel(const QString& label)
{
    m_label->setText(label);
    m_menu->setAccessibleName(label);
}

void MicrophonePicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    m_watcher.start([this] { refresh(); });
}

void MicrophonePicker::hideEvent(QHideEvent* event)
{
    m_watcher.stop();
    QWidget::hideEvent(event);
}

void MicrophonePicker::refresh()
{
    m_inputs = AudioInputs::available(m_hardware);
    m_systemDefaultUID = AudioInputs::systemDefaultUID(m_hardware);
    sync();
}

std::optional<QString> MicrophonePicker::missing() const
{
    const std::optional<QString>& uid = m_settings.selectedInputUID();
    if (!uid)
        return std::nullopt;
    for (const AudioInput& input : m_inputs) {
        if (input.uid == *uid)
            return std::nullopt;
    }
    return m_settings.selectedInputName().value_or(*uid);
}

QList<MicrophonePicker::Entry> MicrophonePicker::entries() const
{
    const Strings L = m_settings.strings();
    QString systemDefaultTitle = L.settings.microphoneSystemDefault;
    if (m_systemDefaultUID) {
        for (const AudioInput& input : m_inputs) {
            if (input.uid == *m_systemDefaultUID) {
                systemDefaultTitle = L.settings.microphoneSystemDefaultNamed(input.name);
                break;
            }
        }
    }
    QList<Entry> entries{{systemDefaultTitle, std::nullopt}};
    for (const AudioInput& input : m_inputs)
        entries.append({input.name, input.uid});
    if (const std::optional<QString> name = missing()) {
        entries.append({{}, std::nullopt, true});
        entries.append({L.settings.microphoneUnavailable(*name), m_settings.selectedInputUID()});
    }
    return entries;
}

void MicrophonePicker::sync()
{
    SyncBlock block(m_menu);
    const QList<Entry> wanted = entries();
    if (wanted != m_shown) {
        m_menu->clear();
        for (const Entry& entry : wanted) {
            if (entry.divider)
                m_menu->insertSeparator(m_menu->count());
            else
                m_menu->addItem(entry.title, entry.tag ? QVariant(*entry.tag) : QVariant());
        }
        m_shown = wanted;
    }
    // The stored UID selects its device's entry, else the not-connected one (the last).
    const std::optional<QString>& uid = m_settings.selectedInputUID();
    int selected = 0;
    if (uid) {
        for (qsizetype i = 1; i < m_shown.size(); ++i) {
            if (!m_shown[i].divider && m_shown[i].tag == uid) {
                selected = int(i);
                break;
            }
        }
    }
    m_menu->setCurrentIndex(selected);
}

void MicrophonePicker::pick(int index)
{
    if (index < 0 || index >= m_shown.size() || m_shown[index].divider)
        return;
    const std::optional<QString> tag = m_shown[index].tag;
    m_settings.setSelectedInputUID(tag);
    if (!tag) {
        m_settings.setSelectedInputName(std::nullopt);
    } else {
        for (const AudioInput& input : m_inputs) {
            if (input.uid == *tag) {
                m_settings.setSelectedInputName(input.name);
                break;
            }
        }
        // The not-connected entry picked again: the stored name stays.
    }
    sync();
}

} // namespace zelk
