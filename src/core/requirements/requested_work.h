#pragma once
// The compiled form of one user request: the project files it names and the
// web-project rules it asks for. Built whole by RequestSpecCompiler::compile
// and never changed afterwards; pass it around by const reference.
#include <QString>
#include <QStringList>

namespace zelo::requirements {

struct RequestSpec {
  QString original_request;
  // Sanitised project-relative paths with "/" separators, in discovery order,
  // unique ignoring case.
  QStringList required_files;
  QStringList required_html_files;  // the likely pages among required_files
  QStringList shared_css_files;     // required files ending in ".css"
  QStringList shared_js_files;      // required files ending in ".js"
  bool single_file_html_requested = false;
  bool inline_assets_required = false;  // never set; kept for readers of the record
  bool allow_google_fonts = false;
  bool forbid_external_resources = false;  // never set; kept for readers of the record
  bool require_unique_titles = false;
  bool require_meta_description = false;
  bool require_semantic_html = false;
  bool require_responsive_viewport = false;
  bool require_consistent_navigation = false;
  bool require_single_active_nav = false;
  bool require_shared_assets = false;
  bool require_multi_page = false;
  bool require_single_h1 = false;
  bool require_shared_layout_usage = false;
  bool require_centralized_data_access = false;

  // An inactive specification switches every consumer off: it names no file
  // and does not ask for a single HTML file.
  bool is_active() const {
    return !required_files.isEmpty() || !required_html_files.isEmpty() || single_file_html_requested;
  }
};

}  // namespace zelo::requirements
