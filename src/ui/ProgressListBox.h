// CProgressListBox: the General page's progress list. Time-stamped lines, newest at the bottom and
// selected, at most 251 of them, and a horizontal scroll range that follows the widest line.
#pragma once

#include <QListWidget>
#include <QString>
#include <string>
#include <vector>

class CProgressListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 251;
    static constexpr int kRowHeight = 14;

    explicit CProgressListBox(QWidget* parent = nullptr);
    ~CProgressListBox() override;

    // Adds a finished line: line feeds and carriage returns become blanks, the oldest line goes first
    // when the list is full, and the new line is selected and scrolled into view.
    void AddLine(QString line);

    // The widest line's text width plus 6 pixels (0 when empty): the horizontal scroll range.
    int HorizontalExtent() const { return m_widest; }
    int LineWidth(int row) const;
    int RowHeight() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    int Measure(const QString& text) const;
    void OnRowsInserted(int first, int last);
    void OnRowsRemoved(int first, int last);
    void RecomputeWidths();

    std::vector<int> m_widths;  // one per line, in list order
    int m_widest = 0;
};
