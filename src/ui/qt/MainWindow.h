#pragma once
// The Qt face of FMain. Every control of the model has a widget with the control's name
// as its object name, placed at its twips position scaled to the screen. Operator actions
// call the model's handlers; after each handler the widgets follow the model again.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;
class QTreeWidget;

namespace kelvix {
struct Button;
struct CheckBox;
struct Label;
struct ListView;
struct TextBox;
}  // namespace kelvix

namespace kelvix::qt {

class CaptionButton;
class DigitKeyFilter;
class ListTable;
class ModelCheckBox;
class NameTree;

// One list view of the window and what the window remembers about it between rebuilds.
struct ListPane {
  ListTable* table = nullptr;
  ListView* model = nullptr;
  std::uint64_t shownRevision = ~0ull;
  std::vector<int> fitWidth;       // pixels a column has needed so far (never less than its twips)
  std::vector<int> operatorWidth;  // pixels the operator dragged a column to; 0 = not dragged
};

// Column widths for a list `room` pixels wide: the wanted widths where they fit; else the
// widest columns cut to one common limit, none below its least width.
std::vector<int> ShareOut(const std::vector<int>& wanted, const std::vector<int>& least, int room);

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Brings every widget in line with the model: captions, texts, states, visibility,
  // the lists and the tree when their revision moved, and the polling timer.
  void Sync();
  // Runs a handler of the model as the toolkit would: whatever it throws ends up in the
  // status line instead of ending the program; the widgets follow the model afterwards.
  void Handle(const std::function<void()>& handler);
  // The same, once the events being delivered now are done (for reports that come while a
  // widget is still busy with them, such as an in-place editor that has not closed yet).
  void Later(std::function<void()> handler);
  // Runs a handler for an operator's click or edit. A name still being typed in a list or
  // the tree is committed first, as Enter would, so that the click never loses it and acts
  // on the rows as the operator left them.
  void Operator(const std::function<void()>& handler);

  // Pixels for a length in twips on this window's screen.
  int Pixels(int twips) const;
  // Whether every caption the window can show fits its control with the current font.
  bool CaptionsFit() const;

  QTimer& timer1() { return timer1_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void OrderTabs();
  QWidget* TabStop(const char* name) const;
  void ChooseFont();
  void SyncList(ListPane& pane);
  void FitColumns(ListPane& pane, const std::vector<int>& needed);
  void SyncTree();
  void ConnectList(ListPane& pane, void (*itemClick)(int), void (*afterLabelEdit)(const std::string&));
  void CommitOpenEdits();
  void RunEdits();
  void ConnectTree();

  double dpi_ = 96.0;
  QTimer timer1_;
  DigitKeyFilter* digitFilter_ = nullptr;
  bool syncing_ = false;
  bool closed_ = false;
  std::uint64_t shownTree_ = ~0ull;
  // Names typed in place whose editor has closed, waiting for their rename handler.
  std::vector<std::function<void()>> edits_;

  std::map<CaptionButton*, Button*> buttons_;
  std::map<ModelCheckBox*, CheckBox*> checks_;
  std::map<QLineEdit*, TextBox*> texts_;
  std::map<QLabel*, Label*> labels_;
  QLabel* busyBox_ = nullptr;
  ListPane list1_;
  ListPane list2_;
  NameTree* tree_ = nullptr;
};

}  // namespace kelvix::qt
