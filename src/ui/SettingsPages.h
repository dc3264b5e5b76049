// The FTP, DynDNS, Email, Logging and Address Check pages. Each reads its values from the store when its tab is first
// opened, writes a value the moment its control changes (passwords scrambled) and is disabled while
// monitoring runs. The engine reads the store again when monitoring is next started.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "PageHost.h"
#include "resources/Templates.h"
#include "settings/Settings.h"

class QLineEdit;

enum class BindingKind {
    Text,
    Password,  // shown plain in its masked field, stored scrambled
    Path,      // read-only; written only by its chooser
    Check,
    Integer,  // a number field; text that is no integer keeps the previous value
    Radio,    // one button of a group sharing the member; radioValue is its value
    Choice,   // one button of a group sharing a text member; choice is its text, and the group's first
              // button also stands for any text no button names
    List,     // a list box of texts in plain words, each standing for a stored text
};

// One entry of a List: the value stored, and what the user reads.
struct CListItem {
    const char* value;
    const char* text;
};

// One control of a page: the value it shows, the setting it writes, and how.
struct CPageBinding {
    CResourceId control;
    SettingKey setting;
    BindingKind kind;
    std::string CSettingsRecord::*text = nullptr;
    int32_t CSettingsRecord::*number = nullptr;
    int32_t radioValue = 0;
    const char* choice = nullptr;
    std::span<const CListItem> items = {};
};

class CSettingsPage : public QWidget {
    Q_OBJECT
public:
    // bindings: in the order the values are taken from the controls. enableOrder: the inputs
    // EnableControls sets, in that order.
    CSettingsPage(IPageHost& host, const CPageTemplate& pageTemplate, std::span<const CPageBinding> bindings,
                  std::span<const CResourceId> enableOrder);

    // Reads the values, shows them and applies the page's rules, the first time only; the page does it
    // when its tab is first opened.
    void Initialise();
    bool Initialised() const { return m_initialised; }
    // Enables or disables the page's inputs; does nothing before the page has been initialised, which
    // reads the running flag itself.
    void EnableControls(bool enable);

    // The values as the page last took or read them.
    const CSettingsRecord& Values() const { return m_values; }

protected:
    void showEvent(QShowEvent* event) override;

    // Takes every value from the controls in the bindings' order. An integer field without an integer
    // tells the user, keeps its previous value and stops the taking there: false.
    bool TakeValues();
    void PutValues();
    template <class T>
    T* Control(const CResourceId& id) const {
        return findChild<T*>(QString::fromUtf8(id.name));
    }
    CSettingsStore& Store();

    // What a page does after a control's value was written, and after EnableControls.
    virtual void AfterChange(const CPageBinding&) {}
    virtual void AfterEnable(bool) {}
    virtual void AfterRead() {}

    IPageHost& m_host;
    CSettingsRecord m_values;

private:
    void OnChanged(const CPageBinding& binding);
    void Write(const CPageBinding& binding);
    void PutList(const CPageBinding& binding);
    void ShowIntegerMessage(QLineEdit* field);
    const CPageBinding* FirstChoiceOf(std::string CSettingsRecord::*member) const;

    std::span<const CPageBinding> m_bindings;
    std::span<const CResourceId> m_enableOrder;
    bool m_initialised = false;
};

class CFTPSettings : public CSettingsPage {
    Q_OBJECT
public:
    explicit CFTPSettings(IPageHost& host);
    // Ask for the template file and the SFTP key file; empty when cancelled. Tests replace the file dialogs.
    std::function<QString(QWidget* parent)> chooseTemplate;
    std::function<QString(QWidget* parent)> chooseKeyFile;

private:
    void OnChooseTemplate();
    void OnChooseKeyFile();
};

class CDynDNSSettings : public CSettingsPage {
    Q_OBJECT
public:
    explicit CDynDNSSettings(IPageHost& host);
};

class CEmailSettings : public CSettingsPage {
    Q_OBJECT
public:
    explicit CEmailSettings(IPageHost& host);
    // User and Password are usable exactly when Anonymous is clear.
    void ApplyAnonymousRule();
    // Asks for the CA file; empty when cancelled. Tests replace the file dialog.
    std::function<QString(QWidget* parent)> chooseCaFile;

private:
    void OnChooseCaFile();

protected:
    void AfterChange(const CPageBinding& binding) override;
    void AfterEnable(bool enable) override;
    void AfterRead() override;
};

class CLoggingSettings : public CSettingsPage {
    Q_OBJECT
public:
    explicit CLoggingSettings(IPageHost& host);

protected:
    void AfterChange(const CPageBinding& binding) override;
};

// The address-check pages of each family and their fallbacks.
class CAddressSettings : public CSettingsPage {
    Q_OBJECT
public:
    explicit CAddressSettings(IPageHost& host);
};

QString DefaultTemplateChooser(QWidget* parent);
QString DefaultCaFileChooser(QWidget* parent);
QString DefaultKeyFileChooser(QWidget* parent);
