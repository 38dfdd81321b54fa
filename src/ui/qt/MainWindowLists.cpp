// The list views and the tree view of the main window: rebuilt from the model when its
// revision moved, and their clicks and label edits turned into the model's handlers.
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "ui/FMain.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/Widgets.h"

namespace kelvix::qt {
namespace {

constexpr int kNodeIndexRole = Qt::UserRole;

QString Q(const std::string& text) { return QString::fromStdString(text); }

int NodeIndex(const QTreeWidgetItem* item) { return item ? item->data(0, kNodeIndexRole).toInt() : 0; }

}  // namespace

void MainWindow::ConnectList(ListPane& pane, void (*itemClick)(int), void (*afterLabelEdit)(const std::string&)) {
  ListTable* table = pane.table;
  ListView& model = *pane.model;
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setHighlightSections(false);
  table->setWordWrap(false);
  // Tab leaves the list for the next control; the arrows move between the rows.
  table->setTabKeyNavigation(false);
  table->setTextElideMode(Qt::ElideRight);
  table->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);

  connect(table, &QTableWidget::cellClicked, this, [this, &model, itemClick](int row, int) {
    Operator([&model, itemClick, row] {
      model.SelectedIndex = row + 1;
      itemClick(row + 1);
    });
  });
  connect(table, &QTableWidget::currentCellChanged, this, [this, &model](int row, int, int, int) {
    if (!syncing_) model.SelectedIndex = row + 1;  // keyboard moves select without a click
  });
  connect(table, &QTableWidget::itemChanged, this, [this, &model, afterLabelEdit](QTableWidgetItem* item) {
    if (syncing_ || item->column() != 0) return;
    const int row = item->row();
    // The view reports the new text while its editor is still open; the handler may rebuild
    // the list, so it runs once the editor has closed: on the next round of events, or
    // before whatever the operator or the timer does next, whichever comes first.
    edits_.push_back([&model, afterLabelEdit, row, text = item->text().toStdString()] {
      model.SelectedIndex = row + 1;
      const auto before = model.Revision;
      afterLabelEdit(text);
      // When the handler leaves the list as it was, the edited text stands, as in the view.
      if (model.Revision == before && row < static_cast<int>(model.Items.size()) &&
          !model.Items[static_cast<std::size_t>(row)].empty())
        model.Items[static_cast<std::size_t>(row)][0] = text;
    });
    Later([] {});
  });
  // A width the operator drags a column to holds for the rest of the run.
  connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this, &pane](int column, int, int width) {
    if (syncing_ || column < 0) return;
    if (pane.operatorWidth.size() <= static_cast<std::size_t>(column))
      pane.operatorWidth.resize(static_cast<std::size_t>(column) + 1, 0);
    pane.operatorWidth[static_cast<std::size_t>(column)] = width;
  });
}

void MainWindow::SyncList(ListPane& pane) {
  ListTable* table = pane.table;
  const ListView& model = *pane.model;
  if (model.Revision != pane.shownRevision) {
    pane.shownRevision = model.Revision;
    const QSignalBlocker block(table);
    // The cells are updated where they stand, not made anew: an editor open on a name
    // stays open through a rebuild (a polling cycle ends while the operator types), and
    // the view keeps its scroll position.
    const int edited = table->EditedRow();
    std::size_t columns = model.Columns.size();
    for (const auto& item : model.Items) columns = std::max(columns, item.size());
    // The width each column needs for what changed now; a cell that did not change was
    // measured when it did.
    std::vector<int> needed(columns, 0);
    if (table->columnCount() != static_cast<int>(columns)) table->setColumnCount(static_cast<int>(columns));
    for (std::size_t c = 0; c < columns; ++c) {
      const QString header = c < model.Columns.size() ? Q(model.Columns[c].Text) : QString();
      QTableWidgetItem* item = table->horizontalHeaderItem(static_cast<int>(c));
      if (!item) table->setHorizontalHeaderItem(static_cast<int>(c), item = new QTableWidgetItem);
      if (item->text() != header) {
        item->setText(header);
        needed[c] = table->horizontalHeader()->sectionSizeHint(static_cast<int>(c));
      }
    }
    if (table->rowCount() != static_cast<int>(model.Items.size()))
      table->setRowCount(static_cast<int>(model.Items.size()));
    for (std::size_t r = 0; r < model.Items.size(); ++r)
      for (std::size_t c = 0; c < columns; ++c) {
        const QString text = c < model.Items[r].size() ? Q(model.Items[r][c]) : QString();
        QTableWidgetItem* cell = table->item(static_cast<int>(r), static_cast<int>(c));
        if (!cell) {
          cell = new QTableWidgetItem(text);
          // Only the item's own text (the first column) can be edited in place.
          Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
          if (c == 0) flags |= Qt::ItemIsEditable;
          cell->setFlags(flags);
          table->setItem(static_cast<int>(r), static_cast<int>(c), cell);
        } else if (cell->text() != text && !(c == 0 && static_cast<int>(r) == edited)) {
          cell->setText(text);
        } else {
          continue;
        }
        needed[c] = std::max(needed[c], table->CellWidth(static_cast<int>(r), static_cast<int>(c)));
      }
    FitColumns(pane, needed);
  }
  // The selection follows the model, except under an open editor, which keeps its row.
  if (table->EditedRow() >= 0) return;
  const int wanted = model.SelectedIndex - 1;
  if (wanted >= 0 && wanted < table->rowCount()) {
    if (table->currentRow() != wanted) {
      const QSignalBlocker block(table);
      table->setCurrentCell(wanted, 0);
      table->selectRow(wanted);
    }
  } else if (table->currentRow() >= 0) {
    const QSignalBlocker block(table);
    table->clearSelection();
    table->setCurrentCell(-1, -1);
  }
}

void MainWindow::FitColumns(ListPane& pane, const std::vector<int>& needed) {
  // A column starts at its width in twips and widens to show its whole header and every
  // cell; it never narrows again during the run, so values that change length do not make
  // the columns jump. A column the operator has dragged keeps the operator's width.
  ListTable* table = pane.table;
  const ListView& model = *pane.model;
  const std::size_t columns = needed.size();
  pane.fitWidth.resize(columns, 0);
  pane.operatorWidth.resize(std::max(pane.operatorWidth.size(), columns), 0);
  std::vector<int> wanted(columns), least(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    if (c < model.Columns.size()) pane.fitWidth[c] = std::max(pane.fitWidth[c], Pixels(model.Columns[c].WidthTwips));
    pane.fitWidth[c] = std::max(pane.fitWidth[c], needed[c]);
    wanted[c] = pane.operatorWidth[c] > 0 ? pane.operatorWidth[c] : pane.fitWidth[c];
    least[c] = pane.operatorWidth[c] > 0 ? wanted[c] : std::min(wanted[c], table->HeaderWidth(static_cast<int>(c)));
  }
  const std::vector<int> widths = ShareOut(wanted, least, table->RoomForColumns());
  for (std::size_t c = 0; c < columns; ++c)
    if (table->columnWidth(static_cast<int>(c)) != widths[c]) table->setColumnWidth(static_cast<int>(c), widths[c]);
}

std::vector<int> ShareOut(const std::vector<int>& wanted, const std::vector<int>& least, int room) {
  // Where the columns do not fit, the widest ones give way first: every column wider than
  // a common limit is cut to it (never below its least), and the limit is the largest that
  // lets all columns fit. Narrow columns, the readings among them, keep their width.
  std::vector<int> widths = wanted;
  long total = 0;
  for (int w : wanted) total += w;
  if (total <= room || wanted.empty()) return widths;
  auto fitted = [&](int limit) {
    long sum = 0;
    for (std::size_t c = 0; c < wanted.size(); ++c) sum += std::min(wanted[c], std::max(limit, least[c]));
    return sum;
  };
  int low = 0, high = *std::max_element(wanted.begin(), wanted.end());
  while (low < high) {  // the largest limit whose columns fit
    const int middle = low + (high - low + 1) / 2;
    if (fitted(middle) <= room)
      low = middle;
    else
      high = middle - 1;
  }
  for (std::size_t c = 0; c < wanted.size(); ++c) widths[c] = std::min(wanted[c], std::max(low, least[c]));
  return widths;
}

void MainWindow::CommitOpenEdits() {
  list1_.table->CommitEdit();
  list2_.table->CommitEdit();
  tree_->CommitEdit();
}

void MainWindow::ConnectTree() {
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    const int index = NodeIndex(item);
    Operator([index] {
      FMain.TreeView1.SelectedIndex = index;
      TreeView1_NodeClick(index);
    });
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (!syncing_) FMain.TreeView1.SelectedIndex = NodeIndex(item);
  });
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (syncing_) return;
    const int index = NodeIndex(item);
    edits_.push_back([this, index, text = item->text(0).toStdString()] {
      TreeView& tree = FMain.TreeView1;
      tree.SelectedIndex = index;
      const auto before = tree.Revision;
      TreeView1_AfterLabelEdit(text);
      if (tree.Revision == before && index >= 1 && index <= tree.Count()) {
        tree.SetText(index, text);
        if (shownTree_ == before) shownTree_ = tree.Revision;  // the view shows it already
      }
    });
    Later([] {});
  });
  auto expansion = [this](QTreeWidgetItem* item, bool expanded) {
    if (syncing_) return;
    TreeView& tree = FMain.TreeView1;
    const int index = NodeIndex(item);
    if (index < 1 || index > tree.Count()) return;
    const auto before = tree.Revision;
    tree.SetExpanded(index, expanded);
    if (shownTree_ == before) shownTree_ = tree.Revision;
  };
  connect(tree_, &QTreeWidget::itemExpanded, this, [expansion](QTreeWidgetItem* item) { expansion(item, true); });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [expansion](QTreeWidgetItem* item) { expansion(item, false); });
}

void MainWindow::SyncTree() {
  TreeView& tree = FMain.TreeView1;
  if (tree.Revision != shownTree_) {
    shownTree_ = tree.Revision;
    const QSignalBlocker block(tree_);
    tree_->clear();
    std::vector<QTreeWidgetItem*> items(static_cast<std::size_t>(tree.Count()) + 1, nullptr);
    for (int i = 1; i <= tree.Count(); ++i) {
      const TreeNode& node = tree.Node(i);
      QTreeWidgetItem* parent = node.Parent > 0 && node.Parent < i ? items[static_cast<std::size_t>(node.Parent)] : nullptr;
      auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
      item->setText(0, Q(node.Text));
      item->setData(0, kNodeIndexRole, i);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      items[static_cast<std::size_t>(i)] = item;
    }
    for (int i = 1; i <= tree.Count(); ++i) items[static_cast<std::size_t>(i)]->setExpanded(tree.Node(i).Expanded);
  }
  const int wanted = tree.SelectedIndex;
  if (NodeIndex(tree_->currentItem()) != wanted) {
    const QSignalBlocker block(tree_);
    QTreeWidgetItem* found = nullptr;
    for (QTreeWidgetItemIterator it(tree_); *it && !found; ++it)
      if (NodeIndex(*it) == wanted) found = *it;
    tree_->setCurrentItem(found);
  }
}

}  // namespace kelvix::qt
