#pragma once
// Syntax colours for the editor, from the KSyntaxHighlighting definitions.
//
// The definition is chosen by file name, else by language name, else
// Python; a ".txt" file is plain text. Each library text style maps to one
// colour of the editor's palette (keyword #569cd6, import #c586c0, type
// #4ec9b0, function #dcdcaa, variable #9cdcfe, string #ce9178, number
// #b5cea8, comment #6a9955, operator #d4d4d4, anything else the editor's own
// colour). In Python a string standing alone on its lines (a docstring),
// which the library styles as a comment, keeps the string colour.
//
// Colours follow edits block by block: a block is lexed from the state its
// previous block ended in, and the blocks after it only while that end state
// changes. What lies beyond the first screen waits for idle slices of the
// event loop, so neither opening a large file nor an edit that reopens a
// string at its top ever colours the whole file at once. Lines longer than
// kMaxLexedLine are shown uncoloured and leave the state as it was.
//
// UI thread only.
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <QElapsedTimer>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTimer>
#include <array>
#include <optional>

class QPlainTextEdit;

namespace zelo::ui::editor {

class SyntaxHighlighter final : public QSyntaxHighlighter, public KSyntaxHighlighting::AbstractHighlighter {
  Q_OBJECT
 public:
  static constexpr int kMaxLexedLine = 10000;

  // Colours the text view's document; the first screen is the view's.
  explicit SyntaxHighlighter(QPlainTextEdit* text_widget);
  // Colours a document without a view: its first 100 lines count as the
  // first screen. A document reports edits only once it has a layout (a
  // plain-text layout, as a text view gives it).
  explicit SyntaxHighlighter(QTextDocument* document);
  ~SyntaxHighlighter() override;

  // Chooses the definition for `filename` (else `language`, else Python)
  // and, when it differs from the current one, colours the whole text again
  // (the first screen now, the rest in idle slices). Otherwise a no-op: the
  // colours already follow every edit.
  void highlight(const QString& filename = QString(), const QString& language = QString());

  // The time an edit may spend colouring the first screen (20 ms), so
  // typing stays smooth on a busy machine. Tests that check which lines an
  // edit colours lift it, so the answer does not depend on the machine.
  void set_edit_time_cap(qint64 ms) { edit_cap_ms_ = ms; }

  // The current definition's name; empty for plain text.
  QString definition_name() const;
  // The language the status bar names for the file at `path`: the
  // definition its name calls for ("Python", "YAML", ...), "Plain Text"
  // when none does; without a file, "Python", the editor's own colouring.
  static QString file_type_name(const std::optional<QString>& path);
  // Whether some blocks still wait for an idle slice.
  bool colouring_pending() const { return pending_from_ >= 0; }
  // True while a pass of this class colours blocks: the document's change
  // signals it fires meanwhile carry colours, never an edit of the text.
  bool colouring_now() const { return own_pass_; }

 Q_SIGNALS:
  // Every block carries its colours (emitted after the idle slices).
  void colouring_finished();

 protected:
  void highlightBlock(const QString& text) override;
  void applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) override;

 private:
  enum class Pass { Edit, Idle };
  enum Colour { Keyword, Import, Type, Function, Variable, String, Number, Comment, Operator, ColourCount };

  SyntaxHighlighter(QTextDocument* document, QPlainTextEdit* view);
  void on_contents_change(int position, int removed, int added);
  void begin_pass(Pass pass);
  void end_pass();
  bool may_colour(int block_number) const;
  // Leaves a block as it is (colours and end state) for a later slice.
  void defer_block(int block_number);
  // Colours blocks from `from` on, past `until` only while their end states
  // change, until the pass is spent; what is left becomes pending.
  void walk(int from, int until);
  // Colours pending blocks until the pass is spent.
  void colour_pending(Pass pass);
  void restart();
  // A library comment span in Python: a docstring or a "#" comment.
  Colour comment_colour(int offset, int length);

  QPointer<QPlainTextEdit> view_;
  std::array<QTextCharFormat, ColourCount> formats_;
  bool quoted_comments_ = false;

  // The pass under way: an edit colours the first screen within a time cap,
  // an idle slice colours for a few milliseconds.
  Pass pass_ = Pass::Edit;
  // Set while this class recolours: the change signals of its own colours
  // are not edits.
  bool own_pass_ = false;
  QElapsedTimer pass_clock_;
  qint64 edit_cap_ms_ = 20;
  int edit_last_block_ = 0;
  int coloured_in_pass_ = 0;

  // Blocks from pending_from_ on may be stale; the walk that recolours them
  // may stop where colours meet the old ones only after pending_until_.
  int pending_from_ = -1;
  int pending_until_ = -1;
  int last_coloured_ = -1;
  bool deferred_ = false;
  int last_block_count_ = 0;
  int next_state_id_ = 0;
  QTimer idle_;

  // The line being lexed.
  const QString* line_ = nullptr;
  QString open_quote_;
  bool hash_comment_ = false;
  QMetaObject::Connection contents_connection_;
};

}  // namespace zelo::ui::editor
