#include "ui/editor/syntax_highlighter.h"

#include <spdlog/spdlog.h>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace zelo::ui::editor {
namespace {

using KSyntaxHighlighting::Definition;
using KSyntaxHighlighting::Theme;

// Lines that count as the first screen of a document without a view, and
// lines coloured at once below a view's last visible one.
constexpr int kScreenLinesWithoutView = 100;
constexpr int kScreenMargin = 5;
// The length of one idle slice.
constexpr qint64 kIdleSliceMs = 8;

const char* const kPython = "Python";

// The colours and end state a block keeps between passes. The block's user
// state (an id that changes whenever these change, or -1 before the block
// was first coloured) is what tells QSyntaxHighlighter to go on to the next
// block.
struct BlockData final : QTextBlockUserData {
  KSyntaxHighlighting::State state;
  // The quote of the Python docstring the line ends inside ("" for none).
  QString open_quote;
};

KSyntaxHighlighting::Repository& repository() {
  static KSyntaxHighlighting::Repository repo;
  return repo;
}

Definition definition_for_language(const QString& language) {
  Definition by_name = repository().definitionForName(language);
  if (by_name.isValid()) return by_name;
  // Language names are also given in lower case ("python", "javascript").
  for (const Definition& d : repository().definitions()) {
    if (d.name().compare(language, Qt::CaseInsensitive) == 0) return d;
  }
  return Definition();
}

Definition choose_definition(const QString& filename, const QString& language) {
  if (!filename.isEmpty()) {
    Definition by_file = repository().definitionForFileName(QFileInfo(filename).fileName());
    if (by_file.isValid()) return by_file;
    // Plain text has no definition of its own; it is not Python.
    if (QFileInfo(filename).suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0) return Definition();
  }
  if (!language.isEmpty()) {
    Definition by_language = definition_for_language(language);
    if (by_language.isValid()) return by_language;
  }
  return repository().definitionForName(QLatin1String(kPython));
}

QTextCharFormat colour_format(const char* hex) {
  QTextCharFormat format;
  format.setForeground(QColor(QLatin1String(hex)));
  return format;
}

// A quote opening a string at the start of `span` (after a string prefix
// such as r, b, u, f or a pair of them): the quote, and the offset after it.
bool opening_quote(QStringView span, QString* quote, int* after) {
  int i = 0;
  while (i < span.size() && i < 2 && span[i].isLetter()) ++i;
  if (i >= span.size()) return false;
  const QChar q = span[i];
  if (q != QLatin1Char('"') && q != QLatin1Char('\'')) return false;
  const bool triple = i + 2 < span.size() && span[i + 1] == q && span[i + 2] == q;
  *quote = QString(triple ? 3 : 1, q);
  *after = i + quote->size();
  return true;
}

}  // namespace

SyntaxHighlighter::SyntaxHighlighter(QPlainTextEdit* text_widget)
    : SyntaxHighlighter(text_widget->document(), text_widget) {}

SyntaxHighlighter::SyntaxHighlighter(QTextDocument* document) : SyntaxHighlighter(document, nullptr) {}

SyntaxHighlighter::SyntaxHighlighter(QTextDocument* document, QPlainTextEdit* view)
    : QSyntaxHighlighter(view ? static_cast<QObject*>(view) : static_cast<QObject*>(document)), view_(view) {
  formats_[Keyword] = colour_format("#569cd6");
  formats_[Import] = colour_format("#c586c0");
  formats_[Type] = colour_format("#4ec9b0");
  formats_[Function] = colour_format("#dcdcaa");
  formats_[Variable] = colour_format("#9cdcfe");
  formats_[String] = colour_format("#ce9178");
  formats_[Number] = colour_format("#b5cea8");
  formats_[Comment] = colour_format("#6a9955");
  formats_[Operator] = colour_format("#d4d4d4");

  idle_.setSingleShot(true);
  idle_.setInterval(0);
  connect(&idle_, &QTimer::timeout, this, [this] { colour_pending(Pass::Idle); });

  const Definition python = choose_definition(QString(), QString());
  setDefinition(python);
  quoted_comments_ = python.name() == QLatin1String(kPython);

  contents_connection_ =
      connect(document, &QTextDocument::contentsChange, this, &SyntaxHighlighter::on_contents_change);
  last_block_count_ = document->blockCount();
  setDocument(document);
  // Edits reach this class alone: the base class would recolour every block
  // an edit touches at once, a whole file when one is loaded.
  if (!disconnect(document, SIGNAL(contentsChange(int, int, int)), this, SLOT(_q_reformatBlocks(int, int, int))))
    spdlog::warn("Syntax colours: edits are also recoloured at once (the text view's own handler stays)");
  // The text already there: the first screen now, the rest later. This also
  // takes the place of the base class's own full pass.
  own_pass_ = true;
  begin_pass(Pass::Edit);
  rehighlight();
  end_pass();
}

SyntaxHighlighter::~SyntaxHighlighter() {
  // The base class clears the colours as it goes; nothing of this class may
  // run by then.
  disconnect(contents_connection_);
  idle_.stop();
}

QString SyntaxHighlighter::definition_name() const { return definition().isValid() ? definition().name() : QString(); }

QString SyntaxHighlighter::file_type_name(const std::optional<QString>& path) {
  if (!path) return QLatin1String(kPython);
  const Definition by_file = repository().definitionForFileName(QFileInfo(*path).fileName());
  return by_file.isValid() ? by_file.name() : QStringLiteral("Plain Text");
}

void SyntaxHighlighter::highlight(const QString& filename, const QString& language) {
  const Definition next = choose_definition(filename, language);
  if (next == definition()) return;
  setDefinition(next);
  quoted_comments_ = next.name() == QLatin1String(kPython);
  restart();
}

void SyntaxHighlighter::restart() {
  QTextDocument* doc = document();
  if (!doc) return;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) block.setUserState(-1);
  pending_from_ = 0;
  pending_until_ = doc->blockCount() - 1;
  colour_pending(Pass::Edit);
}

void SyntaxHighlighter::begin_pass(Pass pass) {
  pass_ = pass;
  pass_clock_.start();
  coloured_in_pass_ = 0;
  if (pass != Pass::Edit) return;
  // The first screen: from the view's top line to its bottom, or the first
  // lines of a document without a view.
  int first = 0;
  int lines = kScreenLinesWithoutView;
  if (view_) {
    first = std::max(0, view_->cursorForPosition(QPoint(0, 0)).blockNumber());
    lines = view_->viewport()->height() / std::max(1, QFontMetrics(view_->font()).lineSpacing()) + 1;
  }
  edit_last_block_ = first + lines + kScreenMargin;
}

void SyntaxHighlighter::end_pass() {
  own_pass_ = false;
  // Reformatting outside a pass (none is expected) defers every block.
  pass_ = Pass::Edit;
  edit_last_block_ = -1;
  coloured_in_pass_ = 1;
}

bool SyntaxHighlighter::may_colour(int block_number) const {
  // Every pass colours at least its first block, however busy the machine.
  if (coloured_in_pass_ == 0) return true;
  if (pass_ == Pass::Idle) return pass_clock_.elapsed() < kIdleSliceMs;
  return block_number <= edit_last_block_ && pass_clock_.elapsed() < edit_cap_ms_;
}

void SyntaxHighlighter::on_contents_change(int position, int removed, int added) {
  // The colours this class sets arrive here too, at the end of its passes.
  if (own_pass_) return;
  QTextDocument* doc = document();
  if (!doc) return;
  const QTextBlock first = doc->findBlock(position);
  if (!first.isValid()) return;
  const int edit_first = first.blockNumber();
  // A removal may have joined the next line onto the edited one.
  const QTextBlock last = doc->findBlock(position + added + (removed > 0 ? 1 : 0));
  const int edit_last = last.isValid() ? last.blockNumber() : doc->blockCount() - 1;
  // Pending block numbers past the edit move with the lines it added or
  // removed; one inside a removed range falls back to the edit itself.
  const int count = doc->blockCount();
  const int delta = count - last_block_count_;
  last_block_count_ = count;
  for (int* mark : {&pending_from_, &pending_until_}) {
    if (*mark > edit_first) *mark = std::max(edit_first, *mark + delta);
  }
  own_pass_ = true;
  begin_pass(Pass::Edit);
  walk(edit_first, edit_last);
  end_pass();
  if (pending_from_ >= 0 && !idle_.isActive()) idle_.start();
}

void SyntaxHighlighter::walk(int from, int until) {
  QTextDocument* doc = document();
  while (from >= 0) {
    QTextBlock block = doc->findBlockByNumber(from);
    if (!block.isValid()) break;
    // Start where the previous block's end state is known.
    while (block.previous().isValid() && block.previous().userState() < 0) block = block.previous();
    last_coloured_ = -1;
    deferred_ = false;
    // Colours the block and the ones after it while their end states change.
    rehighlightBlock(block);
    if (deferred_) {
      // Out of time or past the first screen: the rest waits.
      pending_until_ = std::max(pending_until_, until);
      return;
    }
    // The colours met the old ones; blocks up to `until` may still be stale.
    if (last_coloured_ < 0 || last_coloured_ >= until) return;
    from = last_coloured_ + 1;
  }
}

void SyntaxHighlighter::defer_block(int block_number) {
  // The base class cleared the block's formats before asking; give them back.
  for (const QTextLayout::FormatRange& range : currentBlock().layout()->formats())
    setFormat(range.start, range.length, range.format);
  deferred_ = true;
  pending_from_ = pending_from_ < 0 ? block_number : std::min(pending_from_, block_number);
  pending_until_ = std::max(pending_until_, block_number);
  if (!idle_.isActive()) idle_.start();
}

void SyntaxHighlighter::highlightBlock(const QString& text) {
  const QTextBlock block = currentBlock();
  const int number = block.blockNumber();
  const QTextBlock previous = block.previous();
  const auto* before = previous.isValid() ? static_cast<const BlockData*>(previous.userData()) : nullptr;
  const bool start_known = !previous.isValid() || (previous.userState() >= 0 && before);
  if (!start_known || !may_colour(number)) {
    defer_block(number);
    return;
  }

  const KSyntaxHighlighting::State start = before ? before->state : KSyntaxHighlighting::State();
  open_quote_ = before ? before->open_quote : QString();
  hash_comment_ = false;
  KSyntaxHighlighting::State end = start;
  if (definition().isValid() && text.size() <= kMaxLexedLine) {
    line_ = &text;
    end = highlightLine(text, start);
    line_ = nullptr;
  }
  auto* data = static_cast<BlockData*>(currentBlockUserData());
  const bool unchanged = data && currentBlockState() >= 0 && data->state == end && data->open_quote == open_quote_;
  if (!unchanged) {
    if (!data) {
      data = new BlockData;
      setCurrentBlockUserData(data);
    }
    data->state = end;
    data->open_quote = open_quote_;
    next_state_id_ = next_state_id_ == std::numeric_limits<int>::max() ? 0 : next_state_id_ + 1;
    setCurrentBlockState(next_state_id_);
  }
  last_coloured_ = number;
  ++coloured_in_pass_;
}

void SyntaxHighlighter::colour_pending(Pass pass) {
  if (!document() || pending_from_ < 0) return;
  own_pass_ = true;
  begin_pass(pass);
  const int from = pending_from_;
  const int until = pending_until_;
  pending_from_ = pending_until_ = -1;
  walk(from, until);
  end_pass();
  if (pending_from_ >= 0) {
    if (!idle_.isActive()) idle_.start();
  } else if (pass == Pass::Idle) {
    Q_EMIT colouring_finished();
  }
}

SyntaxHighlighter::Colour SyntaxHighlighter::comment_colour(int offset, int length) {
  const QStringView span = QStringView(*line_).mid(offset, length);
  if (!open_quote_.isEmpty()) {
    // Inside a docstring: it closes where a span ends with its quote.
    if (span.endsWith(open_quote_)) open_quote_.clear();
    return String;
  }
  QString quote;
  int after = 0;
  if (!hash_comment_ && opening_quote(span, &quote, &after)) {
    const bool closes = span.size() >= after + quote.size() && span.endsWith(quote);
    if (!closes) open_quote_ = quote;
    return String;
  }
  // A "#" comment runs to the end of its line.
  hash_comment_ = true;
  return Comment;
}

void SyntaxHighlighter::applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) {
  if (!line_ || length <= 0) return;
  int colour = -1;
  switch (format.textStyle()) {
    case Theme::Keyword:
    case Theme::ControlFlow: colour = Keyword; break;
    case Theme::Import:
    case Theme::Preprocessor: colour = Import; break;
    case Theme::DataType:
    case Theme::BuiltIn: colour = Type; break;
    case Theme::Function: colour = Function; break;
    case Theme::Variable: colour = Variable; break;
    case Theme::String:
    case Theme::VerbatimString:
    case Theme::SpecialString:
    case Theme::Char:
    case Theme::SpecialChar: colour = String; break;
    case Theme::DecVal:
    case Theme::BaseN:
    case Theme::Float:
    case Theme::Constant: colour = Number; break;
    case Theme::Comment: colour = quoted_comments_ ? comment_colour(offset, length) : Comment; break;
    case Theme::Documentation:
    case Theme::CommentVar:
    case Theme::Annotation:
    case Theme::RegionMarker:
    case Theme::Alert: colour = Comment; break;
    case Theme::Operator: colour = Operator; break;
    default: break;
  }
  if (colour >= 0) setFormat(offset, length, formats_[colour]);
}

}  // namespace zelo::ui::editor
