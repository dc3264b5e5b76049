#include "SettingsPages.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "PageBuilder.h"
#include "RelaymarkDlg.h"
#include "settings/Scrambler.h"
#include "resources/StringTable.h"

namespace {

using R = CSettingsRecord;
using B = BindingKind;

// Each page's controls in the order their values are taken.
const CPageBinding kFtpBindings[] = {
    {IDC_FTP_SITE, "FTPSite", B::Text, &R::FTPSite},       {IDC_FTP_PASSWORD, "Password", B::Password, &R::Password},
    {IDC_FTP_TEMPLATE, "Template", B::Path, &R::Template}, {IDC_FTP_USER, "User", B::Text, &R::User},
    {IDC_FTP_UPLOAD, "Upload", B::Text, &R::Upload},       {IDC_FTP_PASV, "PASV", B::Check, nullptr, &R::PASV},
    {IDC_FTP_PORT, "Port", B::Integer, nullptr, &R::Port},
};
const CResourceId kFtpEnableOrder[] = {IDC_FTP_SITE,   IDC_FTP_PASSWORD, IDC_FTP_TEMPLATE, IDC_FTP_USER,
                                       IDC_FTP_UPLOAD, IDC_FTP_PASV,     IDC_FTP_PORT,     IDC_FTP_BROWSE_TEMPLATE};

const CPageBinding kDynDnsBindings[] = {
    {IDC_DYNDNS_HOST, "DynDNSHost", B::Text, &R::DynDNSHost},
    {IDC_DYNDNS_USER, "DynDNSUser", B::Text, &R::DynDNSUser},
    {IDC_DYNDNS_PASSWORD, "DynDNSPassword", B::Password, &R::DynDNSPassword},
    {IDC_DYNDNS_WILDCARDS, "DynDNSWildcards", B::Check, nullptr, &R::DynDNSWildcards},
};
const CResourceId kDynDnsEnableOrder[] = {IDC_DYNDNS_HOST, IDC_DYNDNS_PASSWORD, IDC_DYNDNS_USER, IDC_DYNDNS_WILDCARDS};

const CPageBinding kEmailBindings[] = {
    {IDC_EMAIL_SERVER, "EmailServer", B::Text, &R::EmailServer},
    {IDC_EMAIL_USER, "EmailUser", B::Text, &R::EmailUser},
    {IDC_EMAIL_SENDER, "EmailSender", B::Text, &R::EmailSender},
    {IDC_EMAIL_ANONYMOUS, "EmailAnonymous", B::Check, nullptr, &R::EmailAnonymous},
    {IDC_EMAIL_PASSWORD, "EmailPassword", B::Password, &R::EmailPassword},
    {IDC_EMAIL_FRIENDLY, "EmailFriendly", B::Text, &R::EmailFriendly},
    {IDC_EMAIL_TO, "EmailTo", B::Text, &R::EmailTo},
};
// User and Password follow the Anonymous rule instead.
const CResourceId kEmailEnableOrder[] = {IDC_EMAIL_SERVER, IDC_EMAIL_SENDER, IDC_EMAIL_ANONYMOUS, IDC_EMAIL_FRIENDLY,
                                         IDC_EMAIL_TO};

const CPageBinding kLoggingBindings[] = {
    {IDC_LOGGING_ENABLE, "Debug", B::Check, nullptr, &R::Debug},
    {IDC_LOG_LEVEL_LOW, "DebugLevel", B::Radio, nullptr, &R::DebugLevel, 0},
    {IDC_LOG_LEVEL_HIGH, "DebugLevel", B::Radio, nullptr, &R::DebugLevel, 1},
};
const CResourceId kLoggingEnableOrder[] = {IDC_LOGGING_ENABLE, IDC_LOG_LEVEL_LOW, IDC_LOG_LEVEL_HIGH};

const SettingDef& Definition(const char* setting) { return *FindSetting(setting); }

}  // namespace

QString DefaultTemplateChooser(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QStringLiteral("Web Files (*.htm *.html *.asp);;All Files (*.*)"));
}

CSettingsPage::CSettingsPage(CRelaymarkDlg& window, const CPageTemplate& pageTemplate,
                             std::span<const CPageBinding> bindings, std::span<const CResourceId> enableOrder)
    : m_window(window), m_bindings(bindings), m_enableOrder(enableOrder) {
    BuildPage(*this, pageTemplate);
    for (const CPageBinding& binding : m_bindings) {
        switch (binding.kind) {
            case B::Text:
            case B::Password:
            case B::Integer:
                connect(Control<QLineEdit>(binding.control), &QLineEdit::textEdited, this,
                        [this, &binding] { OnChanged(binding); });
                break;
            case B::Check:
            case B::Radio:
                connect(Control<QAbstractButton>(binding.control), &QAbstractButton::clicked, this,
                        [this, &binding] { OnChanged(binding); });
                break;
            case B::Path:
                break;
        }
    }
    // Ten digits hold every 32-bit integer; a larger number is refused when it is taken.
    for (const CPageBinding& binding : m_bindings)
        if (binding.kind == B::Integer) Control<QLineEdit>(binding.control)->setMaxLength(10);
}

CSettingsStore& CSettingsPage::Store() { return m_window.Engine().Store(); }

void CSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Initialise();
}

void CSettingsPage::Initialise() {
    if (m_initialised) return;
    CSettingsStore& store = Store();
    for (const CPageBinding& binding : m_bindings) {
        const SettingDef& def = Definition(binding.setting);
        if (binding.text) {
            std::string stored = store.ReadText(def.name, def.defaultText);
            m_values.*binding.text = binding.kind == B::Password ? UnscramblePassword(stored) : stored;
        } else {
            m_values.*binding.number = store.ReadInt(def.name, def.defaultInt);
        }
    }
    PutValues();
    m_initialised = true;
    AfterRead();
    EnableControls(!m_window.Running());
}

bool CSettingsPage::TakeValues() {
    // Radio buttons of one member: none ticked reads as -1.
    int32_t CSettingsRecord::*radioMember = nullptr;
    for (const CPageBinding& binding : m_bindings) {
        switch (binding.kind) {
            case B::Text:
            case B::Password:
            case B::Path:
                m_values.*binding.text = Control<QLineEdit>(binding.control)->text().toStdString();
                break;
            case B::Check:
                m_values.*binding.number = Control<QAbstractButton>(binding.control)->isChecked() ? 1 : 0;
                break;
            case B::Radio:
                if (radioMember != binding.number) {
                    radioMember = binding.number;
                    m_values.*binding.number = -1;
                }
                if (Control<QAbstractButton>(binding.control)->isChecked())
                    m_values.*binding.number = binding.radioValue;
                break;
            case B::Integer: {
                QLineEdit* field = Control<QLineEdit>(binding.control);
                bool ok = false;
                int value = field->text().trimmed().toInt(&ok);
                if (!ok) {
                    ShowIntegerMessage(field);
                    return false;
                }
                m_values.*binding.number = value;
                break;
            }
        }
    }
    return true;
}

void CSettingsPage::PutValues() {
    for (const CPageBinding& binding : m_bindings) {
        switch (binding.kind) {
            case B::Text:
            case B::Password:
            case B::Path: {
                QLineEdit* field = Control<QLineEdit>(binding.control);
                field->setText(QString::fromStdString(m_values.*binding.text));
                field->setCursorPosition(0);
                break;
            }
            case B::Integer:
                Control<QLineEdit>(binding.control)->setText(QString::number(m_values.*binding.number));
                break;
            case B::Check:
                Control<QAbstractButton>(binding.control)->setChecked(m_values.*binding.number != 0);
                break;
            case B::Radio: {
                // An exclusive group cannot be cleared; a value of no button must show none ticked.
                auto* button = Control<QRadioButton>(binding.control);
                button->setAutoExclusive(false);
                button->setChecked(m_values.*binding.number == binding.radioValue);
                button->setAutoExclusive(true);
                break;
            }
        }
    }
}

void CSettingsPage::ShowIntegerMessage(QLineEdit* field) {
    field->setFocus();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Relaymark"), QString::fromUtf8(kIntegerMessage),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void CSettingsPage::OnChanged(const CPageBinding& binding) {
    TakeValues();
    Write(binding);
    AfterChange(binding);
}

void CSettingsPage::Write(const CPageBinding& binding) {
    CSettingsStore& store = Store();
    const char* name = Definition(binding.setting).name;
    if (binding.text)
        store.WriteText(
            name, binding.kind == B::Password ? ScramblePassword(m_values.*binding.text) : m_values.*binding.text);
    else
        store.WriteInt(name, m_values.*binding.number);
}

void CSettingsPage::EnableControls(bool enable) {
    if (!m_initialised) return;
    for (const CResourceId& id : m_enableOrder) Control<QWidget>(id)->setEnabled(enable);
    AfterEnable(enable);
}

CFTPSettings::CFTPSettings(CRelaymarkDlg& window)
    : CSettingsPage(window, kFtpTemplate, kFtpBindings, kFtpEnableOrder), chooseTemplate(DefaultTemplateChooser) {
    connect(Control<QPushButton>(IDC_FTP_BROWSE_TEMPLATE), &QPushButton::clicked, this, [this] { OnChooseTemplate(); });
}

void CFTPSettings::OnChooseTemplate() {
    QString chosen = chooseTemplate ? chooseTemplate(this) : QString();
    if (chosen.isEmpty()) return;
    m_values.Template = QFileInfo(chosen).absoluteFilePath().toStdString();
    PutValues();
    Store().WriteText("Template", m_values.Template);
}

CDynDNSSettings::CDynDNSSettings(CRelaymarkDlg& window)
    : CSettingsPage(window, kDynDnsTemplate, kDynDnsBindings, kDynDnsEnableOrder) {}

CEmailSettings::CEmailSettings(CRelaymarkDlg& window)
    : CSettingsPage(window, kEmailTemplate, kEmailBindings, kEmailEnableOrder) {}

void CEmailSettings::ApplyAnonymousRule() {
    TakeValues();
    const bool authenticate = m_values.EmailAnonymous == 0;
    Control<QWidget>(IDC_EMAIL_USER)->setEnabled(authenticate);
    Control<QWidget>(IDC_EMAIL_PASSWORD)->setEnabled(authenticate);
}

void CEmailSettings::AfterChange(const CPageBinding& binding) {
    if (binding.control.id == IDC_EMAIL_ANONYMOUS.id) ApplyAnonymousRule();
}

void CEmailSettings::AfterEnable(bool enable) {
    if (enable) {
        ApplyAnonymousRule();
    } else {
        Control<QWidget>(IDC_EMAIL_USER)->setEnabled(false);
        Control<QWidget>(IDC_EMAIL_PASSWORD)->setEnabled(false);
    }
}

void CEmailSettings::AfterRead() { ApplyAnonymousRule(); }

CLoggingSettings::CLoggingSettings(CRelaymarkDlg& window)
    : CSettingsPage(window, kLoggingTemplate, kLoggingBindings, kLoggingEnableOrder) {}

void CLoggingSettings::AfterChange(const CPageBinding& binding) {
    if (binding.control.id != IDC_LOGGING_ENABLE.id) return;
    const bool logging = m_values.Debug != 0;
    Control<QWidget>(IDC_LOG_LEVEL_LOW)->setEnabled(logging);
    Control<QWidget>(IDC_LOG_LEVEL_HIGH)->setEnabled(logging);
}
