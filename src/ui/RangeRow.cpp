/*
 * Provides a two-edge range slider and the row that pairs it with a file-system combo box and
 * start and end sector edits. The slider keeps minimum ≤ lower ≤ upper ≤ maximum and maps values
 * to pixels linearly over its width, less one handle width on each side. RangeRow keeps the edits
 * and the slider in step both ways: slider moves rewrite both edits through SliderMoved, while
 * typed edits move the slider only when they form a range inside the limits. SetSectorRange and
 * Follow fill the row with the slider's signals blocked, and Apply checks the choice and the range
 * before writing them into a CurrentPartition.
 */
#include "ui/RangeRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "fs/PartitionTable.h"

namespace orvanta::ui {
namespace {

// Shown by Apply when the choice row is visible and the combo still reads "Unknown".
constexpr const char* kChooseFileSystem = "Select file system type for recovery of selected drive.";
// Also the last combo item, and the text Apply compares the current choice against.
constexpr const char* kUnknownFileSystem = "Unknown";
// Both the blank margin left at each end of the groove and the drawn width of a handle; PixelOf
// and ValueAt leave this margin on both sides.
constexpr int kHandleWidth = 10;
constexpr int kGrooveHeight = 6;
// Arrow keys move an edge by this share of the range.
constexpr std::uint64_t kKeySteps = 100;

}  // namespace

// StrongFocus lets a click or Tab give the slider keyboard focus, which keyPressEvent needs for
// the arrow keys.
RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {
  setObjectName("rangeSlider");
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RangeSlider::sizeHint() const {
  return {300, 24};
}

// Four handle widths: the two margins plus at least two handle widths of groove.
QSize RangeSlider::minimumSizeHint() const {
  return {4 * kHandleWidth, 24};
}

// The maximum is raised to the minimum when given below it, so an inverted pair collapses to one
// value. The lower edge is clamped first and the upper edge is then clamped to the new lower one.
// Example: edges 10..90 with new limits 50..60 give 50..60, so both edges moved and two signals
// follow. Both fields are stored before either signal, so a handler always reads a consistent
// pair.
void RangeSlider::SetLimits(std::uint64_t minimum, std::uint64_t maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  const std::uint64_t lower = std::clamp(lower_, minimum_, maximum_);
  const std::uint64_t upper = std::clamp(upper_, lower, maximum_);
  const bool lowerMoved = lower != lower_, upperMoved = upper != upper_;
  lower_ = lower;
  upper_ = upper;
  update();
  if (lowerMoved) emit rangeChanged(0);
  if (upperMoved) emit rangeChanged(1);
}

// The lower edge is clamped first, so an upper value below it is raised to it. No signal is
// emitted, which lets RangeRow move the edges from the edits without the edits being rewritten in
// turn.
void RangeSlider::SetEdges(std::uint64_t lower, std::uint64_t upper) {
  lower_ = std::clamp(lower, minimum_, maximum_);
  upper_ = std::clamp(upper, lower_, maximum_);
  update();
}

// The value is clamped to the limits and then stopped at the other edge, so the edges can meet but
// never cross. The signal goes out even when the edge did not actually move.
void RangeSlider::MoveEdge(int edge, std::uint64_t value) {
  value = std::clamp(value, minimum_, maximum_);
  if (edge == 0)
    lower_ = std::min(value, upper_);
  else
    upper_ = std::max(value, lower_);
  update();
  emit rangeChanged(edge);
}

// Linear map of value to pixel; long double keeps 64-bit sector numbers from losing their low
// digits. Example: width 220 gives span 200; with limits 0..1000, value 250 lands at 10 + 0.25 ×
// 200 = 60. A zero-width range draws both edges at the left margin.
int RangeSlider::PixelOf(std::uint64_t value) const {
  const int span = std::max(1, width() - 2 * kHandleWidth);
  if (maximum_ <= minimum_) return kHandleWidth;
  const long double share =
      static_cast<long double>(value - minimum_) / static_cast<long double>(maximum_ - minimum_);
  return kHandleWidth + static_cast<int>(share * span);
}

// Inverse of PixelOf: x is clamped into the groove first. The right end returns the maximum
// itself, so truncation never leaves the maximum out of reach. Example: width 220, limits 0..1000,
// x = 110 gives at = 100, share 0.5, value 500.
std::uint64_t RangeSlider::ValueAt(int x) const {
  const int span = std::max(1, width() - 2 * kHandleWidth);
  const int at = std::clamp(x - kHandleWidth, 0, span);
  if (at == span) return maximum_;
  const long double share = static_cast<long double>(at) / span;
  return minimum_ +
         static_cast<std::uint64_t>(share * static_cast<long double>(maximum_ - minimum_));
}

// The whole groove is drawn first, the highlighted part between the edges over it (at least 1 px
// wide, so edges that meet still show), then a handle centred on each edge and, with focus, a
// dotted frame.
void RangeSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int mid = height() / 2;
  const QRect groove(kHandleWidth, mid - kGrooveHeight / 2, width() - 2 * kHandleWidth,
                     kGrooveHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Mid));
  painter.drawRoundedRect(groove, 3, 3);
  const int left = PixelOf(lower_), right = PixelOf(upper_);
  painter.setBrush(isEnabled() ? palette().color(QPalette::Highlight)
                               : palette().color(QPalette::Dark));
  painter.drawRect(QRect(left, groove.top(), std::max(1, right - left), kGrooveHeight));
  painter.setPen(palette().color(QPalette::Dark));
  painter.setBrush(palette().color(QPalette::Button));
  for (int x : {left, right})
    painter.drawRoundedRect(QRect(x - kHandleWidth / 2, 2, kHandleWidth, height() - 4), 3, 3);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  // The nearer edge; on a tie the one that can move that way.
  const int toLeft = std::abs(x - PixelOf(lower_)), toRight = std::abs(x - PixelOf(upper_));
  // Example: both edges at pixel 60; a click at 50 is a tie at 10 away with x left of the edges,
  // so the left edge moves; a click at 70 picks the right one. The chosen edge jumps to the click
  // at once.
  dragging_ = toLeft < toRight || (toLeft == toRight && x < PixelOf(lower_)) ? 0 : 1;
  MoveEdge(dragging_, ValueAt(x));
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
  // dragging_ is set only by a press and reset to -1 on release, so moves without a press do
  // nothing.
  if (dragging_ >= 0) MoveEdge(dragging_, ValueAt(event->position().toPoint().x()));
}

void RangeSlider::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = -1;
}

// Without Shift the arrows move the left edge. The step is a hundredth of the range, at least 1:
// limits 0..50 give 50/100 = 0, so the step is 1. Subtracting min(at, step) keeps the unsigned
// value from wrapping below zero, and the addition is capped at maximum - at so it cannot
// overflow; MoveEdge clamps to the limits and to the other edge. Other keys go to the base class
// so Tab and the rest still work.
void RangeSlider::keyPressEvent(QKeyEvent* event) {
  const int edge = event->modifiers() & Qt::ShiftModifier ? 1 : 0;
  const std::uint64_t step = std::max<std::uint64_t>(1, (maximum_ - minimum_) / kKeySteps);
  const std::uint64_t at = edge == 0 ? lower_ : upper_;
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down)
    MoveEdge(edge, at - std::min(at, step));
  else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up)
    MoveEdge(edge, at + std::min(step, maximum_ - std::min(maximum_, at)));
  else
    QWidget::keyPressEvent(event);
}

RangeRow::RangeRow(QWidget* parent) : QWidget(parent) {
  setObjectName("CRangeSlider");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  choiceRow_ = new QWidget(this);
  auto* choiceRow = new QHBoxLayout(choiceRow_);
  choiceRow->setContentsMargins(0, 0, 0, 0);
  choiceRow->addWidget(new QLabel("Search selected Drive's file system as:", choiceRow_));
  fsChoice_ = new QComboBox(choiceRow_);
  fsChoice_->setObjectName("fsChoice");
  // Four file-system kinds, then "Unknown" last; SetFsChoice finds an item by its text.
  for (const FsKind kind : {FsKind::Fat16, FsKind::Fat32, FsKind::Ntfs, FsKind::Exfat})
    fsChoice_->addItem(QString::fromUtf8(FsKindText(kind)));
  fsChoice_->addItem(kUnknownFileSystem);
  choiceRow->addWidget(fsChoice_);
  choiceRow->addStretch();
  layout->addWidget(choiceRow_);
  layout->addWidget(
      new QLabel("You can change the range of sectors for "
                 "recovery by moving the edges of slider:",
                 this));
  slider_ = new RangeSlider(this);
  layout->addWidget(slider_);
  auto* rangeRow = new QHBoxLayout;
  // Up to 20 digits: a text beyond the 64-bit range fails toULongLong, and both EditsChanged and
  // Apply then ignore or reject it.
  const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{1,20}"), this);
  startSector_ = new QLineEdit(this);
  startSector_->setObjectName("startSector");
  endSector_ = new QLineEdit(this);
  endSector_->setObjectName("endSector");
  minLabel_ = new QLabel(this);
  minLabel_->setObjectName("minSector");
  maxLabel_ = new QLabel(this);
  maxLabel_->setObjectName("maxSector");
  rangeLimits_ = new QLabel(this);
  rangeLimits_->setObjectName("rangeLimits");
  rangeLimits_->hide();  // kept for callers that read the limits as one text
  for (QLineEdit* edit : {startSector_, endSector_}) {
    edit->setValidator(digits);
    edit->setMinimumWidth(120);
    // textEdited fires only for typing, not for setText, so SliderMoved rewriting the edits never
    // loops back into EditsChanged.
    connect(edit, &QLineEdit::textEdited, this, &RangeRow::EditsChanged);
  }
  rangeRow->addWidget(new QLabel("Min", this));
  rangeRow->addWidget(minLabel_);
  rangeRow->addSpacing(12);
  rangeRow->addWidget(new QLabel("Start Sector", this));
  rangeRow->addWidget(startSector_);
  rangeRow->addStretch();
  rangeRow->addWidget(new QLabel("End Sector", this));
  rangeRow->addWidget(endSector_);
  rangeRow->addSpacing(12);
  rangeRow->addWidget(new QLabel("Max", this));
  rangeRow->addWidget(maxLabel_);
  layout->addLayout(rangeRow);
  connect(slider_, &RangeSlider::rangeChanged, this, &RangeRow::SliderMoved);
}

// The signal blocker keeps SetLimits from announcing edge moves that would overwrite the edits
// just set. The limits go in before the edges so the edges are clamped to the new limits.
void RangeRow::SetSectorRange(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                              std::uint64_t maximum) {
  startSector_->setText(QString::number(start));
  endSector_->setText(QString::number(end));
  minLabel_->setText(QString::number(minimum));
  maxLabel_->setText(QString::number(maximum));
  rangeLimits_->setText(QString("Min %1  Max %2").arg(minimum).arg(maximum));
  const QSignalBlocker quiet(slider_);
  slider_->SetLimits(minimum, maximum);
  slider_->SetEdges(start, end);
}

void RangeRow::SetFsChoice(const QString& text) {
  // FsKindText names the unknown kind as the choice does.
  const FsKind kind = NormaliseFsName(text.toStdString());
  fsChoice_->setCurrentIndex(fsChoice_->findText(QString::fromUtf8(FsKindText(kind))));
}

void RangeRow::ShowFsChoice(bool show) {
  choiceRow_->setVisible(show);
}

// With nothing selected, the edits and labels are emptied and the slider shrinks to 0..0, which
// pulls both edges to 0 with its signals blocked.
void RangeRow::Follow(bool selected, const CurrentPartition& partition) {
  SetFsChoice(QString::fromUtf8(FsKindText(partition.fs)));
  if (selected) {
    SetSectorRange(partition.startSector, partition.endSector, partition.startSector,
                   partition.endSector);
    return;
  }
  for (QLineEdit* edit : {startSector_, endSector_}) edit->clear();
  for (QLabel* label : {minLabel_, maxLabel_, rangeLimits_}) label->clear();
  const QSignalBlocker quiet(slider_);
  slider_->SetLimits(0, 0);
}

void RangeRow::EditsChanged() {
  // The edges follow the edits when they make a range within the limits.
  bool startRead = false, endRead = false;
  const std::uint64_t start = startSector_->text().toULongLong(&startRead);
  const std::uint64_t end = endSector_->text().toULongLong(&endRead);
  if (!startRead || !endRead || end < start || start < slider_->Minimum() ||
      end > slider_->Maximum())
    return;
  slider_->SetEdges(start, end);
}

void RangeRow::SliderMoved() {
  startSector_->setText(QString::number(slider_->Lower()));
  endSector_->setText(QString::number(slider_->Upper()));
}

// The file-system check applies only while the choice row is shown. The range must be strictly
// increasing, unlike the slider's edges, which may meet. Example: start 100, end 900 gives
// totalSectors 800 and sizeBytes 800 × kSectorSize. The partition's file system is overwritten
// only when the choice was shown.
bool RangeRow::Apply(CurrentPartition& partition, Prompter& prompter) const {
  const QString fs = fsChoice_->currentText();
  if (choiceRow_->isVisibleTo(this) && fs == kUnknownFileSystem) {
    prompter.Message(kChooseFileSystem);
    return false;
  }
  bool startRead = false, endRead = false;
  const std::uint64_t start = startSector_->text().toULongLong(&startRead);
  const std::uint64_t end = endSector_->text().toULongLong(&endRead);
  const std::uint64_t minimum = slider_->Minimum(), maximum = slider_->Maximum();
  if (!startRead || !endRead || start < minimum || end > maximum || start >= end) {
    prompter.Message(QString("The sectors to search must lie within the selected drive, "
                             "from sector %1 to "
                             "sector %2, and the start must come before the end.")
                         .arg(minimum)
                         .arg(maximum));
    return false;
  }
  if (choiceRow_->isVisibleTo(this)) partition.fs = FsKindOf(fs.toStdString());
  partition.startSector = start;
  partition.endSector = end;
  partition.totalSectors = end - start;
  partition.sizeBytes = partition.totalSectors * kSectorSize;
  return true;
}

// Trimmed, so spaces around the digits do not reach the callers' own checks.
QString RangeRow::StartText() const {
  return startSector_->text().trimmed();
}

QString RangeRow::EndText() const {
  return endSector_->text().trimmed();
}

}  // namespace orvanta::ui
