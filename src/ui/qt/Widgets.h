#pragma once
// Small widgets that give the main window the controls it needs: buttons whose caption
// wraps onto two lines when the button is too narrow, check boxes whose state only the
// model changes, up-down arrow pairs, and the digit key filter of the numeric fields.
#include <QCheckBox>
#include <QObject>
#include <QPushButton>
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
