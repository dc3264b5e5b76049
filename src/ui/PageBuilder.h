// Builds a page's widgets from its dialog template, converting dialog units with the page's font the way
// dialog templates always have: a quarter of the average character width across, an eighth of the
// character height down.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include "resources/Templates.h"

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    QRect Rect(int x, int y, int width, int height) const;
    int X(int units) const { return (units * m_baseX + 2) / 4; }
    int Y(int units) const { return (units * m_baseY + 4) / 8; }

private:
    int m_baseX;
    int m_baseY;
};

// Creates the template's controls on page, each named by its control id; a group box takes the later
// controls that lie inside it as children, so its mnemonic reaches them. Controls are at least as wide
// as their text needs, since the template was laid out for a narrower font.
void BuildPage(QWidget& page, const CPageTemplate& pageTemplate);
