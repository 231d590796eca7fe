/*
 * Turns the file names a model writes into workspace paths, or into a refusal text that tells it
 * what to do instead. Input is normalized first; a bare name is then looked up in the aliases held
 * by the agent state, in the workspace listing and in recent terminal results.
 * _resolve_operation_file_path runs the refusals in a fixed order (backup copy, ambiguous name,
 * case twins) and remembers the path that passes them. write_target decides separately where a
 * file that does not exist yet goes. The keyword pattern builder shares the request text and the
 * folding with the backup check.
 */
#include "core/turn/path_keys.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <set>

#include "core/turn/agent_state.h"
#include "core/common/regex_factory.h"
#include "core/turn/original_request_context.h"
#include "core/common/text_utils.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/path_containment.h"

namespace zelo::turn {

namespace {

// "src/app.js" gives "app.js", a name without a slash comes back whole, and a key that ends in a
// slash gives an empty string.
QString base_name_of(const QString& key) {
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? key : key.mid(slash + 1);
}

// pathlib's stem: the name without its suffix.
QString stem_of(const QString& name) {
  const QString suffix = common::py_path_suffix(name);
  return suffix.isEmpty() ? name : name.left(name.size() - suffix.size());
}

// A blank label becomes "FILE OPERATION", so a refusal still names an operation.
QString operation_label(const QString& label) {
  const QString trimmed = common::py_strip(label);
  return common::py_upper(trimmed.isEmpty() ? QStringLiteral("File operation") : trimmed);
}

QString ambiguity_reason(const QString& key, const QStringList& matches, const QString& label) {
  // Five matches show as the first three and then "...".
  QString preview = matches.mid(0, 3).join(QStringLiteral(", "));
  if (matches.size() > 3) preview += QStringLiteral(", ...");
  // All three values go in through one arg() call, which does not rescan inserted text, so a file
  // name that holds "%2" is printed as it is.
  return QStringLiteral(
             "[%1] workspace'de birden fazla dosyaya eşleşiyor: %2. %3 için basename kullanma; exact relative path "
             "kullan. Gerekirse önce TERMINAL ile doğru dosyayı keşfet.")
      .arg(key, preview, operation_label(label));
}

// The slash in third place is required: "c:/x" counts, "c:x" does not. Callers on Windows must
// have turned backslashes into slashes before asking.
bool is_drive_path(const QString& key) {
  return key.size() >= 3 && key[0].isLetter() && key[0].unicode() < 128 && key[1] == QLatin1Char(':') &&
         key[2] == QLatin1Char('/');
}

bool all_digits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (!c.isDigit()) return false;
  }
  return true;
}

// Entries must be folded to ASCII, lower-case and at least four characters long, because they are
// compared with words cut out by "[a-z0-9]{4,}" from folded text. The list filters that last word
// pass only; the fixed terms, such as "theme", are added without asking it.
const QStringList& stop_words() {
  static const QStringList words = {
      "acaba",    "arayuz",   "backend",  "begin",     "biraz",     "birden",  "body",    "bunu",      "bunun",
      "buton",    "button",   "ceviri",   "change",    "current",   "degistir", "degistirme", "desert", "directly",
      "dogrudan", "dosya",    "dosyalar", "edit",      "ekle",      "eklemek", "exact",   "file",      "files",
      "find",     "frontend", "gibi",     "gorev",     "guncelle",  "gunduz",  "header",  "html",      "icin",
      "incele",   "inspect",  "istiyorum", "javascript", "kadar",   "kaydet",  "kelime",  "learn",     "light",
      "liste",    "listesi",  "lokal",    "mode",      "modu",      "moduna",  "modunu",  "night",     "olacak",
      "olan",     "olarak",   "oldugu",   "page",      "pattern",   "rengi",   "sayfa",   "script",    "search",
      "selector", "sistem",   "site",     "sitemdeki", "style",     "switch",  "tema",    "theme",     "toggle",
      "translation", "update", "user",    "veya",      "yapmaya",   "yeni"};
  return words;
}

// Cues are plain substrings and must be lower-case ASCII, since the callers pass folded,
// lower-cased text. A cue therefore also matches inflected words: "temayı" is folded to "temayi"
// and hits "tema".
bool contains_any(const QString& text, std::initializer_list<const char*> cues) {
  for (const char* cue : cues) {
    if (text.contains(QLatin1String(cue))) return true;
  }
  return false;
}

}  // namespace

QString original_request_context(const QString& request, int max_chars) {
  return turn::_get_original_request_context(request, max_chars, 0);
}

PathKeys::PathKeys(PathKeysDeps deps) : deps_(std::move(deps)) {}

QString PathKeys::_normalize_raw_request_file_key(const QString& path, bool windows) {
  QString key = common::py_strip(path);
  // Windows names ignore case and take either separator. A Linux name keeps
  // both: a backslash is part of it, and so is its letter case.
  if (windows) {
    // Separators change first, because the tests for "./", a leading slash and a drive look for
    // "/" alone.
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    key = common::py_lower(key);
  }
  while (key.startsWith(QLatin1String("./"))) key.remove(0, 2);
  // Leading slashes go after "./": ".//src/a.js" loses "./" and then "/", which leaves "src/a.js".
  // A drive path such as "c:/x" is kept whole.
  if (!key.contains(QLatin1String("://")) && !is_drive_path(key)) {
    while (key.startsWith(QLatin1Char('/'))) key.remove(0, 1);
  }
  return key;
}

// Each letter is replaced by exactly one other, so the length stays the same, and characters
// outside the table pass through. Callers fold before they lower-case: Unicode lower-casing can
// turn "İ" into "i" plus a combining dot, which would no longer equal a plain "i".
QString PathKeys::_ascii_fold_text(const QString& text) {
  static const std::pair<char16_t, char16_t> table[] = {
      {u'ç', u'c'}, {u'Ç', u'C'}, {u'ğ', u'g'}, {u'Ğ', u'G'}, {u'ı', u'i'}, {u'İ', u'I'},
      {u'ö', u'o'}, {u'Ö', u'O'}, {u'ş', u's'}, {u'Ş', u'S'}, {u'ü', u'u'}, {u'Ü', u'U'}};
  QString out = text;
  for (QChar& c : out) {
    for (const auto& [from, to] : table) {
      if (c.unicode() == from) {
        c = QChar(to);
        break;
      }
    }
  }
  return out;
}

// A missing or throwing supplier counts as an empty request. For the backup check this means
// nothing was named by the user, so backup-like paths stay refused.
QString PathKeys::request_text() const {
  if (!deps_.original_request) return {};
  try {
    return deps_.original_request();
  } catch (const std::exception& e) {
    spdlog::debug("Original request context unavailable: {}", e.what());
    return {};
  }
}

// Without a file manager the listing is empty, and _get_workspace_file_matches then falls back to
// the name it was given.
QStringList PathKeys::listed_files() const {
  if (!deps_.files) return {};
  return deps_.files->list_files(std::nullopt, /*recursive=*/true);
}

QString PathKeys::request_file_match_key(const QString& path, bool windows) {
  return common::py_lower(_normalize_raw_request_file_key(path, windows));
}

// Only a bare name can change here; without an alias it is returned as its own key, so an unknown
// name still yields a usable path.
QString PathKeys::request_file_key(const QString& path) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty() || key.contains(QLatin1Char('/'))) return key;
  const QString alias = _get_exact_path_alias(key);
  return alias.isEmpty() ? key : alias;
}

// The alias is looked up before lower-casing, because aliases are stored under keys that keep
// their letter case outside Windows. Lower-casing first would miss one stored for "App.js".
QString PathKeys::normalize_request_file_key(const QString& path) const {
  return request_file_match_key(request_file_key(path));
}

// Returns the path for a bare name, or empty when nothing settles it; a key with a folder is its
// own alias. The state is asked first, so an alias remembered earlier wins over a listing that has
// several files of that name.
QString PathKeys::_get_exact_path_alias(const QString& path) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty()) return {};
  if (key.contains(QLatin1Char('/'))) return key;
  if (deps_.state) {
    if (QString alias = deps_.state->exact_path_alias(key); !alias.isEmpty()) return alias;
  }
  return _discover_exact_path_alias_from_terminal(key);
}

QString PathKeys::_discover_exact_path_alias_from_terminal(const QString& path) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty() || key.contains(QLatin1Char('/'))) return {};
  const QStringList matches = _get_workspace_file_matches(key);
  // A single match without a folder is either a file at the root or the matcher's fallback for an
  // unknown name. Neither gives an alias, so the next test returns empty.
  if (matches.size() == 1 && matches.front().contains(QLatin1Char('/'))) {
    return _remember_exact_path_alias(key, matches.front());
  }
  if (matches.size() <= 1 || !deps_.history) return {};

  const std::vector<session::ChatMessage> history = deps_.history->snapshot();
  const std::optional<QString> root = deps_.files ? deps_.files->root_path() : std::nullopt;
  std::set<QString> found;
  // Only the newest 30 messages count: with 42 in the history, first is 12 and the loop runs from
  // index 41 down to 12. The condition compares before it decrements, so the body never sees a
  // wrapped unsigned index.
  const size_t first = history.size() > 30 ? history.size() - 30 : 0;
  for (size_t i = history.size(); i-- > first;) {
    const session::ChatMessage& entry = history[i];
    if (entry.role != session::ChatRole::Assistant || !entry.is_tool_result()) continue;
    if (!entry.content.contains(QLatin1String("[TERMINAL_RESULT]"), Qt::CaseInsensitive)) continue;
    // Compared in the spelling of the keys.
    QString content = entry.content;
    if (workspace::kWindowsPaths) content = common::py_lower(content).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& match : matches) {
      bool hit = false;
      if (match.contains(QLatin1Char('/'))) {
        hit = content.contains(match);
      } else {
        // A root file's name must stand alone, or it would be found inside longer paths. For
        // "app.js", "app.js:12" and "app.js" before a space match, while "src/app.js" and
        // "my-app.js" do not.
        const QRegularExpression standalone = common::make_regex(
            QStringLiteral(R"((?<![A-Za-z0-9_/.\-])%1(?=:\d|\s|\z))").arg(QRegularExpression::escape(match)));
        hit = common::re_search(standalone, content, 0, u"a terminal result").hasMatch();
      }
      if (!hit && root) {
        QString absolute = workspace::canonical_path(*root + QLatin1Char('/') + match);
        // An empty path must be skipped, since contains() is true for an empty string and every
        // candidate would count as found.
        if (!absolute.isEmpty()) {
          if (workspace::kWindowsPaths) absolute = common::py_lower(absolute.replace(QLatin1Char('\\'), QLatin1Char('/')));
          hit = content.contains(absolute);
        }
      }
      if (hit) found.insert(match);
    }
    // The newest result that names any candidate decides. One name ends the search; two or more
    // can never shrink back to one, so older results cannot break the tie and the name stays
    // unresolved.
    if (found.size() == 1) break;
  }
  if (found.size() != 1) return {};
  // A file at the root has no folder to remember, but the terminal result
  // still settled which file is meant.
  const QString remembered = _remember_exact_path_alias(key, *found.begin());
  return remembered.isEmpty() ? *found.begin() : remembered;
}

// Stores the path under its own base name and under the bare name asked for, replacing earlier
// entries: after "src/a.js" and then "lib/a.js", "a.js" means "lib/a.js". A path without a folder
// stores nothing and returns empty. Without a state the key is still returned.
QString PathKeys::_remember_exact_path_alias(const QString& requested, const QString& resolved) const {
  const QString resolved_key = _normalize_raw_request_file_key(resolved);
  if (resolved_key.isEmpty() || !resolved_key.contains(QLatin1Char('/'))) return {};
  const QString requested_key = _normalize_raw_request_file_key(requested);
  if (deps_.state) {
    deps_.state->update_request([&](RequestScope& r) {
      r.exact_path_aliases[base_name_of(resolved_key)] = resolved_key;
      if (!requested_key.isEmpty() && !requested_key.contains(QLatin1Char('/')))
        r.exact_path_aliases[requested_key] = resolved_key;
    });
  }
  return resolved_key;
}

// Returns sorted keys without duplicates. A path with a folder can only match itself, whereas a
// bare name also collects files of that name in folders, so "app.js" at the root beside
// "src/app.js" gives two matches. Empty means an empty key or a backup-like one the request does
// not name.
QStringList PathKeys::_get_workspace_file_matches(const QString& path) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty()) return {};
  if (_is_backup_like_workspace_path(key) && !_request_explicitly_mentions_file_path(key)) return {};
  const bool bare = !key.contains(QLatin1Char('/'));
  const QString base = base_name_of(key);
  std::set<QString> exact;
  std::set<QString> by_base;
  for (const QString& listed : listed_files()) {
    const QString listed_key = _normalize_raw_request_file_key(listed);
    if (listed_key.isEmpty()) continue;
    if (listed_key == key) {
      exact.insert(listed_key);
    } else if (bare && base_name_of(listed_key) == base) {
      // Backup copies are left out of the candidates, so "old/app.js" does not make "app.js"
      // ambiguous beside "src/app.js" unless the request mentions it.
      if (_is_backup_like_workspace_path(listed_key) && !_request_explicitly_mentions_file_path(listed_key)) continue;
      by_base.insert(listed_key);
    }
  }
  std::set<QString> all = exact;
  if (bare) all.insert(by_base.begin(), by_base.end());
  // An unknown name is returned as its own single match, which lets a file that does not exist yet
  // pass the ambiguity check.
  if (all.empty()) return {key};
  return QStringList(all.begin(), all.end());
}

QString PathKeys::_get_backup_artifact_operation_reason(const QString& path, const QString& label) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty() || !_is_backup_like_workspace_path(key) || _request_explicitly_mentions_file_path(key)) return {};
  return QStringLiteral(
             "[%1] backup/kopya artifact gibi görünüyor. %2 için bunu kullanma; ana çalışma dosyasını hedefle. Yalnız "
             "kullanıcı bu exact path'i açıkça istediyse kullan.")
      .arg(key, operation_label(label));
}

QString PathKeys::_get_ambiguous_request_file_operation_reason(const QString& path, const QString& label) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty() || key.contains(QLatin1Char('/'))) return {};
  // This is more than a test: the lookup may search the terminal results and store an alias, which
  // request_file_key then reuses.
  if (!_get_exact_path_alias(key).isEmpty()) return {};
  const QStringList matches = _get_workspace_file_matches(key);
  if (matches.size() <= 1) return {};
  return ambiguity_reason(key, matches, label);
}

// A missing workspace, or a root that cannot be made canonical, gives an empty list, which callers
// treat as having no twins.
QStringList PathKeys::case_variants(const QString& relative) const {
  if (!deps_.files) return {};
  const std::optional<QString> root = deps_.files->root_path();
  if (!root) return {};
  const QString base = workspace::canonical_path(*root);
  return base.isEmpty() ? QStringList() : case_index_.variants(base, relative);
}

void PathKeys::note_created(const QString& absolute) const { case_index_.note_created(absolute); }

WriteTarget PathKeys::write_target(const QString& path, const QString& label) const {
  WriteTarget target{path, {}};
  if (!deps_.files) return target;
  const std::optional<QString> full = deps_.files->resolve_workspace_path(path);
  // An unresolvable path is handed back unchanged with no refusal, so this method does not judge
  // it.
  if (!full || QFileInfo::exists(*full)) return target;
  const std::optional<QString> root = deps_.files->root_path();
  const QString base = root ? workspace::canonical_path(*root) : QString();
  if (base.isEmpty()) return target;
  // The index works with paths relative to the canonical root. If "src/App.js" is asked for and
  // only "src/app.js" exists, the write goes to "src/app.js".
  const QStringList variants = case_variants(QDir(base).relativeFilePath(*full));
  if (variants.size() > 1) {
    target.refusal = case_twin_operation_reason(_normalize_raw_request_file_key(path), label);
  } else if (variants.size() == 1) {
    target.path = variants.front();
  }
  return target;
}

QString PathKeys::case_twin_operation_reason(const QString& key, const QString& label) const {
  // URLs and drive paths are not relative to the root, so they have no variants to look up.
  if (key.isEmpty() || key.contains(QLatin1String("://")) || is_drive_path(key)) return {};
  const QStringList twins = case_variants(key);
  if (twins.size() <= 1) return {};
  return ambiguity_reason(key, twins, label);
}

std::pair<QString, QString> PathKeys::_resolve_operation_file_path(const QString& path, const QString& label) const {
  if (QString reason = _get_backup_artifact_operation_reason(path, label); !reason.isEmpty()) return {{}, reason};
  if (QString reason = _get_ambiguous_request_file_operation_reason(path, label); !reason.isEmpty())
    return {{}, reason};
  // The key is built after the ambiguity check, since request_file_key returns an unresolved bare
  // name as it is and would hide that several files match.
  const QString key = request_file_key(path);
  if (QString reason = case_twin_operation_reason(key, label); !reason.isEmpty()) return {{}, reason};
  // A full path is remembered too, so its bare name resolves to it later in the request.
  if (!key.isEmpty()) _remember_exact_path_alias(path, key);
  return {key, {}};
}

bool PathKeys::_is_backup_like_workspace_path(const QString& path) const {
  const QString key = _normalize_raw_request_file_key(path);
  if (key.isEmpty()) return false;
  const QString base = base_name_of(key);
  static const QStringList suffixes = {".bak", ".tmp", ".temp", ".backup", ".corrupt"};
  if (suffixes.contains(common::py_lower(common::py_path_suffix(base)))) return true;
  static const QRegularExpression word = common::make_regex(
      QStringLiteral(R"((?<![A-Za-z0-9])(?:backup|yedek|kopya|copy|old|eski|archive|arsiv)(?![A-Za-z0-9]))"));
  QStringList segments = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!segments.isEmpty()) segments.removeLast();
  // The file name is tested without its suffix, and each folder is tested as well, so
  // "backup/app.js" is backup-like through its folder.
  segments << stem_of(base);
  for (const QString& segment : segments) {
    if (common::re_search(word, common::py_lower(_ascii_fold_text(segment)), 0, u"a path").hasMatch()) return true;
  }
  return false;
}

bool PathKeys::_request_explicitly_mentions_file_path(const QString& path) const {
  const QString request = common::py_lower(_ascii_fold_text(request_text()));
  if (request.isEmpty()) return false;
  const QString key = common::py_lower(_ascii_fold_text(_normalize_raw_request_file_key(path)));
  const QString base = base_name_of(key);
  // The stem alone is enough: for "old/Menü.js" the probes are "old/menu.js", "menu.js" and
  // "menu". Empty probes are skipped because contains() would accept them.
  for (const QString& probe : {key, base, stem_of(base)}) {
    if (!probe.isEmpty() && request.contains(probe)) return true;
  }
  return false;
}

// Collects terms from the most specific to the most general: identifiers in the texts, fixed terms
// for recognized topics, then single words. The limit cuts from the end, so this order decides
// what survives.
QString PathKeys::build_discovery_keyword_pattern(const QString& task_text, const QStringList& extra_texts,
                                                  int max_terms, bool prioritize_extra_texts) const {
  QStringList extras;
  for (const QString& t : extra_texts) {
    if (const QString s = common::py_strip(t); !s.isEmpty()) extras << s;
  }
  QStringList head;
  for (const QString& t : {task_text, request_text()}) {
    if (const QString s = common::py_strip(t); !s.isEmpty()) head << s;
  }
  const QStringList texts = prioritize_extra_texts ? extras + head : head + extras;
  if (texts.isEmpty()) return {};

  QStringList terms;
  std::set<QString> seen;
  static const QStringList code_suffixes = {".php", ".css",  ".scss", ".sass", ".less", ".styl", ".js",  ".mjs",
                                            ".cjs", ".ts",   ".tsx",  ".jsx",  ".html", ".htm",  ".vue", ".svelte"};
  // Duplicates are judged on the folded, lower-cased form, but the first spelling is kept: once
  // "Night-Mode" is in, a later "night-mode" is dropped.
  const auto add = [&](const QString& raw) {
    const QString term = common::py_strip_chars(common::py_strip(raw), QStringLiteral(" \t\r\n|"));
    const QString folded = common::py_lower(_ascii_fold_text(term));
    if (folded.isEmpty() || all_digits(folded) || folded.size() < 3 || seen.count(folded)) return;
    for (const QString& suffix : code_suffixes) {
      if (folded.endsWith(suffix)) return;
    }
    seen.insert(folded);
    terms << term;
  };

  static const QRegularExpression quoted = common::make_regex(QStringLiteral("[\"'`]([^\"'`]{3,80})[\"'`]"));
  // Matches names joined by "-" or "_", such as "night-mode", and camel case, such as
  // "localStorage". Plain words are left to the last pass.
  static const QRegularExpression identifier = common::make_regex(
      QStringLiteral(R"(\b(?:[A-Za-z][A-Za-z0-9]*(?:[-_][A-Za-z0-9]+)+|[A-Za-z]+(?:[A-Z][A-Za-z0-9]+)+)\b)"));
  for (const QString& text : texts) {
    // Quoted identifiers go in ahead of the others in the same text; the scan of the whole text
    // meets them again and add() drops them.
    for (const QRegularExpressionMatch& q : common::re_find_all(quoted, text, u"a task text").matches) {
      for (const QString& id : common::re_findall(identifier, q.captured(1), u"a task text")) add(id);
    }
    for (const QString& id : common::re_findall(identifier, text, u"a task text")) add(id);
  }

  // For "gece modu" alone, the theme cues add eight terms from "night-mode" to "theme". The word
  // pass then adds "gece", while "modu" is a stop word, which makes nine.
  const QString joined = common::py_lower(_ascii_fold_text(texts.join(QLatin1Char(' '))));
  const bool theme = contains_any(joined, {"tema", "theme", "gece", "gunduz", "night", "day", "dark", "light", "modu",
                                           "mode"});
  const bool desert = contains_any(joined, {"col", "desert", "kum", "sand", "beige"});
  const bool toggle = contains_any(joined, {"toggle", "switch", "button", "buton", "arayuz", "arayuzu", "ui", "secici",
                                            "secim"});
  const bool storage =
      contains_any(joined, {"cookie", "localstorage", "local storage", "kaydet", "save", "persist", "preference",
                            "tercih"});
  const bool translation = contains_any(joined, {"translation", "translations", "ceviri", "label", "metin"});
  if (desert) {
    add("theme_desert_mode");
    add("desert-mode");
    add("desert");
  }
  if (theme) {
    add("night-mode");
    add("day-mode");
  }
  if (toggle || (theme && contains_any(joined, {"javascript", "script", "js", "button", "buton", "arayuz", "ui"}))) {
    add("toggle-theme");
    add("toggle-night-mode");
  }
  if (storage || theme) {
    add("localStorage");
    add("setCookie");
    add("cookie");
  }
  if (translation || theme) {
    add("theme_night_mode");
    add("theme_day_mode");
  }
  if (theme) add("theme");

  static const QRegularExpression word = common::make_regex(QStringLiteral("[a-z0-9]{4,}"));
  for (const QString& text : texts) {
    for (const QString& w : common::re_findall(word, common::py_lower(_ascii_fold_text(text)), u"a task text")) {
      if (!all_digits(w) && !stop_words().contains(w)) add(w);
    }
  }
  // The limit is never below four: max_terms 2 gives 4, and zero or a negative value gives 10.
  const int limit = std::max(4, max_terms > 0 ? max_terms : 10);
  return terms.mid(0, limit).join(QLatin1Char('|'));
}

}  // namespace zelo::turn
