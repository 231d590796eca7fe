#include "core/completion/task_text_analysis.h"

#include <QSet>
#include <QVector>
#include <algorithm>

#include "core/turn/path_keys.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::completion {

using common::make_regex;
using common::py_lower;
using common::py_strip;

namespace {

// --- word lists (substrings of the lower-cased text; blanks are kept) ---

const QStringList& markup_words() {
  static const QStringList words{"html",   "markup", "template", "selector", "seçici",  "button", "buton",
                                 "navbar", "menu",   "header",   "footer",   "nav",     "arayüz", "ui",
                                 "toggle", "seçenek", "secenek", "option",   "options", "choice", "choices"};
  return words;
}
const QStringList& style_words() {
  static const QStringList words{"css", "style", "stil", "tema değişken", "renk paleti", "stiller"};
  return words;
}
const QStringList& script_words() {
  static const QStringList words{"javascript", "script",  "işlev",        "fonksiyon",     " js",
                                 "js ",        "event",   "toggle",       "cookie",        "localstorage",
                                 "local storage", "tema kaydet", "theme save", "persist"};
  return words;
}
const QStringList& analysis_words() {
  static const QStringList words{"incele", "inceleme", "analiz", "analyze", "inspect", "review", "gözden geçir"};
  return words;
}
const QStringList& theme_words() {
  static const QStringList words{"tema", "theme", "gece", "gündüz", "night", "day", "dark", "light", "mode", "modu"};
  return words;
}
const QStringList& sitewide_words() {
  static const QStringList words{"tüm sayfalarda", "tum sayfalarda", "her sayfada", "sitewide",
                                 "all pages",      "across pages",   "global",      "genelinde"};
  return words;
}
const QStringList& create_words() {
  static const QStringList words{"oluştur", "create", "yaz", "write", "generate", "üret", "sıfırdan", "from scratch"};
  return words;
}
const QStringList& change_words() {
  static const QStringList words{"ekle",   "eklen",   "güncelle", "guncelle", "değiştir", "degistir",
                                 "düzenle", "duzenle", "tanımla",  "tanimla",  "define",   "yenile",
                                 "refactor", "refactor et", "uygula", "add ",  " add",     "update",
                                 "modify", "edit",    "apply",    "change",   "adjust"};
  return words;
}
const QStringList& condition_words() {
  static const QStringList words{"eğer varsa",   "(eğer varsa)", "varsa",          "if exists",
                                 "if present",   "when present", "when available", "gerekiyorsa"};
  return words;
}

bool holds_any(const QString& text, const QStringList& words) {
  return std::any_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w); });
}

// --- file names ---

// In priority order: at one dot the first that fits is taken.
const QStringList& task_file_extensions() {
  static const QStringList exts{
      "html", "css",    "js",     "py",    "json",   "md",     "txt",    "php",        "asp",    "aspx",  "jsp",
      "jsx",  "tsx",    "vue",    "svelte", "ts",    "xml",    "xslt",   "svg",        "scss",   "sass",  "less",
      "stylus", "sql",  "sqlite", "db",    "sqlite3", "yml",   "yaml",   "toml",       "ini",    "cfg",   "conf",
      "config", "env",  "gitignore", "dockerfile", "gradle", "maven", "pom", "wsdl",   "xsd",    "dtd",   "csv",
      "tsv",  "log",    "tmp",    "bak",   "backup", "sh",     "bat",    "cmd",        "ps1",    "rb",    "go",
      "rs",   "java",   "c",      "cpp",   "h",      "hpp",    "cs",     "swift",      "kt",     "scala", "clj",
      "hs",   "ml",     "fs",     "fsx",   "dart",   "lua",    "pl",     "pm",         "t",      "r",     "nim",
      "zig",  "crystal", "elixir", "ex",   "erl",    "v",      "vala",   "genie",      "ada",    "adb",   "ads",
      "pas",  "pp",     "d"};
  return exts;
}

// A run of name characters that does not continue an earlier run and ends
// with a listed extension at a word boundary. The greedy run backtracks to
// its last dot that fits, so "app.min.js" stays whole and "data.json" is
// not cut to "data.js". Starts only at run beginnings: linear in the text.
const QRegularExpression& file_name_re() {
  static const QRegularExpression re = make_regex(
      QStringLiteral(R"((?<![\w/\\.\-])[\w./\\\-]+\.(?:%1)\b)").arg(task_file_extensions().join(u'|')),
      common::RegexFlag::IgnoreCase);
  return re;
}

// "<word> klasöründe" / "dizininde" / "içinde": the word names the folder
// of the file that follows. "İ" is spelled out: the engine does not fold it
// to "i".
const QRegularExpression& folder_phrase_re() {
  static const QRegularExpression re =
      make_regex(QStringLiteral(R"((?<![\w\-])([\w\-]{2,}+)\s++(?:klas[oö]r[uü]nde|d[iİ]z[iİ]n[iİ]nde|[iİı]ç[iİ]nde))"),
                 common::RegexFlag::IgnoreCase);
  return re;
}

const QSet<QString>& phrase_filler_words() {
  static const QSet<QString> words{"ve", "ile", "veya", "ya", "de", "da", "için", "gibi", "kadar", "önce", "sonra"};
  return words;
}

// "js" between characters that are not letters or digits.
const QRegularExpression& standalone_js_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"((?<![\p{L}\p{N}])js(?![\p{L}\p{N}]))"));
  return re;
}

// --- folder names ---

const QStringList& folder_words() {
  static const QStringList words{"folder", "folders", "directory", "directories", "klasor", "dizin"};
  return words;
}

const QSet<QString>& folder_stop_words() {
  static const QSet<QString> words{
      "ana",        "create",     "directories", "directory", "dizin",     "dizini",       "dizininde",
      "dizinleri",  "folder",     "folders",     "generate",  "generated", "ile",          "jsi",
      "klasor",     "klasore",    "klasorleri",  "klasorlerini", "klasorunu", "klasorunde", "olustur",
      "olusturun",  "olusturmak", "proje",       "project",   "root",      "structure",    "ve",
      "veya",       "with",       "yapi",        "yapisi",    "yapisini"};
  return words;
}

// A file-like folder candidate is dropped.
const QRegularExpression& file_like_re() {
  static const QRegularExpression re =
      make_regex(QStringLiteral(R"(\.(?:html|css|js|py|json|md|txt|php|asp|aspx|jsp|jsx|tsx|vue|svelte|ts|xml|svg)\z)"),
                 common::RegexFlag::IgnoreCase);
  return re;
}

// A backticked name: a letter or digit, then name characters, an optional
// closing "/".
const QRegularExpression& backtick_name_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(`([^\W_][\w./\-]*+/?)`)"));
  return re;
}

// A parenthesised part of 1 to 160 characters (code points) without ")".
const QRegularExpression& parenthesis_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"(\(([^)]{1,160})\))"));
  return re;
}

// A word of two or more characters starting with a letter or digit.
const QRegularExpression& paren_word_re() {
  static const QRegularExpression re = make_regex(QStringLiteral(R"([^\W_][\w\-]+)"));
  return re;
}

bool is_alnum(uint cp) { return QChar::isLetterOrNumber(cp); }
bool is_word(uint cp) { return is_alnum(cp) || cp == '_'; }
bool is_name(uint cp) { return is_word(cp) || cp == '-'; }

// Folder paths as "/"-joined words (each starting with a letter or digit),
// read by hand: a pattern would retry every start inside a long chain.
// `slash_ended`: a chain followed by "/" and then white space, the end or
// a character that is not a name character or "/" (the "/" is consumed).
// Otherwise: a chain of two or more words, trailing "-" given back so it
// ends at a word boundary.
QStringList scan_folder_chains(const QString& text, bool slash_ended) {
  const QVector<uint> cps = text.toUcs4();
  const qsizetype n = cps.size();
  QStringList out;
  qsizetype i = 0;
  while (i < n) {
    const bool boundary_start = is_alnum(cps[i]) && (i == 0 || !is_word(cps[i - 1]));
    if (!boundary_start) {
      ++i;
      continue;
    }
    qsizetype e = i;
    int segments = 1;
    while (e < n && is_name(cps[e])) ++e;
    while (e + 1 < n && cps[e] == '/' && is_alnum(cps[e + 1])) {
      ++e;
      while (e < n && is_name(cps[e])) ++e;
      ++segments;
    }
    if (slash_ended) {
      if (e < n && cps[e] == '/' && (e + 1 == n || !(is_name(cps[e + 1]) || cps[e + 1] == '/'))) {
        out << QString::fromUcs4(cps.constData() + i, static_cast<int>(e - i));
        i = e + 1;
        continue;
      }
    } else if (segments >= 2) {
      qsizetype end = e;
      while (end > i && cps[end - 1] == '-') --end;
      out << QString::fromUcs4(cps.constData() + i, static_cast<int>(end - i));
      i = end;
      continue;
    }
    // Every later start inside this chain reaches the same end: skip it.
    i = std::max(e, i + 1);
  }
  return out;
}

class FolderCandidates {
 public:
  void add(const QString& raw) {
    const QString name = common::py_strip_chars(py_strip(raw), QStringLiteral("./"));
    if (name.isEmpty() || seen_.contains(name)) return;
    const QStringList parts = name.split(u'/');
    if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return folder_stop_words().contains(p); })) {
      return;
    }
    if (common::re_search(file_like_re(), name, 0, u"a task's folder name").hasMatch()) return;
    seen_.insert(name);
    names_ << name;
  }
  const QStringList& names() const { return names_; }

 private:
  QSet<QString> seen_;
  QStringList names_;
};

bool holds_folder_word(const QString& folded) { return holds_any(folded, folder_words()); }

}  // namespace

QString task_match_text(const QString& task) {
  QString text = py_strip(task);
  text.replace(QChar(0x0130), QLatin1Char('i'));
  return py_lower(text);
}

QStringList _extract_task_filenames(const QString& task) {
  const auto found = common::re_find_all(file_name_re(), task, u"a task text");
  if (found.matches.empty()) return {};
  const auto phrases = common::re_find_all(folder_phrase_re(), task, u"a task text");
  QStringList names;
  QSet<QString> seen;
  size_t phrase_index = 0;
  QString folder;
  for (const QRegularExpressionMatch& m : found.matches) {
    // The last folder phrase that ends before the name.
    while (phrase_index < phrases.matches.size() && phrases.matches[phrase_index].capturedEnd(0) <= m.capturedStart(0)) {
      const QString word = phrases.matches[phrase_index].captured(1);
      folder = phrase_filler_words().contains(task_match_text(word)) ? QString() : word;
      ++phrase_index;
    }
    QString name = m.captured(0);
    name.replace(u'\\', u'/');
    if (!name.contains(u'/') && !folder.isEmpty()) name = folder + u'/' + name;
    const QString key = py_lower(name);
    if (seen.contains(key)) continue;
    seen.insert(key);
    names << name;
  }
  return names;
}

QString _extract_task_filename(const QString& task) {
  const QStringList names = _extract_task_filenames(task);
  return names.isEmpty() ? QString() : names.first();
}

bool _is_optional_conditional_task(const QString& task) { return holds_any(task_match_text(task), condition_words()); }

TaskInferenceProfile _get_task_completion_inference_profile(const QString& task) {
  const QString text = task_match_text(task);
  TaskInferenceProfile profile;
  profile.has_explicit_files = !_extract_task_filenames(task).isEmpty();
  profile.is_analysis_task = holds_any(text, analysis_words()) && holds_any(text, theme_words());
  profile.is_optional_conditional = holds_any(text, condition_words());
  profile.is_create_task = holds_any(text, create_words());
  profile.is_write_task = holds_any(text, change_words());
  profile.has_sitewide_scope = holds_any(text, sitewide_words());
  if (holds_any(text, markup_words())) profile.required_surfaces.insert(TaskSurface::markup);
  if (holds_any(text, style_words())) profile.required_surfaces.insert(TaskSurface::style);
  if (holds_any(text, script_words()) ||
      common::re_search(standalone_js_re(), text, 0, u"a task text").hasMatch()) {
    profile.required_surfaces.insert(TaskSurface::script);
  }
  return profile;
}

bool _is_run_task(const QString& task) {
  // The verb leads the sentence in English ("Run main.py", "2. Execute the
  // tests"); Turkish puts it anywhere ("main.py dosyasını çalıştır").
  static const QRegularExpression run_re = make_regex(
      QStringLiteral(R"(^(?:[-*•]\s*)?(?:\d+[.)]\s*)?(?:run|execute|launch)\b|(?<!\w)çalıştır)"));
  return common::re_search(run_re, task_match_text(task), 0, u"a task text").hasMatch();
}

bool run_result_came_back(const std::vector<session::ChatMessage>& history, const QString& task) {
  const QString file = _extract_task_filename(task);
  const QString name = file.section(QLatin1Char('/'), -1);
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // An earlier conversation's runs do not count.
    if (it->role == session::ChatRole::System && it->content == QLatin1String(session::kNewChatMarkerText)) break;
    if (!it->is_tool_result() || !it->content.startsWith(QLatin1String("[TERMINAL_RESULT] "))) continue;
    if (name.isEmpty()) return true;
    const QString command = it->content.section(QLatin1Char('\n'), 0, 0);
    if (command.contains(name, Qt::CaseInsensitive)) return true;
  }
  return false;
}

const QStringList& task_surface_extensions(TaskSurface surface) {
  static const QStringList pages{".asp", ".htm", ".jsp", ".php", ".vue", ".aspx", ".html", ".svelte"};
  static const QStringList styles{".css", ".less", ".sass", ".scss", ".stylus"};
  static const QStringList scripts{".js", ".ts", ".cjs", ".jsx", ".mjs", ".tsx"};
  switch (surface) {
    case TaskSurface::markup: return pages;
    case TaskSurface::style: return styles;
    case TaskSurface::script: return scripts;
  }
  return pages;
}

TaskSurfaces _get_task_completion_surface_for_file(const QString& path) {
  QString key = py_strip(path);
  key.replace(u'\\', u'/');
  const QString suffix = py_lower(common::py_path_suffix(key));
  if (suffix.isEmpty()) return {};
  if (task_surface_extensions(TaskSurface::markup).contains(suffix)) return {TaskSurface::markup, TaskSurface::script};
  if (task_surface_extensions(TaskSurface::style).contains(suffix)) return {TaskSurface::style};
  if (task_surface_extensions(TaskSurface::script).contains(suffix)) return {TaskSurface::script};
  return {};
}

QStringList _extract_task_directory_names(const QString& task) {
  const QString folded = py_lower(turn::PathKeys::_ascii_fold_text(task));
  if (!holds_folder_word(folded)) return {};

  QStringList parentheses;
  for (const QRegularExpressionMatch& m : common::re_find_all(parenthesis_re(), folded, u"a task text").matches) {
    parentheses << m.captured(1);
  }

  // 1. Named folders: backticked names, then slash-ended names.
  {
    FolderCandidates named;
    for (const QRegularExpressionMatch& m : common::re_find_all(backtick_name_re(), task, u"a task text").matches) {
      named.add(task_match_text(m.captured(1)));
    }
    for (const QString& chain : scan_folder_chains(folded, /*slash_ended=*/true)) named.add(chain);
    if (!named.names().isEmpty()) return named.names();
  }
  // 2. Paths of two or more words in a chunk that holds a folder word.
  {
    FolderCandidates paths;
    QStringList chunks{folded};
    chunks += parentheses;
    for (const QString& chunk : chunks) {
      if (!holds_folder_word(chunk)) continue;
      for (const QString& chain : scan_folder_chains(chunk, /*slash_ended=*/false)) paths.add(chain);
    }
    if (!paths.names().isEmpty()) return paths.names();
  }
  // 3. Words of a parenthesised part that holds a folder word.
  FolderCandidates words;
  for (const QString& part : parentheses) {
    if (!holds_folder_word(part)) continue;
    for (const QString& word : common::re_findall(paren_word_re(), part, u"a task text")) words.add(word);
  }
  return words.names();
}

}  // namespace zelo::completion
