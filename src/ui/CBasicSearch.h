#pragma once
// The Basic Search screen: the search screen running Basic Search on the selected partition.
#include "scan/BasicSearch.h"
#include "ui/SearchScreen.h"

namespace orvanta::ui {

class CBasicSearch : public SearchScreen {
  Q_OBJECT
 public:
  CBasicSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
               QWidget* parent = nullptr)
      : SearchScreen(app, std::move(inventory), kTexts, parent) {}

 protected:
  SearchResult RunSearch(SearchSession& session, ScanObserver* observer, const TraceSink& trace,
                         std::stop_token stop) override {
    return RunBasicSearch(session, {.observer = observer, .trace = trace}, stop);
  }

 private:
  static constexpr SearchScreenTexts kTexts{.objectName = "CBasicSearch",
                                            .title = "Basic Search",
                                            .modeLabel = "Recovery Mode: Basic Search ",
                                            .modeName = "Basic Search",
                                            .stopText = "Stop",
                                            .errorMode = "B",
                                            .traceLabel = " [ Basic Search ] :: ",
                                            .logLoadedMessage = kLogLoadedMessage,
                                            .loadingTreeText = "",
                                            .mode = Mode::Basic,
                                            .logMode = ActiveMode::Basic};
};

}  // namespace orvanta::ui
