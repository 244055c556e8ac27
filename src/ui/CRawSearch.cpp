/*
 * Turns the carving search into the Photo screen. Each finished file adds a list item with a
 * placeholder icon at once; a one-thread pool decodes the picture off the UI thread and queues the
 * thumbnail back to Decoded. A generation counter ties each decoding to the list it was queued
 * for: emptying the list bumps it, so work queued before then is skipped or its result dropped.
 * pending_ counts decodings not yet handed back.
 */
#include "ui/CRawSearch.h"

#include <QCheckBox>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace orvanta::ui {
namespace {

constexpr const char* kOptionText =
    "\nOVT Primary scanning Algorithm emphasizes on recovery of file types that are created by "
    "world's most of the Digital Camera, Mobile Phones, digital gadgets and Editing or Organizing "
    "tools.\n\nOVT Thorough Scanning Algorithm Search Empowers the recovery procedure to find "
    "additional and exceptional files structures that are not recoverable in General Recovery "
    "Procedure (most likely due to exceptional internal structure of such files). However, "
    "enabling the Thorough Scanning Algorithm Search doubles the time taken by Primary Recovery "
    "procedure.";
constexpr const char* kClearingText = "Clearing current preview window...";
constexpr const char* kClearedNotice =
    "To maintain the speed of recovery, thumbnails preview window is cleared after every 2000 "
    "thumbnails.";
// Every fifth thumbnail is scrolled into view.
constexpr int kScrollEvery = 5;

// The placeholder and every thumbnail share this white 110 x 80 background, so the items line up
// in the grid.
QImage Canvas() {
  QImage canvas(CRawSearch::kThumbWidth, CRawSearch::kThumbHeight, QImage::Format_RGB888);
  canvas.fill(Qt::white);
  return canvas;
}

// Shown for pictures that cannot be decoded: a grey frame with a crossed-out picture.
QIcon Placeholder() {
  QImage canvas = Canvas();
  QPainter painter(&canvas);
  painter.setPen(QPen(QColor(0xa0, 0xa8, 0xb0), 2));
  // The 50 x 50 frame spans x 30 to 80 of 110 and y 15 to 65 of 80, so it is centred.
  const QRect frame(30, 15, 50, 50);
  painter.drawRect(frame);
  painter.drawLine(frame.topLeft(), frame.bottomRight());
  painter.drawLine(frame.topRight(), frame.bottomLeft());
  painter.end();
  return QIcon(QPixmap::fromImage(canvas));
}

}  // namespace

CRawSearch::CRawSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, QWidget* parent)
    : CCarveSearch(app, std::move(inventory), Mode::Photo, parent), placeholder_(Placeholder()) {
  setObjectName("CRawSearch");
  auto* option = new QLabel(kOptionText, this);
  option->setObjectName("optionText");
  option->setWordWrap(true);
  // The explanation goes above the options, and the stretch keeps the options packed at the top.
  OptionsLayout()->insertWidget(0, option);
  OptionsLayout()->addStretch();

  thumbnails_ = new QListWidget(this);
  thumbnails_->setObjectName("thumbnails");
  thumbnails_->setViewMode(QListView::IconMode);
  thumbnails_->setIconSize(QSize(kThumbWidth, kThumbHeight));
  // Each grid cell adds 24 pixels of width and 36 of height to the icon, leaving room for the
  // wrapped file name underneath.
  thumbnails_->setGridSize(QSize(kThumbWidth + 24, kThumbHeight + 36));
  thumbnails_->setMovement(QListView::Static);
  thumbnails_->setResizeMode(QListView::Adjust);
  thumbnails_->setUniformItemSizes(true);
  thumbnails_->setWordWrap(true);
  ResultsLayout()->addWidget(thumbnails_);
  // A double-click opens the recovered file through the path stored on its item.
  connect(thumbnails_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    app_.OpenInShell(item->data(kPathRole).toString().toStdString());
  });
  // One decoding thread: the machine keeps its other cores for the search itself.
  decoder_.setMaxThreadCount(1);
}

// Stops the search worker so no more ShowFinished calls arrive, then drops decodings not yet
// started and waits for the one running.
CRawSearch::~CRawSearch() {
  StopWorker();
  decoder_.clear();
  decoder_.waitForDone();
}

// Example: a 4000 x 3000 photo gives scale min(110/4000, 80/3000) = 0.02667, so 107 x 80, drawn at
// ((110-107)/2, 0) = (1, 0) on the canvas.
QImage CRawSearch::MakeThumbnail(const QString& path) {
  QImageReader reader(path);
  // The format is decided from the file's bytes rather than its suffix.
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  const auto fit = [](QSize s) {
    const double scale = std::min(static_cast<double>(kThumbWidth) / s.width(),
                                  static_cast<double>(kThumbHeight) / s.height());
    return QSize(std::max(1, static_cast<int>(std::lround(s.width() * scale))),
                 std::max(1, static_cast<int>(std::lround(s.height() * scale))));
  };
  // Decoding straight to the thumbnail's size keeps a 40-megapixel photo from being held whole.
  if (size.isValid() && !size.isEmpty()) reader.setScaledSize(fit(size));
  QImage picture = reader.read();
  // An unreadable or empty picture gives a null image, and its item keeps the placeholder.
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return {};
  // The reader may not honour the scaled size, or the size was unknown beforehand, so the decoded
  // picture is fitted again.
  const QSize target = fit(picture.size());
  if (picture.size() != target)
    picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage canvas = Canvas();
  QPainter painter(&canvas);
  painter.drawImage((kThumbWidth - target.width()) / 2, (kThumbHeight - target.height()) / 2,
                    picture);
  return canvas;
}

// Photo search always uses the app's photo definitions: the naming rows are built from them and
// the job points at them, so they must outlive the job; this never fails.
std::expected<void, QString> CRawSearch::PrepareSearch(CarveJob& job, CarveNaming& naming) {
  naming.BuildPhotoRows(app_.Definitions());
  job.photo = &app_.Definitions();
  return {};
}

// generation_ is bumped before clearing, so decodings still queued for the removed items skip
// their work.
void CRawSearch::ClearResults() {
  ++generation_;
  thumbnails_->clear();
  inserted_ = 0;
}

// Once the list holds kClearAfter items, a clearing notice is shown and the list is emptied before
// the new item goes in.
void CRawSearch::ShowFinished(const QString& fileName, const QString& path, const QString&, bool) {
  if (thumbnails_->count() >= carve_texts::kClearAfter) {
    ShowClearing(kClearingText, kClearedNotice);
    ++generation_;
    thumbnails_->clear();
  }
  auto* item = new QListWidgetItem(placeholder_, fileName, thumbnails_);
  item->setData(kPathRole, path);
  item->setToolTip(path);
  // inserted_ keeps counting across these clears (only ClearResults resets it), so every fifth
  // item is still scrolled into view.
  if (++inserted_ % kScrollEvery == 0) thumbnails_->scrollToItem(item);
  ++pending_;
  // The generation is captured now; the item is touched later only on the UI thread, and only
  // while the generation still matches, because a clear deletes the item.
  decoder_.start([this, item, generation = generation_.load(), path] {
    // Pictures of an emptied list are not decoded at all.
    const QImage image = generation == generation_ ? MakeThumbnail(path) : QImage();
    QMetaObject::invokeMethod(
        this, [this, item, generation, image] { Decoded(item, generation, image); },
        Qt::QueuedConnection);
  });
}

// pending_ drops for every decoding, skipped and stale ones included, so it reaches zero once all
// queued work has come back.
void CRawSearch::Decoded(QListWidgetItem* item, quint64 generation, const QImage& image) {
  --pending_;
  if (generation != generation_ || image.isNull()) return;
  item->setIcon(QIcon(QPixmap::fromImage(image)));
}

}  // namespace orvanta::ui
