/*
 * Implements the small Qt controls the main window uses. CaptionButton has the style paint only
 * the button's frame, then draws the caption itself, word-wrapped inside a side margin.
 * CaptionFits measures with the same margin and flags, so its answer matches what paintEvent
 * draws. ListTable sends F2 on any cell to the row's first column, shows a tooltip only for text
 * its column cuts off, and can commit an open editor, as NameTree can for the tree. DigitKeyFilter
 * hands each typed character to FilterDigitKey and swallows the key when the code is zero after
 * the call.
 */
#include "ui/qt/Widgets.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolTip>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QToolButton>

#include "form/convert.h"

namespace kelvix::qt {
namespace {
constexpr int kCaptionMargin = 2;  // pixels kept free between caption and button edge
// Shared by measuring and painting, so a caption that CaptionFits accepts is laid out the same way
// when drawn.
constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;
}  // namespace

CaptionButton::CaptionButton(QWidget* parent) : QPushButton(parent) {}

bool CaptionButton::CaptionFits(const QFont& font, const QString& caption) const {
  const QFontMetrics metrics(font);
  // Same room as paintEvent uses: the full height, less the margin on each side.
  const QRect room = rect().adjusted(kCaptionMargin, 0, -kCaptionMargin, 0);
  const QRect needed = metrics.boundingRect(room, kCaptionFlags, caption);
  // A single word wider than the room is not broken, so the width must be checked too.
  return needed.width() <= room.width() && needed.height() <= room.height();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // With the text cleared, the style draws the frame and background without its own single-line
  // caption; the wrapped caption is drawn afterwards.
  option.text.clear();
  style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
  // The pen follows the enabled state, so a disabled button's caption is greyed like the rest of
  // it.
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(rect().adjusted(kCaptionMargin, 0, -kCaptionMargin, 0), kCaptionFlags, text());
}

UpDownArrows::UpDownArrows(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setObjectName("Up");
  down_->setObjectName("Down");
  connect(up_, &QToolButton::clicked, this, &UpDownArrows::upClicked);
  connect(down_, &QToolButton::clicked, this, &UpDownArrows::downClicked);
}

void UpDownArrows::resizeEvent(QResizeEvent*) {
  // On an odd height the extra pixel goes to the down button: a height of 21 gives up 10 and down
  // 11.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

int ListTable::EditedRow() const {
  // Only an editor open on the current row's first column counts; edit() moves the current index
  // there, so any rename is found this way.
  if (state() != EditingState) return -1;
  const QModelIndex name = model()->index(currentIndex().row(), 0);
  return indexWidget(name) ? name.row() : -1;
}

void ListTable::CommitEdit() {
  const int row = EditedRow();
  if (row < 0) return;
  QWidget* editor = indexWidget(model()->index(row, 0));
  // Committing first stores the typed text in the model; NoHint then closes the editor without
  // moving to another cell.
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

int ListTable::CellWidth(int row, int column) {
  QStyleOptionViewItem option;
  // The view's own item options give the delegate the font and layout it paints with, so the
  // measured width matches the drawing.
  initViewItemOption(&option);
  const QModelIndex index = model()->index(row, column);
  // The grid line at the cell's right edge takes a pixel of it.
  return itemDelegateForIndex(index)->sizeHint(option, index).width() + (showGrid() ? 1 : 0);
}

int ListTable::HeaderWidth(int column) const { return horizontalHeader()->sectionSizeHint(column); }

int ListTable::RoomForColumns() const {
  // The vertical scroll bar's room is kept free, so the columns fit with it shown too.
  return width() - 2 * frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QString ListTable::CutText(int row, int column) {
  const QTableWidgetItem* cell = item(row, column);
  // No tooltip for a missing or empty cell, or when the needed width, grid pixel included, fits
  // within the column's current width.
  if (!cell || cell->text().isEmpty() || CellWidth(row, column) <= columnWidth(column)) return {};
  return cell->text();
}

bool ListTable::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? CutText(index.row(), index.column()) : QString();
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    // The tooltip event is reported as handled in every case, so the base class never shows a
    // tooltip of its own for a cell.
    return true;
  }
  return QTableWidget::viewportEvent(event);
}

void NameTree::CommitEdit() {
  // Outside an edit there is nothing to commit; the editor is looked up at the current index,
  // where the edit was opened.
  if (state() != EditingState) return;
  if (QWidget* editor = indexWidget(currentIndex())) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

bool ListTable::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (trigger == EditKeyPressed && index.isValid() && index.column() != 0) {
    // The editor opens on the name, which becomes the current cell, so the edit is found
    // and ended like any other.
    const QModelIndex name = index.sibling(index.row(), 0);
    setCurrentIndex(name);
    return QTableWidget::edit(name, trigger, event);
  }
  // Other triggers, and F2 already on the first column, go through unchanged.
  return QTableWidget::edit(index, trigger, event);
}

bool DigitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Returning false lets the watched field handle Tab, Backtab and Delete itself.
  if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Delete) return false;
  // Shortcuts such as Ctrl+V pass even though they carry text.
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  // Keys with no text, such as arrows and Home, pass as well.
  if (key->text().isEmpty()) return false;
  // Only the first character of the key's text is looked at.
  const char16_t typed = key->text().at(0).unicode();
  int code = typed > 255 ? 255 : static_cast<int>(typed);  // beyond Latin-1: never a digit
  FilterDigitKey(code);
  // A zero code swallows the key. Any other value, even one FilterDigitKey has changed, lets the
  // original key through unaltered.
  return code == 0;
}

}  // namespace kelvix::qt
