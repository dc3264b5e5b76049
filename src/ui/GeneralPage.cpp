/*
 * Binds the General page's controls to a CSettingsRecord held in m_values and writes each change
 * to the host's store the moment it happens. A table pairs each check box with its store key and
 * record member, so one loop serves clicks, taking values and putting them back. A click or
 * refresh edit first pulls every option from the controls with TakeValues, then writes the one
 * setting that changed; PutValues pushes m_values back into the controls. Controls are found by
 * the object names BuildPage gives them, so the page must be built before any lookup.
 */
#include "GeneralPage.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "PageBuilder.h"
#include "ProgressListBox.h"
#include "resources/StringTable.h"
#include "resources/Templates.h"

namespace {

// One check box: the object name to find it by, the key its value is stored under and the int32_t
// record member it mirrors, reached through a pointer to member.
struct CCheckBinding {
    CResourceId control;
    SettingKey setting;
    int32_t CSettingsRecord::*member;
};

// In the order the values are taken from the controls.
const CCheckBinding kCheckBoxes[] = {
    {IDC_UPLOAD_IF_CHANGED, SettingKey::UploadIfChanged, &CSettingsRecord::UploadIfChanged},
    {IDC_AUTOSTART, SettingKey::Autostart, &CSettingsRecord::Autostart},
    {IDC_REBOOT, SettingKey::Reboot, &CSettingsRecord::Reboot},
    {IDC_CALL_EXTERNAL, SettingKey::CallExternal, &CSettingsRecord::CallExternal},
    {IDC_UPLOAD_FTP, SettingKey::UploadFTP, &CSettingsRecord::UploadFTP},
    {IDC_UPLOAD_DYNDNS, SettingKey::UploadDynDNS, &CSettingsRecord::UploadDynDNS},
    {IDC_UPLOAD_EMAIL, SettingKey::UploadEmail, &CSettingsRecord::UploadEmail},
    {IDC_IPV6, SettingKey::IPv6, &CSettingsRecord::IPv6},
};

// Disabled while monitoring runs, in this order.
const CResourceId kRunStateControls[] = {
    IDC_AUTOSTART,     IDC_REBOOT,       IDC_BROWSE_EXTERNAL,   IDC_EXTERNAL, IDC_CALL_EXTERNAL, IDC_UPLOAD_FTP,
    IDC_UPLOAD_DYNDNS, IDC_UPLOAD_EMAIL, IDC_UPLOAD_IF_CHANGED, IDC_REFRESH,  IDC_IPV6};

// Finds a child by the name BuildPage gave it; findChild searches the whole tree, so controls
// placed inside group boxes are found too, and it gives null when no child has that name and type.
template <class T>
T* Control(QWidget& page, const CResourceId& id) {
    return page.findChild<T*>(QString::fromUtf8(id.name));
}

// The page's own values, the ones the General page edits.
void CopyPageValues(const CSettingsRecord& from, CSettingsRecord& to) {
    // Only the bound check boxes, External and Refresh are copied; every other field of to keeps
    // its value.
    for (const CCheckBinding& binding : kCheckBoxes) to.*binding.member = from.*binding.member;
    to.External = from.External;
    to.Refresh = from.Refresh;
}

}  // namespace

QString DefaultExternalProgramChooser(QWidget* parent) {
    // Programs here rarely have an extension, hence "All Files (*)" besides the usual pair.
    QString allFiles = QStringLiteral("All Files (*)");
    // Passing allFiles as the selected filter opens the dialog with "All Files (*)" chosen; the
    // result is an empty string when the user cancels.
    return QFileDialog::getOpenFileName(
        parent, QString(), QString(),
        QStringLiteral("Executable Files (*.exe *.bat *.cmd);;All Files (*.*);;") + allFiles, &allFiles);
}

CGeneralPage::CGeneralPage(IPageHost& host, QWidget* parent)
    : QWidget(parent), chooseExternalProgram(DefaultExternalProgramChooser), m_host(host) {
    BuildPage(*this, kGeneralTemplate);
    m_start = Control<QPushButton>(*this, IDC_START);
    m_browse = Control<QPushButton>(*this, IDC_BROWSE_EXTERNAL);
    m_refresh = Control<QLineEdit>(*this, IDC_REFRESH);
    m_external = Control<QLineEdit>(*this, IDC_EXTERNAL);
    m_address = Control<QLabel>(*this, IDC_ADDRESS);
    m_address6 = Control<QLabel>(*this, IDC_ADDRESS6);
    m_progress = Control<CProgressListBox>(*this, IDC_PROGRESS);
    // Four billion seconds is the most the period can hold.
    m_refresh->setMaxLength(10);

    for (const CCheckBinding& binding : kCheckBoxes) {
        QCheckBox* box = Control<QCheckBox>(*this, binding.control);
        connect(box, &QCheckBox::clicked, this,
                [this, box, setting = binding.setting] { OnCheckBoxClicked(box, setting); });
    }
    // textEdited fires only for the user's typing, not for setText in PutValues, so putting values
    // back never writes to the store.
    connect(m_refresh, &QLineEdit::textEdited, this, [this] { OnRefreshEdited(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowseExternal(); });
    connect(m_start, &QPushButton::clicked, this, [this] { m_host.ToggleRunning(); });
    connect(Control<QPushButton>(*this, IDC_HIDE), &QPushButton::clicked, this, [this] { m_host.HideToTray(); });
    PutValues();
}

bool CGeneralPage::TakeValues() {
    // Every box is taken, even when the period below turns out invalid; checked becomes 1,
    // unchecked 0.
    for (const CCheckBinding& binding : kCheckBoxes)
        m_values.*binding.member = Control<QCheckBox>(*this, binding.control)->isChecked() ? 1 : 0;
    m_values.External = m_external->text().toStdString();
    bool ok = false;
    qulonglong period = m_refresh->text().toULongLong(&ok);
    // toULongLong fails on empty text or anything but digits; the bound keeps the cast exact, so
    // "4294967296" is refused and Refresh keeps its value.
    ok = ok && period <= 0xFFFFFFFFull;
    if (ok) m_values.Refresh = static_cast<uint32_t>(period);
    if (!ok) ShowPositiveIntegerMessage();
    return ok;
}

void CGeneralPage::PutValues() {
    for (const CCheckBinding& binding : kCheckBoxes)
        Control<QCheckBox>(*this, binding.control)->setChecked(m_values.*binding.member != 0);
    m_external->setText(QString::fromStdString(m_values.External));
    m_external->setCursorPosition(0);
    QString period = QString::number(m_values.Refresh);
    // setText moves the cursor to the end; skipping it when the number already matches leaves the
    // user's editing place alone, while "007" is still rewritten as "7".
    if (m_refresh->text() != period) m_refresh->setText(period);
}

void CGeneralPage::ShowPositiveIntegerMessage() {
    m_refresh->setFocus();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Relaymark"),
                                QString::fromUtf8(kPositiveIntegerMessage), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, window-modal, so the caller goes on; WA_DeleteOnClose frees the box
    // when it is dismissed.
    box->open();
}

void CGeneralPage::ShowSettings(const CSettingsRecord& record) {
    CopyPageValues(record, m_values);
    PutValues();
    m_browse->setEnabled(m_values.CallExternal != 0);
}

void CGeneralPage::OnCheckBoxClicked(QCheckBox* box, SettingKey setting) {
    TakeValues();
    // The clicked box's own state is written, not m_values; TakeValues runs first so a bad period
    // is still reported and the record matches the controls.
    m_host.Store().Write(setting, box->isChecked() ? 1 : 0);
    if (box->objectName() == QLatin1String(IDC_CALL_EXTERNAL.name)) {
        m_browse->setEnabled(box->isChecked());
        PutValues();
    }
}

void CGeneralPage::OnRefreshEdited() {
    TakeValues();
    // Written even when TakeValues failed; Refresh then still holds the last accepted period, so
    // clearing the field writes the old value again.
    m_host.Store().Write(SettingKey::Refresh, static_cast<int32_t>(m_values.Refresh));
}

void CGeneralPage::OnBrowseExternal() {
    QString chosen = chooseExternalProgram ? chooseExternalProgram(this) : QString();
    // Nothing changes when the chooser is absent or cancelled; otherwise the path is stored in
    // absolute form.
    if (chosen.isEmpty()) return;
    m_values.External = QFileInfo(chosen).absoluteFilePath().toStdString();
    PutValues();
    m_host.Store().Write(SettingKey::External, m_values.External);
}

void CGeneralPage::ApplyRunState(bool running) {
    for (const CResourceId& id : kRunStateControls) Control<QWidget>(*this, id)->setEnabled(!running);
    m_start->setText(running ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    // Puts m_values back, so a refresh field left holding text that was never taken (say, empty)
    // shows the last accepted period again.
    PutValues();
}

void CGeneralPage::SetAddressLine(const QString& text) { m_address->setText(text); }

void CGeneralPage::SetAddressLine6(const QString& text) { m_address6->setText(text); }
