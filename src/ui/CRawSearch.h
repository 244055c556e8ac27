#pragma once
// The Photo Search screen: every recovered picture appears as a 110 x 80 thumbnail while the
// search runs. Pictures are decoded on a thread of their own, so that a search finding thousands
// of photos keeps the window responsive.
#include <QImage>
#include <QThreadPool>
#include <atomic>

#include "ui/CCarveSearch.h"

class QListWidget;
class QListWidgetItem;

namespace orvanta::ui {

class CRawSearch : public CCarveSearch {
  Q_OBJECT
 public:
  static constexpr int kThumbWidth = 110;
  static constexpr int kThumbHeight = 80;
  static constexpr int kPathRole = Qt::UserRole + 1;

  CRawSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, QWidget* parent = nullptr);
  ~CRawSearch() override;

  // The picture scaled to fit 110 x 80, centred on white; null when it cannot be decoded.
  static QImage MakeThumbnail(const QString& path);
  QListWidget* Thumbnails() const { return thumbnails_; }
  // Thumbnails still being decoded.
  int PendingThumbnails() const { return pending_.load(); }

 protected:
  std::expected<void, QString> PrepareSearch(CarveJob& job, CarveNaming& naming) override;
  void ClearResults() override;
  void ShowFinished(const QString& fileName, const QString& path, const QString& label,
                    bool thorough) override;

 private:
  void Decoded(QListWidgetItem* item, quint64 generation, const QImage& image);

  QListWidget* thumbnails_;
  QIcon placeholder_;
  QThreadPool decoder_;
  // Bumped whenever the list is emptied: decodings of removed items are dropped.
  std::atomic<quint64> generation_{0};
  std::atomic<int> pending_{0};
  int inserted_ = 0;
};

}  // namespace orvanta::ui
