#pragma once
// The choice of what a scan reads: the file system to search the selected drive as (Deep Search)
// and the sectors to search, as a range slider with two edges and the start and end edits kept in
// step with it, within the drive's limits.
#include <QWidget>
#include <cstdint>

#include "fs/PartitionTable.h"
#include "ui/Prompter.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace orvanta::ui {

// A slider with two edges over a range of sectors (Qt has none). Dragging an edge, or the arrow
// keys (Shift: the right edge), moves it; an edge never passes the other one.
class RangeSlider : public QWidget {
  Q_OBJECT
 public:
  explicit RangeSlider(QWidget* parent);
  // Pulls the edges inside the new limits (the left edge first), announcing each move.
  void SetLimits(std::uint64_t minimum, std::uint64_t maximum);
  // Moves both edges (clamped to the limits) without announcing it.
  void SetEdges(std::uint64_t lower, std::uint64_t upper);
  std::uint64_t Lower() const { return lower_; }
  std::uint64_t Upper() const { return upper_; }
  std::uint64_t Minimum() const { return minimum_; }
  std::uint64_t Maximum() const { return maximum_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // An edge was moved by the user or by new limits: 0 the left edge, 1 the right one.
  void rangeChanged(int edge);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int PixelOf(std::uint64_t value) const;
  std::uint64_t ValueAt(int x) const;
  void MoveEdge(int edge, std::uint64_t value);

  std::uint64_t minimum_ = 0, maximum_ = 0, lower_ = 0, upper_ = 0;
  int dragging_ = -1;
};

class RangeRow : public QWidget {
  Q_OBJECT
 public:
  explicit RangeRow(QWidget* parent);
  // Shows the selected drive's file system and its whole range (nothing selected: empty).
  void Follow(bool selected, const CurrentPartition& partition);
  // The range panel's contents: the edits, the Min and Max labels, and the slider over [min, max]
  // with its edges at start and end.
  void SetSectorRange(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                      std::uint64_t maximum);
  // The file-system choice from a listing's text, as NormaliseFsName reads it ("FAT" and texts with
  // "FAT16" give FAT16, ...; anything else "Unknown").
  void SetFsChoice(const QString& text);
  // Hides the file-system choice (screens that search any file system).
  void ShowFsChoice(bool show);
  // Narrows `partition` to the chosen file system and range; false (after telling the user why)
  // when the choice or the range cannot be scanned.
  bool Apply(CurrentPartition& partition, Prompter& prompter) const;
  // The typed range, as the carving screens check it themselves.
  QString StartText() const;
  QString EndText() const;
  RangeSlider* Slider() const { return slider_; }

 private:
  void EditsChanged();
  void SliderMoved();

  QWidget* choiceRow_;
  QComboBox* fsChoice_;
  RangeSlider* slider_;
  QLineEdit* startSector_;
  QLineEdit* endSector_;
  QLabel* minLabel_;
  QLabel* maxLabel_;
  QLabel* rangeLimits_;
};

}  // namespace orvanta::ui
