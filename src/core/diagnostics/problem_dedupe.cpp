/*
 * Reduces the checkers' rows to one per fault in two passes. dedupe_problem_entries first
 * normalises each row and finds the best syntax row of each file and line, then walks the rows in
 * order and either appends them, lets them compete for a syntax or name slot, or skips them. The
 * norms list runs parallel to the input, and indices into both are used throughout. The normalised
 * forms serve only for comparing; the rows returned are the input's own.
 */
#include "core/diagnostics/problem_dedupe.h"

#include <QRegularExpression>
#include <map>
#include <optional>
#include <set>
#include <spdlog/spdlog.h>
#include <tuple>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"

namespace zelo::diagnostics {

using common::py_strip;

bool is_syntaxish_diagnostic_message(const QString& message) {
  static const char* const kMarkers[] = {"unmatched",
                                         "invalid syntax",
                                         "unexpected indentation",
                                         "unindent",
                                         "expected an expression",
                                         "expected expression",
                                         "expected a statement",
                                         "statements must be separated",
                                         "simple statements must be separated",
                                         "was never closed",
                                         "unterminated",
                                         "eol while scanning",
                                         "indentationerror",
                                         "syntaxerror"};
  // The markers are lower case and are searched as substrings, so the message has to be lowered
  // first. "'(' was never closed" matches by its tail, and "Unindent not expected" matches
  // "unindent".
  const QString text = common::py_lower(py_strip(message));
  for (const char* marker : kMarkers) {
    if (text.contains(QLatin1String(marker))) return true;
  }
  return false;
}

bool has_blocking_base_syntax_diagnostics(const ProblemList& base_rows, const QString& file_path) {
  for (const ProblemEntry& row : base_rows) {
    // Source and file are compared as they stand here, without the trimming and case folding that
    // normal() applies for the de-duplication.
    if (row.file == file_path && row.source == QLatin1String("diagnostics") &&
        is_syntaxish_diagnostic_message(row.message))
      return true;
  }
  return false;
}

namespace {

// A row as the comparisons read it.
struct Normal {
  QString source;
  QString file;
  int line = 0;
  QString message;
  QString severity;
};

// Source and severity are folded as well as trimmed, so " Ruff" with "error" equals "ruff" with
// "ERROR". Message and file keep their case, since a difference there may mean another fault. The
// rank functions below expect these folded forms.
Normal normal(const ProblemEntry& e) {
  return {common::py_lower(py_strip(e.source)), py_strip(e.file), e.line, py_strip(e.message),
          common::py_upper(py_strip(e.severity))};
}

// Order of trust for syntax errors. Zero also marks a source that is no checker, which
// is_checker_source relies on, so a new checker needs a rank above zero here.
int syntax_rank(const QString& source) {
  if (source == QLatin1String("diagnostics")) return 3;
  if (source == QLatin1String("ruff")) return 2;
  if (source == QLatin1String("pyright")) return 1;
  return 0;
}

int severity_rank(const QString& severity) {
  if (severity == QLatin1String("ERROR")) return 3;
  if (severity == QLatin1String("WARNING")) return 2;
  if (severity == QLatin1String("INFO")) return 1;
  return 0;
}

// Order for undefined names, which differs from the syntax order: ruff comes first. Pyright and
// diagnostics share a rank, so between those two the earlier row stays.
int name_rank(const QString& source) {
  if (source == QLatin1String("ruff")) return 3;
  if (source == QLatin1String("pyright") || source == QLatin1String("diagnostics")) return 2;
  if (source == QLatin1String("spelling")) return 1;
  return 0;
}

bool is_checker_source(const QString& source) { return syntax_rank(source) > 0; }

// The rank a row holds a syntax slot with.
int syntax_slot_rank(const QString& source) {
  // Sources that are no checker fall back to their name rank, giving spelling 1 and unknown
  // sources 0. A compile-check or ruff row, with 3 or 2, can therefore take a slot that such a row
  // filled first.
  return is_checker_source(source) ? syntax_rank(source) : name_rank(source);
}

// The undefined name a message reports (ruff's "Undefined name `x`", else
// pyright's "\"x\" is not defined"), folded; none when it reports none.
std::optional<QString> undefined_name(const QString& message) {
  static const QRegularExpression ruff = common::make_regex(QStringLiteral(R"(Undefined name `([^`]+)`)"));
  static const QRegularExpression pyright = common::make_regex(QStringLiteral(R"re("([^"]+)" is not defined)re"));
  for (const QRegularExpression* re : {&ruff, &pyright}) {
    const QRegularExpressionMatch m = common::re_search(*re, message, 0, u"a problem message");
    // Folding makes the two wordings meet: "Undefined name `Foo`" and "\"foo\" is not defined"
    // both give "foo", and so share one slot when file and line agree.
    if (m.hasMatch()) return common::py_casefold(m.captured(1));
  }
  return std::nullopt;
}

using Key = std::tuple<QString, QString, int, QString, QString>;
using Place = std::pair<QString, int>;

void log_rows(const char* label, const ProblemList& rows, size_t limit) {
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    const ProblemEntry& e = rows[i];
    spdlog::debug("  {} [{}] {}:{}:{} - {}", label, i, e.source, e.file, e.line, common::masked_left(e.message, 50));
  }
}

}  // namespace

ProblemList dedupe_problem_entries(const ProblemList& items) {
  spdlog::debug("=== _dedupe_problem_entries called with {} items ===", items.size());
  log_rows("Input", items, 5);

  std::vector<Normal> norms;
  norms.reserve(items.size());
  for (const ProblemEntry& e : items) norms.push_back(normal(e));

  // The best syntax row of each place: (syntax rank, severity rank, message
  // length), the earlier row on a tie.
  std::map<Place, size_t> best;
  std::map<Place, std::tuple<int, int, qsizetype>> best_score;
  for (size_t i = 0; i < items.size(); ++i) {
    const Normal& n = norms[i];
    if (n.file.isEmpty() || n.line <= 0 || !is_syntaxish_diagnostic_message(n.message)) continue;
    // Tuples compare from left to right, so the source decides before severity and length do. A
    // diagnostics row scored (3, 2, 10) beats a ruff row scored (2, 3, 80); the longer message
    // counts only when the first two are equal.
    const auto score = std::make_tuple(syntax_rank(n.source), severity_rank(n.severity), common::cp_length(n.message));
    const Place place{n.file, n.line};
    auto it = best_score.find(place);
    // The comparison is strict, so an equal score leaves the earlier row in place.
    if (it == best_score.end() || score > it->second) {
      best_score[place] = score;
      best[place] = i;
    }
  }

  struct Slot {
    size_t index;
    int rank;
  };
  // The slot maps below store positions in this list, while index points into items. Entries are
  // appended or overwritten in place and not erased, which keeps the stored positions valid.
  std::vector<Slot> out;
  std::set<Key> taken;
  std::map<Place, size_t> syntax_slots;
  std::map<std::tuple<QString, int, QString>, size_t> name_slots;

  // Fills or replaces a slot; the row's key is taken either way.
  const auto occupy = [&](auto& slots, const auto& slot_key, size_t i, int rank) {
    auto it = slots.find(slot_key);
    if (it == slots.end()) {
      slots.emplace(slot_key, out.size());
      out.push_back({i, rank});
    } else if (rank > out[it->second].rank) {
      // Overwriting in place is what keeps the order steady. If pyright's row 0 holds a name slot
      // with rank 2 and ruff's row 1 arrives with rank 3, out[0] becomes {1, 3} and the list does
      // not grow.
      out[it->second] = {i, rank};
    }
  };

  for (size_t i = 0; i < items.size(); ++i) {
    const Normal& n = norms[i];
    const Key key{n.source, n.file, n.line, n.severity, n.message};
    // Exact repeats after normalising stop here, whatever their kind. For rows without a file or
    // line this is the sole test, as they have no place to share.
    if (taken.count(key)) continue;
    const bool placed = !n.file.isEmpty() && n.line > 0;
    const bool syntaxish = placed && is_syntaxish_diagnostic_message(n.message);
    // Checker rows that lost the first pass are dropped before they reach a slot. Any checker
    // outranks the other sources in that pass, so at most one checker row per place goes on; rows
    // of other sources are left to compete by rank in occupy.
    if (syntaxish && is_checker_source(n.source)) {
      auto it = best.find({n.file, n.line});
      if (it != best.end() && it->second != i) continue;
    }
    if (syntaxish) {
      occupy(syntax_slots, Place{n.file, n.line}, i, syntax_slot_rank(n.source));
      taken.insert(key);
      continue;
    }
    if (placed) {
      if (const std::optional<QString> name = undefined_name(n.message)) {
        occupy(name_slots, std::make_tuple(n.file, n.line, *name), i, name_rank(n.source));
        taken.insert(key);
        continue;
      }
    }
    // Rows of this kind have no entry in the slot maps, so nothing replaces them and the rank of 0
    // is not read.
    out.push_back({i, 0});
    taken.insert(key);
  }

  ProblemList result;
  result.reserve(out.size());
  for (const Slot& slot : out) result.push_back(items[slot.index]);
  spdlog::debug("=== _dedupe_problem_entries returning {} items ===", result.size());
  log_rows("Output", result, result.size());
  spdlog::debug("{}", std::string(60, '='));
  return result;
}

}  // namespace zelo::diagnostics
