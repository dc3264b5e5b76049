/*
 * Builds the Status page from its template, then finds its address and method labels by object
 * name and writes into them the texts of a delivery status. The three method labels wrap and align
 * to the top so that a long failure text stays within its area.
 */
#include "StatusPage.h"

#include <QLabel>

#include "PageBuilder.h"
#include "resources/Templates.h"

namespace {

// Returns null when the page has no label of that name, so BuildPage must run before any lookup.
QLabel* Label(QWidget& page, const CResourceId& id) { return page.findChild<QLabel*>(QString::fromUtf8(id.name)); }

}  // namespace

CStatusPage::CStatusPage(QWidget* parent) : QWidget(parent) {
    BuildPage(*this, kStatusTemplate);
    m_address = Label(*this, IDC_STATUS_ADDRESS);
    m_address6 = Label(*this, IDC_STATUS_ADDRESS6);
    m_methods[0] = Label(*this, IDC_STATUS_FTP);
    m_methods[1] = Label(*this, IDC_STATUS_DYNDNS);
    m_methods[2] = Label(*this, IDC_STATUS_EMAIL);
    // A failure's text may be long: it wraps within its three lines.
    for (QLabel* label : m_methods) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
}

void CStatusPage::Show(const CDeliveryStatus& status) {
    std::vector<std::string> lines = status.Lines();
    m_address->setText(QString::fromStdString(lines[0]));
    // With IPv6 off the second label is cleared, so an IPv6 address from an earlier status does
    // not stay on screen.
    m_address6->setText(status.ipv6 ? QString::fromStdString(lines[1]) : QString());
    // At most three methods are shown; a label with no matching method keeps the text it had.
    for (size_t i = 0; i < status.methods.size() && i < 3; ++i)
        m_methods[i]->setText(QString::fromStdString(status.methods[i].Text()));
}
