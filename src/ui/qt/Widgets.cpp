#include "ui/qt/Widgets.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolButton>

#include "ui/FMain.h"

namespace kelvix::qt {
namespace {
constexpr int kCaptionMargin = 2;  // pixels kept free between caption and button edge
constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;
}  // namespace

CaptionButton::CaptionButton(QWidget* parent) : QPushButton(parent) {}

bool CaptionButton::CaptionFits(const QFont& font, const QString& caption) const {
  const QFontMetrics metrics(font);
  const QRect room = rect().adjusted(kCaptionMargin, 0, -kCaptionMargin, 0);
  const QRect needed = metrics.boundingRect(room, kCaptionFlags, caption);
  // A single word wider than the room is not broken, so the width must be checked too.
  return needed.width() <= room.width() && needed.height() <= room.height();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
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
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

bool DigitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Delete) return false;
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  if (key->text().isEmpty()) return false;
  const char16_t typed = key->text().at(0).unicode();
  int code = typed > 255 ? 255 : static_cast<int>(typed);  // beyond Latin-1: never a digit
  FilterDigitKey(code);
  return code == 0;
}

}  // namespace kelvix::qt
