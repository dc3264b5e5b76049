/*
 * Keeps one measured pixel width per row in m_widths, in step with the list's model through its
 * insert, remove and reset signals, and the widest of them in m_widest. The delegate gives each
 * row its cached width as a size hint, so the horizontal scroll range follows the widest line, and
 * paints the row itself without eliding. AddLine drops the oldest line once kMaxLines are held,
 * and a font change measures every line again.
 */
#include "ProgressListBox.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/Clock.h"

namespace {

// Every row alike in the window colours, the selected one in the highlight colours; the text at the
// row's top left, never wrapped or elided.
class CProgressDelegate : public QStyledItemDelegate {
public:
    explicit CProgressDelegate(CProgressListBox& list) : QStyledItemDelegate(&list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row spans the whole visible width, however short its text.
        QRect row = option.rect;
        // The fill reaches the viewport's right edge, so even a short line is highlighted across
        // the whole list.
        row.setRight(std::max(row.right(), m_list.viewport()->width() - 1));
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(row, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        painter->drawText(row, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.initFrom(&m_list);
            focus.rect = row;
            focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
            m_list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &m_list);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Cached widths save measuring on every layout; a row not in the cache gets width 0.
        return QSize(m_list.LineWidth(index.row()), m_list.RowHeight());
    }

private:
    CProgressListBox& m_list;
};

}  // namespace

CProgressListBox::CProgressListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new CProgressDelegate(*this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The widths follow every insertion and deletion, whoever makes it.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
    // About to be removed: first and last still index the cache as it stands.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { OnRowsRemoved(first, last); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { RecomputeWidths(); });
}

// The base class deletes the model, which then reports a reset to a list box that is already gone.
CProgressListBox::~CProgressListBox() { disconnect(model(), nullptr, this, nullptr); }

int CProgressListBox::RowHeight() const {
    // A font taller than the row would overwrite its neighbours.
    return std::max(kRowHeight, fontMetrics().height());
}

int CProgressListBox::LineWidth(int row) const {
    return row >= 0 && size_t(row) < m_widths.size() ? m_widths[size_t(row)] : 0;
}

int CProgressListBox::Measure(const QString& text) const { return fontMetrics().horizontalAdvance(text) + 6; }

void CProgressListBox::AddLine(QString line) {
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // At 251 lines the oldest is taken and deleted before adding, so the count stays at 251; the
    // removal reaches OnRowsRemoved as rows 0 to 0.
    if (count() > kMaxLines - 1) delete takeItem(0);
    addItem(line);
    setCurrentRow(count() - 1);
    scrollToItem(item(count() - 1));
}

void CProgressListBox::OnRowsInserted(int first, int last) {
    for (int row = first; row <= last; ++row) {
        int width = Measure(item(row) ? item(row)->text() : QString());
        // Inserted at its row, so insertions anywhere keep the cache in list order; a row with no
        // item measures as empty text, 6 pixels.
        m_widths.insert(m_widths.begin() + row, width);
        m_widest = std::max(m_widest, width);
    }
}

void CProgressListBox::OnRowsRemoved(int first, int last) {
    // Ranges outside the cache are left alone.
    if (first < 0 || size_t(last) >= m_widths.size()) return;
    int removedWidest = *std::max_element(m_widths.begin() + first, m_widths.begin() + last + 1);
    m_widths.erase(m_widths.begin() + first, m_widths.begin() + last + 1);
    // Rescanned only when the removed rows held the widest: with {50, 80, 60}, removing 80 gives
    // 60, removing 50 keeps 80.
    if (removedWidest >= m_widest)
        m_widest = m_widths.empty() ? 0 : *std::max_element(m_widths.begin(), m_widths.end());
}

void CProgressListBox::RecomputeWidths() {
    m_widths.clear();
    m_widest = 0;
    for (int row = 0; row < count(); ++row) {
        m_widths.push_back(Measure(item(row)->text()));
        m_widest = std::max(m_widest, m_widths.back());
    }
    // Lays the items out again so the view takes up the new size hints.
    doItemsLayout();
}

void CProgressListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) RecomputeWidths();
}
