// The General page: Start/Stop, Hide, the general options, the address line and the progress list.
// The options are written to the store the moment they change; the engine reads them when monitoring
// starts.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "PageHost.h"
#include "settings/Settings.h"
class CProgressListBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CGeneralPage : public QWidget {
    Q_OBJECT
public:
    CGeneralPage(IPageHost& host, QWidget* parent = nullptr);

    // The engine (re)loaded its record: show its values; "..." is enabled exactly when CallExternal is.
    void ShowSettings(const CSettingsRecord& record);
    // Option controls usable only while stopped, the Start button's text, the settings pages.
    void ApplyRunState(bool running);
    void SetAddressLine(const QString& text);
    // The IPv6 address under the IPv4 one; empty while IPv6 is off.
    void SetAddressLine6(const QString& text);

    CProgressListBox& ProgressList() { return *m_progress; }

    // Asks for the external program; empty when cancelled. Tests replace the file dialog.
    std::function<QString(QWidget* parent)> chooseExternalProgram;

private:
    // Takes every option from the controls into the records. False (after telling the user) when the
    // refresh field holds no whole number; the period then keeps its old value.
    bool TakeValues();
    void PutValues();
    void OnCheckBoxClicked(QCheckBox* box, SettingKey setting);
    void OnRefreshEdited();
    void OnBrowseExternal();
    void ShowPositiveIntegerMessage();

    IPageHost& m_host;
    // The page's view of the record: what it shows and puts back into the controls. The engine takes the
    // values from the store when monitoring starts.
    CSettingsRecord m_values;

    QPushButton* m_start;
    QPushButton* m_browse;
    QLineEdit* m_refresh;
    QLineEdit* m_external;
    QLabel* m_address;
    QLabel* m_address6;
    CProgressListBox* m_progress;
};

QString DefaultExternalProgramChooser(QWidget* parent);
