#pragma once
// The Video Search and Signature Search screen: the user picks the file types to look for, and
// every recovered file is listed with a count per type while the search runs.
#include "scan/Definitions.h"
#include "ui/CCarveSearch.h"

class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvanta::ui {

class CSigDuplicate : public CCarveSearch {
  Q_OBJECT
 public:
  static constexpr int kPathRole = Qt::UserRole + 1;
  enum TypeColumn { kExtension, kDescription };
  enum ResultColumn { kFileTypes, kFilesFound, kFoundMarker };

  // `mode` is Mode::Video or Mode::Signature.
  CSigDuplicate(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
                QWidget* parent = nullptr);
  ~CSigDuplicate() override;

  void CheckAll(bool checked);

 protected:
  bool EnterOptions() override;
  void LeaveOptions() override;
  bool OptionsReady() override;
  std::expected<void, QString> PrepareSearch(CarveJob& job, CarveNaming& naming) override;
  void ClearResults() override;
  void ShowFinished(const QString& fileName, const QString& path, const QString& label,
                    bool thorough) override;

 private:
  void OpenTypeFolder(QTreeWidgetItem* row);
  QTreeWidgetItem* RowOf(const QString& label) const;

  // The type list of the Video or Signature definitions; the worker reads it for the Thorough
  // pass, so it does not change while a search runs.
  TypeListModel types_;
  QTreeWidget* typeList_;
  QWidget* typeButtons_;
  QTreeWidget* perType_;
  QListWidget* recovered_;
  int inserted_ = 0;
};

}  // namespace orvanta::ui
