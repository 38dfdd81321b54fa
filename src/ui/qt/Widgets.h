#pragma once
// Small widgets that give the main window the controls it needs: buttons whose caption
// wraps onto two lines when the button is too narrow, check boxes whose state only the
// model changes, up-down arrow pairs, and the digit key filter of the numeric fields.
#include <QCheckBox>
#include <QObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

class QToolButton;

namespace kelvix::qt {

// A push button that draws its caption word-wrapped and centred in its whole area.
class CaptionButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CaptionButton(QWidget* parent = nullptr);
  // Whether a caption, wrapped at blanks, fits the button with the given font.
  bool CaptionFits(const QFont& font, const QString& caption) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A check box that does not change its own state when clicked: the click handler changes
// the model and the window shows the model's state.
class ModelCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
};

// Vertical up-down arrows: two buttons, up above down, each half of the height.
class UpDownArrows : public QWidget {
  Q_OBJECT
 public:
  explicit UpDownArrows(QWidget* parent = nullptr);
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 signals:
  void upClicked();
  void downClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
};

// A list view in report mode. F2 renames the row whichever of its cells is current, since
// only the item's own text (the first column) can be edited; an open editor can be closed
// with its text kept, as Enter does.
class ListTable : public QTableWidget {
  Q_OBJECT
 public:
  using QTableWidget::QTableWidget;
  // The row whose name is being edited, or -1.
  int EditedRow() const;
  // Ends an open edit as Enter does: the typed text is committed and the editor closes.
  void CommitEdit();
  // The width a cell needs to show its whole text.
  int CellWidth(int row, int column);
  // The width a column's header needs.
  int HeaderWidth(int column) const;
  // The pixels the columns can take without a horizontal scroll bar.
  int RoomForColumns() const;
  // A cell's whole text where the column is too narrow for it (shown as its tooltip), else
  // empty.
  QString CutText(int row, int column);

 protected:
  bool viewportEvent(QEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
};

// The tree view, whose open name editor can be closed with its text kept, as Enter does.
class NameTree : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
  void CommitEdit();
};

// Runs FilterDigitKey on every typed character of the fields it watches and swallows the
// keys it rejects. Keys that type nothing (arrows, Delete, Tab, shortcuts) pass untouched.
class DigitKeyFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kelvix::qt
