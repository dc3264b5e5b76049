/*
 * Turns a page template into widgets: CDialogUnits converts dialog units to pixels from the page's
 * font, CreateControl picks a widget class by control kind, and BuildPage walks the controls in
 * template order. A control lying wholly inside an earlier group box becomes its child with
 * coordinates made relative, controls with text widen to fit it, and a label with a mnemonic
 * becomes the buddy of the next control that is not a group box. The template's order therefore
 * matters: a group must come before its contents and a label before its target.
 */
#include "PageBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTextBrowser>
#include <algorithm>
#include <vector>

#include "Icons.h"
#include "ProgressListBox.h"
#include "StaticLink.h"

CDialogUnits::CDialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    // The 52 letters give twice the average width per 26; adding 1 and halving rounds to the
    // nearest pixel: an advance of 364 gives 14, then 7, so X(10) is (70 + 2) / 4 = 18.
    int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Kept at least 1 so no conversion collapses to zero.
    m_baseX = std::max(1, (letters / 26 + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

// Sizes convert like positions: with bases 7 and 16, Rect(10, 10, 40, 14) is (18, 20, 70, 28).
QRect CDialogUnits::Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

namespace {

const int kIconSize = 32;

// Edges count as inside, so a control touching the group's frame still joins the group.
bool Inside(const CControlTemplate& inner, const CControlTemplate& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

QWidget* CreateControl(const CControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case ControlKind::DefaultButton: {
            auto* button = new QPushButton(text, parent);
            button->setDefault(true);
            return button;
        }
        case ControlKind::Button:
            return new QPushButton(text, parent);
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::RadioButton:
            return new QRadioButton(text, parent);
        case ControlKind::Label:
        case ControlKind::CentredLabel: {
            auto* label = new QLabel(text, parent);
            // Template text is never read as rich text.
            label->setTextFormat(Qt::PlainText);
            if (control.kind == ControlKind::CentredLabel) label->setAlignment(Qt::AlignCenter);
            return label;
        }
        case ControlKind::Edit:
            return new QLineEdit(text, parent);
        case ControlKind::PasswordEdit: {
            auto* edit = new QLineEdit(text, parent);
            edit->setEchoMode(QLineEdit::Password);
            return edit;
        }
        case ControlKind::DigitsEdit: {
            auto* edit = new QLineEdit(text, parent);
            // Accepts digits only, the empty text included; the validator is parented to the edit
            // and goes with it.
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
            return edit;
        }
        case ControlKind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(text, parent);
            edit->setReadOnly(true);
            return edit;
        }
        case ControlKind::ComboBox:
            return new QComboBox(parent);
        case ControlKind::SunkenLine:
        case ControlKind::EtchedFrame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle((control.kind == ControlKind::SunkenLine ? QFrame::HLine : QFrame::Box) |
                                 QFrame::Sunken);
            return frame;
        }
        case ControlKind::Icon: {
            auto* icon = new QLabel(parent);
            // The control's text holds the icon number.
            icon->setPixmap(RelaymarkIcon(text.toInt()).pixmap(kIconSize, kIconSize));
            return icon;
        }
        case ControlKind::Link:
            return new CStaticLink(text, parent);
        case ControlKind::Browser:
            return new QTextBrowser(parent);
        case ControlKind::ProgressList:
            return new CProgressListBox(parent);
    }
    return nullptr;
}

// The width a control needs to show its whole text; 0 for controls whose text may scroll.
int WidthForText(const CControlTemplate& control, QWidget& widget) {
    switch (control.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::Label:
        case ControlKind::CentredLabel:
            return widget.sizeHint().width();
        case ControlKind::Button:
        case ControlKind::DefaultButton: {
            // Not the style's minimum button width: "..." must stay small.
            QString text = QString::fromUtf8(control.text).remove(QLatin1Char('&'));
            // The & only marks the mnemonic and is not drawn; two average characters leave a
            // margin, so "..." stays three dots wide plus that.
            return widget.fontMetrics().horizontalAdvance(text) + 2 * widget.fontMetrics().averageCharWidth();
        }
        default:
            return 0;
    }
}

}  // namespace

void BuildPage(QWidget& page, const CPageTemplate& pageTemplate) {
    const CDialogUnits units(page.font());
    page.setObjectName(QString::fromUtf8(pageTemplate.id.name));
    page.setFixedSize(units.X(pageTemplate.width), units.Y(pageTemplate.height));

    struct Group {
        const CControlTemplate* control;
        QWidget* widget;
    };
    std::vector<Group> groups;
    QLabel* pendingBuddy = nullptr;
    for (int i = 0; i < pageTemplate.count; ++i) {
        const CControlTemplate& control = pageTemplate.controls[i];
        QWidget* parent = &page;
        QRect rect = units.Rect(control.x, control.y, control.width, control.height);
        // Searched from the newest group back, so the latest enclosing group wins; group boxes
        // themselves always stay on the page, so their x and y are page coordinates.
        for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
            if (control.kind != ControlKind::GroupBox && Inside(control, *group->control)) {
                parent = group->widget;
                // A control at (15, 30) in a group at (10, 20) is placed at (5, 10) within it.
                rect.translate(-group->widget->x(), -group->widget->y());
                break;
            }
        }
        QWidget* widget = CreateControl(control, parent);
        if (control.id.name) widget->setObjectName(QString::fromUtf8(control.id.name));
        const int needed = WidthForText(control, *widget);
        // A centred text that needs more room grows on both sides.
        if (control.kind == ControlKind::CentredLabel && needed > rect.width())
            rect.translate(-(needed - rect.width()) / 2, 0);
        rect.setWidth(std::max(rect.width(), needed));
        if (control.kind == ControlKind::Icon) rect.setSize(QSize(kIconSize, kIconSize));
        // A list box's frame and arrow need more height than an edit field of the same row.
        if (control.kind == ControlKind::ComboBox) rect.setHeight(std::max(rect.height(), widget->sizeHint().height()));
        widget->setGeometry(rect);
        if (control.kind == ControlKind::GroupBox) groups.push_back({&control, widget});
        // A label's mnemonic moves the focus to the control after it, as in a dialog template.
        if (pendingBuddy && control.kind != ControlKind::GroupBox) {
            pendingBuddy->setBuddy(widget);
            pendingBuddy = nullptr;
        }
        // Only plain labels pass their mnemonic on, not centred ones; the cast holds since
        // CreateControl made a QLabel for this kind.
        if (control.kind == ControlKind::Label && QString::fromUtf8(control.text).contains(QLatin1Char('&')))
            pendingBuddy = static_cast<QLabel*>(widget);
    }
}
