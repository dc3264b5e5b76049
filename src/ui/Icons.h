// The program's icons, painted at run time: a round blue head on a grey handle running to the lower
// left; a green light when running, the upper half yellow while loading and red on a polling error.
#pragma once

#include <QIcon>
#include <QImage>

// icon: one of the IDI_ numbers (128 application, 130 offline, 131 running, 132 polling error,
// 134 loading). 16, 32 and 48 pixels.
QIcon RelaymarkIcon(int icon);
// One picture of the icon, size by size pixels.
QImage RelaymarkIconImage(int icon, int size);
