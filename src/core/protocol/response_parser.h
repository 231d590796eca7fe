#pragma once
// Turns one complete model reply into file actions and an explanation text.
// Tool calls are read first (strict parameter form); a reply without any
// tool call falls back to heuristics over fenced code blocks, file paths,
// action words in Turkish and English, search/replace blocks, and a poem or
// plain text that the reply announces as a file to save (`şiir.txt`,
// `metin.txt` or the name it gives).
//
// The agent turn does not use this parser (it reads calls through
// parse_reply_tool_calls); file paths here are raw model text and must pass
// the workspace containment rule before anything touches the disk.
// CodeBlock positions are code-point offsets into the reply.
#include <QString>
#include <optional>

#include "core/common/name_table.h"
#include <utility>
#include <vector>

namespace zelo::protocol {

// The detectors give CREATE, EDIT and DELETE; the confidence rule also knows
// SEARCH_REPLACE.
enum class CodeActionType { CREATE, EDIT, DELETE, SEARCH_REPLACE };
inline constexpr common::NameTable<CodeActionType, 4> kCodeActionTypeNames{{
    {CodeActionType::CREATE, "create"},
    {CodeActionType::EDIT, "edit"},
    {CodeActionType::DELETE, "delete"},
    {CodeActionType::SEARCH_REPLACE, "search_replace"},
}};
constexpr const auto& name_table(CodeActionType) { return kCodeActionTypeNames; }

struct CodeAction {
  CodeActionType action_type = CodeActionType::CREATE;
  QString file_path;    // as written in the reply
  std::optional<QString> content;
  std::optional<QString> old_content;
  std::optional<QString> new_content;
  std::optional<int> line_start;
  std::optional<int> line_end;
  double confidence = 0.0;

  bool operator==(const CodeAction& o) const {
    return action_type == o.action_type && file_path == o.file_path && content == o.content &&
           old_content == o.old_content && new_content == o.new_content && line_start == o.line_start &&
           line_end == o.line_end && confidence == o.confidence;
  }
};

struct CodeBlock {
  QString language;  // "text" when the fence names none
  QString content;   // trimmed
  qsizetype start_pos = 0;
  qsizetype end_pos = 0;
};

struct FileTypeGuess {
  QString language;
  QString extension;
  QString filename;
  double confidence = 0.0;
};

class ResponseParser {
 public:
  // The actions of a reply; the same reply twice gives the remembered list.
  std::vector<CodeAction> parse_response(const QString& response);
  // The reply as chat text: code blocks, action lines and search/replace
  // blocks taken out.
  QString extract_explanation(const QString& response) const;
  // A language, extension and file name guessed from a request.
  FileTypeGuess detect_file_type_and_name(const QString& user_request) const;

  // The WRITE_FILE and SEARCH_REPLACE calls (strict parameter form). A value
  // that holds a CDATA section reads as the section's trimmed inner text.
  std::vector<CodeAction> _parse_xml_calls(const QString& response) const;
  std::vector<CodeBlock> _extract_code_blocks(const QString& response) const;
  QStringList _extract_file_paths(const QString& response) const;
  std::vector<CodeAction> _detect_file_actions(const QString& response, const std::vector<CodeBlock>& code_blocks,
                                               const QStringList& file_paths) const;
  std::optional<CodeActionType> _detect_action_type(const QString& response, const QString& file_path) const;
  std::optional<QString> _find_code_for_file(const QString& file_path, const std::vector<CodeBlock>& code_blocks) const;
  std::optional<std::pair<QString, QString>> _find_search_replace_for_file(const QString& response,
                                                                           const QString& file_path) const;
  std::vector<CodeAction> _detect_search_replace(const QString& response) const;
  std::vector<CodeAction> _validate_actions(std::vector<CodeAction> actions) const;
  double _calculate_action_confidence(const CodeAction& action) const;
  bool _is_valid_file_path(const QString& file_path) const;
  // The first file path (the path pattern) in the 200 characters before
  // `utf16_index` of the reply, or nothing.
  std::optional<QString> _guess_filename_nearby(const QString& response, qsizetype utf16_index) const;
  // How sure a guess of `language` is for the request: 0.3 for "text",
  // else 0.3 per keyword of the language found in it, at most 1.0.
  double _calculate_confidence(const QString& user_request, const QString& language) const;

  // Poem and plain text: the lines that read as verse or prose (after a
  // "şiir:" / "metin:" line, everything), joined and trimmed; nothing when
  // no line was taken.
  std::optional<QString> _extract_poetry_content(const QString& response) const;
  std::optional<QString> _extract_text_content(const QString& response) const;
  bool _is_poetry_line_optimized(const QString& line) const;
  bool _is_poetry_line(const QString& line) const;
  bool _is_text_line(const QString& line) const;
  // The ".txt" name given after "şiir" / "poem" / "dosya" (resp. "metin" /
  // "text" / "dosya") and a ":" or "-", without quotes or marks around it.
  std::optional<QString> _extract_poetry_filename(const QString& response) const;
  std::optional<QString> _extract_text_filename(const QString& response) const;

 private:
  QString _last_response;
  std::vector<CodeAction> _last_actions;
};

}  // namespace zelo::protocol
