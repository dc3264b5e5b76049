// CStatusPage: the Status page. The current address (both, with IPv6 on) and, for FTP, DynDNS and e-mail, whether each
// carries it: the facts relaymarkd --status prints, updated after every pass.
#pragma once

#include <QWidget>

#include "engine/Delivery.h"

class QLabel;

class CStatusPage : public QWidget {
    Q_OBJECT
public:
    explicit CStatusPage(QWidget* parent = nullptr);

    void Show(const CDeliveryStatus& status);

private:
    QLabel* m_address;
    QLabel* m_address6;    // empty while IPv6 is off
    QLabel* m_methods[3];  // FTP, DynDNS, Email
};
