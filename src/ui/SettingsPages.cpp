/*
 * Settings pages, each built from a template and a table of bindings. A binding ties a control to
 * a stored setting key and to a member of the page's m_values record. On first show, Initialise
 * reads the store into m_values, unscrambling passwords, and PutValues copies m_values onto the
 * controls. Each user edit runs OnChanged: TakeValues reads every control back into m_values,
 * Write stores only the changed binding's setting, and AfterChange lets the page react. The FTP,
 * DynDNS, Email, Logging and Address pages differ in their tables, their file choosers and their
 * hooks.
 */
#include "SettingsPages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "PageBuilder.h"
#include "platform/Text.h"
#include "resources/StringTable.h"
#include "settings/Scrambler.h"

namespace {

using R = CSettingsRecord;
using B = BindingKind;

// The FTP page's security modes in plain words.
const CListItem kFtpSecurityItems[] = {
    {"auto", "Automatic: TLS when the server offers it"},
    {"explicit", "FTPS, explicit: TLS required (port 21)"},
    {"implicit", "FTPS, implicit: TLS from the start (port 990)"},
    {"sftp", "SFTP: file transfer over SSH (port 22)"},
    {"none", "None: plain FTP, password sent readable"},
};

// The value is what is stored and the text is what the list shows; PutList matches stored values
// against the values in lower case.
const CListItem kEmailSecurityItems[] = {
    {"auto", "Automatic (encrypted when offered)"},
    {"starttls", "STARTTLS, required (port 587)"},
    {"tls", "TLS from the start (port 465)"},
    {"none", "None (never encrypted)"},
};

// Each page's controls in the order their values are taken.
const CPageBinding kFtpBindings[] = {
    {IDC_FTP_SITE, SettingKey::FTPSite, B::Text, &R::FTPSite},
    {IDC_FTP_SECURITY, SettingKey::FTPSecurity, B::List, &R::FTPSecurity, nullptr, 0, nullptr, kFtpSecurityItems},
    {IDC_FTP_PASSWORD, SettingKey::Password, B::Password, &R::Password},
    {IDC_FTP_TEMPLATE, SettingKey::Template, B::Path, &R::Template},
    {IDC_FTP_USER, SettingKey::User, B::Text, &R::User},
    {IDC_FTP_UPLOAD, SettingKey::Upload, B::Text, &R::Upload},
    {IDC_FTP_PASV, SettingKey::PASV, B::Check, nullptr, &R::PASV},
    {IDC_FTP_PORT, SettingKey::Port, B::Integer, nullptr, &R::Port},
    {IDC_FTP_KEY_FILE, SettingKey::FTPKeyFile, B::Text, &R::FTPKeyFile},
};
// This also lists the two browse buttons, which have no binding, so they are enabled and disabled
// along with the fields.
const CResourceId kFtpEnableOrder[] = {
    IDC_FTP_SITE, IDC_FTP_SECURITY, IDC_FTP_PASSWORD,        IDC_FTP_TEMPLATE, IDC_FTP_USER,           IDC_FTP_UPLOAD,
    IDC_FTP_PASV, IDC_FTP_PORT,     IDC_FTP_BROWSE_TEMPLATE, IDC_FTP_KEY_FILE, IDC_FTP_BROWSE_KEY_FILE};

// All three Choice bindings share DynDNSIPv6Mode; whichever button is ticked writes its own word
// into that one member.
const CPageBinding kDynDnsBindings[] = {
    {IDC_DYNDNS_HOST, SettingKey::DynDNSHost, B::Text, &R::DynDNSHost},
    {IDC_DYNDNS_USER, SettingKey::DynDNSUser, B::Text, &R::DynDNSUser},
    {IDC_DYNDNS_PASSWORD, SettingKey::DynDNSPassword, B::Password, &R::DynDNSPassword},
    {IDC_DYNDNS_WILDCARDS, SettingKey::DynDNSWildcards, B::Check, nullptr, &R::DynDNSWildcards},
    {IDC_DYNDNS_IPV6_COMMA, SettingKey::DynDNSIPv6Mode, B::Choice, &R::DynDNSIPv6Mode, nullptr, 0, "comma"},
    {IDC_DYNDNS_IPV6_PARAM, SettingKey::DynDNSIPv6Mode, B::Choice, &R::DynDNSIPv6Mode, nullptr, 0, "param"},
    {IDC_DYNDNS_IPV6_SEPARATE, SettingKey::DynDNSIPv6Mode, B::Choice, &R::DynDNSIPv6Mode, nullptr, 0, "separate"},
};
const CResourceId kDynDnsEnableOrder[] = {IDC_DYNDNS_HOST,         IDC_DYNDNS_PASSWORD,   IDC_DYNDNS_USER,
                                          IDC_DYNDNS_WILDCARDS,    IDC_DYNDNS_IPV6_COMMA, IDC_DYNDNS_IPV6_PARAM,
                                          IDC_DYNDNS_IPV6_SEPARATE};

const CPageBinding kEmailBindings[] = {
    {IDC_EMAIL_SERVER, SettingKey::EmailServer, B::Text, &R::EmailServer},
    {IDC_EMAIL_USER, SettingKey::EmailUser, B::Text, &R::EmailUser},
    {IDC_EMAIL_SENDER, SettingKey::EmailSender, B::Text, &R::EmailSender},
    {IDC_EMAIL_ANONYMOUS, SettingKey::EmailAnonymous, B::Check, nullptr, &R::EmailAnonymous},
    {IDC_EMAIL_PASSWORD, SettingKey::EmailPassword, B::Password, &R::EmailPassword},
    {IDC_EMAIL_FRIENDLY, SettingKey::EmailFriendly, B::Text, &R::EmailFriendly},
    {IDC_EMAIL_TO, SettingKey::EmailTo, B::Text, &R::EmailTo},
    {IDC_EMAIL_SECURITY, SettingKey::EmailSecurity, B::List, &R::EmailSecurity, nullptr, 0, nullptr,
     kEmailSecurityItems},
    {IDC_EMAIL_CAFILE, SettingKey::CAFile, B::Text, &R::CAFile},
};
// User and Password follow the Anonymous rule instead.
const CResourceId kEmailEnableOrder[] = {IDC_EMAIL_SERVER,   IDC_EMAIL_SENDER,       IDC_EMAIL_ANONYMOUS,
                                         IDC_EMAIL_FRIENDLY, IDC_EMAIL_TO,           IDC_EMAIL_SECURITY,
                                         IDC_EMAIL_CAFILE,   IDC_EMAIL_BROWSE_CAFILE};

// Both radio buttons share DebugLevel and must stay next to each other: TakeValues resets the
// member at the first button of a run, and the ticked one sets 0 or 1.
const CPageBinding kLoggingBindings[] = {
    {IDC_LOGGING_ENABLE, SettingKey::Debug, B::Check, nullptr, &R::Debug},
    {IDC_LOG_LEVEL_LOW, SettingKey::DebugLevel, B::Radio, nullptr, &R::DebugLevel, 0},
    {IDC_LOG_LEVEL_HIGH, SettingKey::DebugLevel, B::Radio, nullptr, &R::DebugLevel, 1},
};
const CResourceId kLoggingEnableOrder[] = {IDC_LOGGING_ENABLE, IDC_LOG_LEVEL_LOW, IDC_LOG_LEVEL_HIGH};

// Text fields only, with no hooks, so this page behaves exactly as the base page does.
const CPageBinding kAddressBindings[] = {
    {IDC_CHECK_URL, SettingKey::AddressCheckURL, B::Text, &R::AddressCheckURL},
    {IDC_CHECK_FALLBACKS, SettingKey::AddressCheckFallbackURLs, B::Text, &R::AddressCheckFallbackURLs},
    {IDC_CHECK_URL6, SettingKey::AddressCheckURL6, B::Text, &R::AddressCheckURL6},
    {IDC_CHECK_FALLBACKS6, SettingKey::AddressCheckFallbackURLs6, B::Text, &R::AddressCheckFallbackURLs6},
};
const CResourceId kAddressEnableOrder[] = {IDC_CHECK_URL, IDC_CHECK_FALLBACKS, IDC_CHECK_URL6, IDC_CHECK_FALLBACKS6};

// True when the trimmed value equals the binding's word, ignoring case: " Param " names the
// "param" button.
bool ChoiceNames(const CPageBinding& binding, const std::string& value) {
    return EqualNoCase(Trim(value), binding.choice);
}

}  // namespace

// Returns an empty string when the user cancels; the callers treat empty as no choice.
QString DefaultTemplateChooser(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QStringLiteral("Web Files (*.htm *.html *.asp);;All Files (*.*)"));
}

QString DefaultCaFileChooser(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QStringLiteral("Certificates (*.pem *.crt *.cer);;All Files (*)"));
}

QString DefaultKeyFileChooser(QWidget* parent) {
    // Keys usually live in ~/.ssh, a hidden folder the dialog would not show by itself.
    return QFileDialog::getOpenFileName(parent, QString(), QDir::home().filePath(QStringLiteral(".ssh")),
                                        QStringLiteral("All Files (*)"), nullptr, QFileDialog::DontResolveSymlinks);
}

// The lambdas keep references into the binding tables, so those tables must outlive the page.
// setText, setChecked and setCurrentIndex do not emit textEdited, clicked or activated, so
// PutValues never starts a write. Path fields have no handler: only the page's own chooser stores
// them.
CSettingsPage::CSettingsPage(IPageHost& host, const CPageTemplate& pageTemplate, std::span<const CPageBinding> bindings,
                             std::span<const CResourceId> enableOrder)
    : m_host(host), m_bindings(bindings), m_enableOrder(enableOrder) {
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
            case B::Choice:
                connect(Control<QAbstractButton>(binding.control), &QAbstractButton::clicked, this,
                        [this, &binding] { OnChanged(binding); });
                break;
            case B::Path:
                break;
            case B::List: {
                auto* box = Control<QComboBox>(binding.control);
                for (const CListItem& item : binding.items)
                    box->addItem(QString::fromUtf8(item.text), QString::fromUtf8(item.value));
                // The items are added before the signal is connected; activated fires only on a
                // user's choice.
                connect(box, &QComboBox::activated, this, [this, &binding] { OnChanged(binding); });
                break;
            }
        }
    }
    // Ten digits hold every 32-bit integer; a larger number is refused when it is taken.
    for (const CPageBinding& binding : m_bindings)
        if (binding.kind == B::Integer) Control<QLineEdit>(binding.control)->setMaxLength(10);
}

CSettingsStore& CSettingsPage::Store() { return m_host.Store(); }

// Values are loaded lazily on the first show; later shows return early from Initialise.
void CSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Initialise();
}

void CSettingsPage::Initialise() {
    if (m_initialised) return;
    CSettingsSnapshot stored = Store().Read();
    for (const CPageBinding& binding : m_bindings) {
        if (binding.text) {
            std::string text = stored.Text(binding.setting);
            // Passwords are stored scrambled and held plain in m_values; Write scrambles them
            // again.
            m_values.*binding.text = binding.kind == B::Password ? UnscramblePassword(text) : text;
        } else {
            // A binding without a text member is numeric: Check, Radio and Integer.
            m_values.*binding.number = stored.Int(binding.setting);
        }
    }
    PutValues();
    // The flag is set before the hooks run, because EnableControls does nothing until it is set.
    m_initialised = true;
    AfterRead();
    // The controls stay disabled while the engine is running.
    EnableControls(!m_host.Running());
}

// Reads every control into m_values in table order. It returns false at the first unreadable
// integer, leaving the bindings after it unread.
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
            case B::List:
                m_values.*binding.text = Control<QComboBox>(binding.control)->currentData().toString().toStdString();
                break;
            case B::Radio:
                // For example, on the Logging page with Low unticked and High ticked, the Low
                // binding sets DebugLevel to -1 and the High binding then sets it to 1.
                if (radioMember != binding.number) {
                    radioMember = binding.number;
                    m_values.*binding.number = -1;
                }
                if (Control<QAbstractButton>(binding.control)->isChecked())
                    m_values.*binding.number = binding.radioValue;
                break;
            case B::Choice:
                // With no button ticked the text stays as it is.
                if (Control<QAbstractButton>(binding.control)->isChecked()) m_values.*binding.text = binding.choice;
                break;
            case B::Integer: {
                QLineEdit* field = Control<QLineEdit>(binding.control);
                bool ok = false;
                // "  21 " gives 21; an empty field, letters, or a number outside int fail and show
                // the warning.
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
                // Puts the cursor at the start, so a long value shows its beginning.
                field->setCursorPosition(0);
                break;
            }
            case B::Integer:
                Control<QLineEdit>(binding.control)->setText(QString::number(m_values.*binding.number));
                break;
            case B::Check:
                Control<QAbstractButton>(binding.control)->setChecked(m_values.*binding.number != 0);
                break;
            case B::List:
                PutList(binding);
                break;
            case B::Radio: {
                // An exclusive group cannot be cleared; a value of no button must show none ticked.
                auto* button = Control<QRadioButton>(binding.control);
                button->setAutoExclusive(false);
                button->setChecked(m_values.*binding.number == binding.radioValue);
                button->setAutoExclusive(true);
                break;
            }
            // A button is ticked when the value names it. The first button of the member is also
            // ticked when no button names the value, so an empty or unknown DynDNSIPv6Mode shows
            // "comma" ticked, while "PARAM" ticks "param".
            case B::Choice: {
                const std::string& value = m_values.*binding.text;
                bool ticked = ChoiceNames(binding, value);
                if (&binding == FirstChoiceOf(binding.text)) {
                    bool named = false;
                    for (const CPageBinding& other : m_bindings)
                        named = named ||
                                (other.kind == B::Choice && other.text == binding.text && ChoiceNames(other, value));
                    ticked = ticked || !named;
                }
                Control<QAbstractButton>(binding.control)->setChecked(ticked);
                break;
            }
        }
    }
}

// Selects the item whose value equals the stored text, trimmed and in lower case: " STARTTLS "
// selects the second email item. A value found in no item is appended, with its trimmed text as
// both its label and its data.
void CSettingsPage::PutList(const CPageBinding& binding) {
    auto* box = Control<QComboBox>(binding.control);
    const QString stored = QString::fromStdString(m_values.*binding.text).trimmed();
    int index = box->findData(stored.toLower());
    if (index < 0) {
        // A value written by hand that means nothing is shown as it is, and kept until the user chooses.
        box->addItem(stored, stored);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// The first Choice binding in table order that writes this member, or nullptr if there is none.
const CPageBinding* CSettingsPage::FirstChoiceOf(std::string CSettingsRecord::*member) const {
    for (const CPageBinding& binding : m_bindings)
        if (binding.kind == B::Choice && binding.text == member) return &binding;
    return nullptr;
}

// open() does not block: the warning is window-modal, deletes itself when closed, and leaves focus
// in the offending field.
void CSettingsPage::ShowIntegerMessage(QLineEdit* field) {
    field->setFocus();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Relaymark"), QString::fromUtf8(kIntegerMessage),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The return value of TakeValues is ignored here; the changed binding's setting is written
// whatever it returns.
void CSettingsPage::OnChanged(const CPageBinding& binding) {
    TakeValues();
    Write(binding);
    AfterChange(binding);
}

// Writes only this binding's setting; the other members in m_values are not stored here.
void CSettingsPage::Write(const CPageBinding& binding) {
    if (binding.text)
        Store().Write(binding.setting,
                      binding.kind == B::Password ? ScramblePassword(m_values.*binding.text) : m_values.*binding.text);
    else
        Store().Write(binding.setting, m_values.*binding.number);
}

// Before the first Initialise this is ignored; Initialise itself applies the running state
// afterwards.
void CSettingsPage::EnableControls(bool enable) {
    if (!m_initialised) return;
    for (const CResourceId& id : m_enableOrder) Control<QWidget>(id)->setEnabled(enable);
    AfterEnable(enable);
}

// The chooser members can be replaced; an empty one opens no dialog and counts as a cancel.
CFTPSettings::CFTPSettings(IPageHost& host)
    : CSettingsPage(host, kFtpTemplate, kFtpBindings, kFtpEnableOrder),
      chooseTemplate(DefaultTemplateChooser),
      chooseKeyFile(DefaultKeyFileChooser) {
    connect(Control<QPushButton>(IDC_FTP_BROWSE_TEMPLATE), &QPushButton::clicked, this, [this] { OnChooseTemplate(); });
    connect(Control<QPushButton>(IDC_FTP_BROWSE_KEY_FILE), &QPushButton::clicked, this, [this] { OnChooseKeyFile(); });
}

// On cancel nothing changes. Otherwise the absolute path goes into m_values, every control is
// redrawn, and only the key-file setting is written.
void CFTPSettings::OnChooseKeyFile() {
    QString chosen = chooseKeyFile ? chooseKeyFile(this) : QString();
    if (chosen.isEmpty()) return;
    m_values.FTPKeyFile = QFileInfo(chosen).absoluteFilePath().toStdString();
    PutValues();
    Store().Write(SettingKey::FTPKeyFile, m_values.FTPKeyFile);
}

void CFTPSettings::OnChooseTemplate() {
    QString chosen = chooseTemplate ? chooseTemplate(this) : QString();
    if (chosen.isEmpty()) return;
    m_values.Template = QFileInfo(chosen).absoluteFilePath().toStdString();
    PutValues();
    Store().Write(SettingKey::Template, m_values.Template);
}

CDynDNSSettings::CDynDNSSettings(IPageHost& host)
    : CSettingsPage(host, kDynDnsTemplate, kDynDnsBindings, kDynDnsEnableOrder) {}

CEmailSettings::CEmailSettings(IPageHost& host)
    : CSettingsPage(host, kEmailTemplate, kEmailBindings, kEmailEnableOrder), chooseCaFile(DefaultCaFileChooser) {
    Control<QLineEdit>(IDC_EMAIL_CAFILE)
        ->setToolTip(QStringLiteral("Certificates to trust instead of the system's, for every encrypted connection "
                                    "(mail, FTP, web pages). Empty: the system's."));
    connect(Control<QPushButton>(IDC_EMAIL_BROWSE_CAFILE), &QPushButton::clicked, this, [this] { OnChooseCaFile(); });
}

// TakeValues runs first, so redrawing every control from m_values keeps what the other fields
// show.
void CEmailSettings::OnChooseCaFile() {
    QString chosen = chooseCaFile ? chooseCaFile(this) : QString();
    if (chosen.isEmpty()) return;
    TakeValues();
    m_values.CAFile = QFileInfo(chosen).absoluteFilePath().toStdString();
    PutValues();
    Store().Write(SettingKey::CAFile, m_values.CAFile);
}

// The user and password fields are enabled only when Anonymous is unticked, as read back from its
// checkbox.
void CEmailSettings::ApplyAnonymousRule() {
    TakeValues();
    const bool authenticate = m_values.EmailAnonymous == 0;
    Control<QWidget>(IDC_EMAIL_USER)->setEnabled(authenticate);
    Control<QWidget>(IDC_EMAIL_PASSWORD)->setEnabled(authenticate);
}

// Only the Anonymous checkbox affects other controls on this page.
void CEmailSettings::AfterChange(const CPageBinding& binding) {
    if (binding.control.id == IDC_EMAIL_ANONYMOUS.id) ApplyAnonymousRule();
}

// Disabling turns both fields off whatever Anonymous says; enabling hands the decision back to the
// Anonymous rule.
void CEmailSettings::AfterEnable(bool enable) {
    if (enable) {
        ApplyAnonymousRule();
    } else {
        Control<QWidget>(IDC_EMAIL_USER)->setEnabled(false);
        Control<QWidget>(IDC_EMAIL_PASSWORD)->setEnabled(false);
    }
}

// Runs once after the first read, so the fields match the stored Anonymous value before any edit.
void CEmailSettings::AfterRead() { ApplyAnonymousRule(); }

CLoggingSettings::CLoggingSettings(IPageHost& host)
    : CSettingsPage(host, kLoggingTemplate, kLoggingBindings, kLoggingEnableOrder) {}

// When the Enable checkbox changes, both level buttons follow it; m_values.Debug was just taken by
// OnChanged.
void CLoggingSettings::AfterChange(const CPageBinding& binding) {
    if (binding.control.id != IDC_LOGGING_ENABLE.id) return;
    const bool logging = m_values.Debug != 0;
    Control<QWidget>(IDC_LOG_LEVEL_LOW)->setEnabled(logging);
    Control<QWidget>(IDC_LOG_LEVEL_HIGH)->setEnabled(logging);
}

CAddressSettings::CAddressSettings(IPageHost& host)
    : CSettingsPage(host, kAddressTemplate, kAddressBindings, kAddressEnableOrder) {}
