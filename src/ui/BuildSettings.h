#pragma once
// What this build of the desktop application is: its title, the modes it offers, its disk scope,
// the definition-file prefix, the scanning-log extension and where users reach us. Everything
// that differs between product configurations is here and nowhere else.
#include <QString>
#include <array>
#include <string_view>

#include "drives/DiskInventory.h"
#include "scan/Definitions.h"

namespace orvanta::ui {

struct BuildSettings {
  std::string_view productTitle = "Orvanta for Memory Card";
  std::string_view version = "0.1.0";
  std::array<CarveMode, 3> carvingModes{CarveMode::Photo, CarveMode::Video, CarveMode::Signature};
  bool ListAllDisks = kListAllDisks;
  std::string_view definitionPrefix = "KVQ";
  std::string_view LogExtension = "KVX";
  std::string_view fifthModeName = "Signature";
  std::string_view supportEmail = "support@orvanta.org";
  std::string_view webSite = "https://orvanta.org";
  std::string_view reviewPage = "https://orvanta.org/review";
};

inline constexpr BuildSettings kBuild{};

// Which screen is in front: 0 the main window, then the five modes in button order.
enum class Mode { Main = 0, Basic = 1, Deep = 2, Photo = 3, Video = 4, Signature = 5 };

// The message texts that several screens share.
namespace texts {
inline constexpr std::string_view kScanRunning =
    "The Disk scanning process is still going on.\n\nPlease allow the scanning process to be "
    "completed or you can "
    "also stop the scanning by clicking on 'Stop Search' button.";
inline constexpr std::string_view kScanRunningSave =
    "The Disk scanning process is still going on.\n\nTo save the recovered data, please allow the "
    "scanning process "
    "to be completed.";
inline constexpr std::string_view kDestinationFailure =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is "
    "inaccessible.\n\nOR\n\nThere is no "
    "free space available in drive to save recovered data.";
inline constexpr std::string_view kDriveUnavailable =
    "Selected drive may not available for recovery. Please check drive is properly connected.";
inline constexpr std::string_view kStopConfirmation = "Do you want to stop searching?";
inline constexpr std::string_view kNoDriveSelected =
    "Please select the Drive from which you want to recover data.";
inline constexpr std::string_view kGuidanceDriveStage =
    "Please select the Drive from which you want to recover data.\nIn case of Deleted or missing "
    "Partitions, click "
    "on 'Search More Partitions' button to find lost drives.\nSelect the Drive and click on 'Scan "
    "Now' button to "
    "continue...";
inline constexpr std::string_view kGuidanceResults =
    "\nPlease Select the Files and Folders and Click on 'Save Data' button to recover your data.";
inline constexpr std::string_view kGuidanceRunning =
    "You can stop searching Files and Folders by clicking on 'Stop Search' button.\nHowever, it is "
    "strongly "
    "recommended that you should allow the software to complete the searching Process.";
inline constexpr std::string_view kGuidanceSaving =
    "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is "
    "strongly "
    "recommended that you should allow the software to complete the saving of Data.";
inline constexpr std::string_view kNothingSelected =
    "No item has been selected. Please select the item you want to save from left panel.";
inline constexpr std::string_view kSavingNotYet =
    "Saving function is not available at this step.\n\nTo save recovered data, first you need to "
    "scan the drive and "
    "recover the lost data.\n\nSelect the Drive from tree and click next to continue.";
inline constexpr std::string_view kInvalidDestination =
    "Invalid destination path or path is too long. Please provide a valid path location to save "
    "the recovered data.";
inline constexpr std::string_view kSelectDestination = "Select destination folder.";
inline constexpr std::string_view kDoesNotExist = "Does not exist.";
// Shown when the desktop has no program for a file nor a file manager for its folder.
inline constexpr std::string_view kNoProgramToOpen =
    "No program on this computer could open the file. Its copy stays here until you leave this "
    "screen, so you can open it yourself:\n%1";
// Shown when nothing on the desktop opens a web page, a mail link or the help manual.
inline constexpr std::string_view kNoProgramForLink =
    "No program on this computer could open %1\n\nDo you want to copy it, so that you can open "
    "it yourself?";
inline constexpr std::string_view kTextCopied = "Text copied successfully.";
inline constexpr std::string_view kCopyFailed = "Set clipboard data.";
}  // namespace texts

inline QString Qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace orvanta::ui
