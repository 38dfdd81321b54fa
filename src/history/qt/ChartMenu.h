#pragma once
// The context menu "График…" on a row of either list view of the main window: opens the
// chart of the row's device. Added beside the window, so its layout stays as it is.
class QMenu;
class QPoint;
class QTableWidget;
class QWidget;

namespace kelvix::history::qt {

// Gives the list views ListView1 and ListView2 of the window the context menu.
void AddChartMenu(QWidget& window);
// The menu for a click at pos (viewport coordinates) in the list, or nullptr off the rows;
// owned by the caller.
QMenu* ChartMenuFor(QTableWidget& list, const QPoint& pos);

}  // namespace kelvix::history::qt
