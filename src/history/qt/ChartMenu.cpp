/*
 * Gives the main window's two list views a context menu that opens a chart. AddChartMenu finds
 * each table by object name and sends its right-clicks to ChartMenuFor. That reads the clicked
 * row's ROM and first-column name and offers an action that opens a ChartWindow for them.
 */
#include "history/qt/ChartMenu.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <memory>

#include "history/qt/ChartWindow.h"

namespace kelvix::history::qt {
namespace {

// The column headed "ROM", wherever the list places it.
int RomColumn(const QTableWidget& list) {
  for (int c = 0; c < list.columnCount(); ++c)
    if (const QTableWidgetItem* header = list.horizontalHeaderItem(c); header && header->text() == "ROM") return c;
  // -1 when no header reads exactly "ROM"; Cell then gives an empty string.
  return -1;
}

QString Cell(const QTableWidget& list, int row, int column) {
  const QTableWidgetItem* item = column >= 0 ? list.item(row, column) : nullptr;
  return item ? item->text() : QString();
}

}  // namespace

QMenu* ChartMenuFor(QTableWidget& list, const QPoint& pos) {
  const int row = list.rowAt(pos.y());
  if (row < 0) return nullptr;
  const QString rom = Cell(list, row, RomColumn(list));
  const QString name = Cell(list, row, 0);
  auto* menu = new QMenu(&list);
  QAction* chart = menu->addAction(QString::fromUtf8("График…"));
  // A row with no ROM gets the action greyed out rather than no menu.
  chart->setEnabled(!rom.isEmpty());
  QObject::connect(chart, &QAction::triggered, &list, [rom, name] {
    auto* window = new ChartWindow(rom.toStdString(), name.toStdString());
    // Each chart window deletes itself when closed; nothing else owns it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
  });
  return menu;
}

void AddChartMenu(QWidget& window) {
  for (const char* name : {"ListView1", "ListView2"}) {
    auto* list = window.findChild<QTableWidget*>(name);
    if (!list) continue;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [list](const QPoint& pos) {
      // The menu is parented to the list, so without this it would live as long as the list; here
      // it is deleted once exec returns.
      std::unique_ptr<QMenu> menu(ChartMenuFor(*list, pos));
      if (menu) menu->exec(list->viewport()->mapToGlobal(pos));
    });
  }
}

}  // namespace kelvix::history::qt
