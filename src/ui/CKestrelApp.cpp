/*
 * Holds the services that screens reach through CKestrelApp: the prompter for messages and
 * questions, the startup options, a diagnostics log whose error reports are tagged by the active
 * mode, and the opening of files, links and the manual. Opening goes through urlOpener_, and when
 * it fails the text is offered for the clipboard. Initialise checks the definition files and only
 * then sets up diagnostics_, which ReportError writes to, and the temporary folder.
 */
#include "ui/CKestrelApp.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace orvanta::ui {

CKestrelApp::CKestrelApp(Prompter& prompter, StartupOptions options)
    : prompter_(prompter),
      options_(std::move(options)),
      urlOpener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

std::filesystem::path CKestrelApp::DefinitionsFolder() const {
  // An empty option means the default definition folder.
  return options_.definitionFolder.empty() ? DefinitionFolder()
                                           : std::filesystem::path(options_.definitionFolder);
}

// nullopt lets the program go on; a returned value ends it with that code.
std::optional<int> CKestrelApp::Initialise() {
  if (auto checked = CheckDefinitionFiles(DefinitionsFolder(), kBuild.carvingModes, photo_);
      !checked) {
    prompter_.Message(QString::fromStdString(checked.error().what));
    return 0;  // the program ends quietly once the user has read why
  }
  diagnostics_ = DiagnosticsLog(StateFolder(), options_.trace);
  std::error_code ec;
  // With an error code, a failure leaves tempFolder_ empty instead of throwing.
  tempFolder_ = std::filesystem::temp_directory_path(ec);
  return std::nullopt;
}

QString CKestrelApp::LogFilter() const {
  const QString ext = Qs(kBuild.LogExtension);
  return QString("Scanning Log File (*.%1)").arg(ext);
}

void CKestrelApp::ReportError(std::string_view code, std::string_view source,
                              std::string_view context) {
  // Indexed by activeMode_'s numeric value; the table holds six entries.
  static constexpr std::string_view kLetters[] = {"M", "B", "D", "P", "S", "S"};
  diagnostics_.ReportError(code, source, context, kLetters[static_cast<int>(activeMode_.load())]);
}

std::filesystem::path CKestrelApp::ManualPath() const {
  // A manual in "docs" beside the executable is preferred over the one in the data folder. An
  // error while checking counts as not found.
  const std::filesystem::path beside =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "docs" /
      "manual.html";
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  return std::filesystem::path(ORVANTA_DATA_DIR) / "manual.html";
}

QString CKestrelApp::SupportMailLink() const {
  const QString subject = Qs(kBuild.productTitle) + " Question";
  const QString body =
      "Please describe your data loss case:\n\n"
      "- What kind of storage media (card, USB drive, external disk) and its size:\n"
      "- What happened to the data (deleted, formatted, \"not formatted\" message, ...):\n"
      "- Which recovery modes you tried and what you saw:\n";
  // Subject and body are percent-encoded so that spaces, newlines and quotes survive in the mailto
  // query.
  return QString("mailto:%1?subject=%2&body=%3")
      .arg(Qs(kBuild.supportEmail), QString::fromLatin1(QUrl::toPercentEncoding(subject)),
           QString::fromLatin1(QUrl::toPercentEncoding(body)));
}

void CKestrelApp::OpenInShell(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing path gets a message instead of any open attempt.
  if (!std::filesystem::exists(path, ec)) {
    prompter_.Message(Qs(texts::kDoesNotExist));
    return;
  }
  const QString local = QString::fromStdString(path.string());
  // Without a program for the file, the folder that holds it is the next best thing; without
  // either, the user is told where the file is rather than left waiting for a window.
  if (urlOpener_(QUrl::fromLocalFile(local))) return;
  if (urlOpener_(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())))) return;
  prompter_.Message(Qs(texts::kNoProgramToOpen).arg(local));
}

void CKestrelApp::OpenLink(const QString& link) {
  // xdg-open returns at once: no thread of our own is needed to keep the window responsive.
  if (urlOpener_(QUrl(link))) return;
  // A mail link is offered as the bare address.
  QString address = link;
  // For example, "mailto:name@host?subject=x" loses its first seven characters and everything from
  // '?' on, leaving "name@host".
  if (address.startsWith("mailto:")) address = address.mid(7).section('?', 0, 0);
  OfferToCopy(address);
}

void CKestrelApp::OpenManual() {
  const QString path = QString::fromStdString(ManualPath().string());
  if (urlOpener_(QUrl::fromLocalFile(path))) return;
  OfferToCopy(path);
}

void CKestrelApp::OfferToCopy(const QString& address) {
  // The text is copied only when the user answers yes.
  if (prompter_.Question(Qs(texts::kNoProgramForLink).arg(address))) CopyText(address);
}

void CKestrelApp::CopyText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Without a clipboard the user is told the copy failed; otherwise a message confirms it.
  if (clipboard == nullptr) {
    prompter_.Message(Qs(texts::kCopyFailed));
    return;
  }
  clipboard->setText(text);
  prompter_.Message(Qs(texts::kTextCopied));
}

}  // namespace orvanta::ui
