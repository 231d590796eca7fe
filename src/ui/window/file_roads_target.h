#pragma once
// The window's side of the open file's roads (workspace::OpenFileRoadsPort):
// its editor, its questions, its lines, its disk-check worker. The roads
// decide; this only shows and asks. UI thread. Included by the window's own
// sources.
#include "core/workspace/open_file_roads.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::FileRoadsTarget final : public workspace::OpenFileRoadsPort {
 public:
  explicit FileRoadsTarget(MainWindow& window) : w_(window) {}

  void sync_edits() override;
  uint64_t text_generation() const override;
  void replace_text(const QString& text, workspace::TextReplace how) override;
  void put_text_over(const QString& text) override;
  void clear_editor() override;
  void file_shown(const QString& path, const std::optional<QString>& previous) override;
  void file_reloaded(const QString& path, const QString& text) override;
  void bring_forward() override;
  void document_state_changed() override;
  bool hash_on_worker(uint64_t ticket, const workspace::LoadedFileRecord& record, bool with_text) override;
  void file_gone(const QString& path) override;
  void file_back(const QString& path) override;
  workspace::UnsavedAnswer ask_unsaved(const QString& title, const QString& text) override;
  workspace::DiskChangeAnswer ask_disk_changed(const QString& title, const QString& text) override;
  bool ask_yes_no(const QString& title, const QString& text) override;
  bool ask_write_or_cancel(const QString& title, const QString& text, const QString& write_label) override;
  void chat(const QString& text, const QString& tag) override;
  void status(const QString& text, bool warning) override;
  bool question_open() const override;
  void retry_soon(std::function<void()> road) override;
  bool save_open_file() override;
  void remove_recovery_copy(const QString& name) override;
  void add_recent_file(const QString& path) override;

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
