/*
 * Walks a project folder twice and reduces it to a ProjectStructure. The first walk lists, types
 * and reads the files, the second records the folder layout; main languages, pattern guesses, the
 * import graph and the complexity figures are then derived from those results without going back
 * to the disk. The order therefore matters: each derived step needs the lists before it to be
 * complete. settings_ and names_ are members rewritten by every run, so calls on one instance must
 * not overlap. A missing project path throws, while trouble with a single file is logged and the
 * file stays listed with what was gathered.
 */
#include "core/assist/project/project_structure_analyzer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/assist/project/project_text_reader.h"
#include "core/common/regex_factory.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"
#include "core/workspace/path_containment.h"

namespace zelo::assist::project {

namespace {

using common::make_regex;
using common::RegexFlag;

// Compared exactly, including case, and only by the walk that reads files. The folder walk does
// not consult this list.
const QStringList& ignored_directories() {
  static const QStringList names{"env", "venv", "__pycache__", "node_modules", ".git", ".idea", ".venv", ".vscode"};
  return names;
}

// The type is what gets counted and reported; the language selects the name patterns and the
// complexity method. Extensions include the dot and are lower-case, as the lookup lowers the
// file's extension first.
struct TypeRow {
  const char* extension;
  const char* type;
  const char* language;
};

// Type and language differ on purpose: a .tsx file is counted as react_typescript but scanned with
// the javascript patterns. A known type with language "unknown", such as .sql, is still read for
// its line count and keyword score; only the type "unknown" prevents reading.
constexpr TypeRow kTypes[] = {
    {".py", "python", "python"},         {".js", "javascript", "javascript"},
    {".ts", "typescript", "javascript"}, {".jsx", "react", "javascript"},
    {".tsx", "react_typescript", "javascript"}, {".html", "html", "html"},
    {".htm", "html", "html"},            {".css", "css", "css"},
    {".scss", "scss", "css"},            {".sass", "sass", "css"},
    {".json", "json", "json"},           {".xml", "xml", "xml"},
    {".yaml", "yaml", "yaml"},           {".yml", "yaml", "yaml"},
    {".md", "markdown", "text"},         {".txt", "text", "unknown"},
    {".sql", "sql", "unknown"},          {".sh", "shell", "unknown"},
    {".bat", "batch", "unknown"},        {".dockerfile", "dockerfile", "unknown"},
    {".gitignore", "gitignore", "unknown"}, {".env", "environment", "unknown"},
};

struct WordsRow {
  const char* name;
  std::vector<const char*> words;
};

// The words are searched as substrings of lower-cased folder paths, so they must be lower-case
// themselves. Rows can overlap: folders named controllers and models satisfy both "mvc" and
// "mvc_pattern".
const std::vector<WordsRow>& architecture_indicators() {
  static const std::vector<WordsRow> rows{
      {"mvc", {"controllers", "models", "views"}},
      {"mvc_pattern", {"controller", "model", "view"}},
      {"layered", {"src", "lib", "utils", "services", "repositories"}},
      {"microservice", {"service", "api", "gateway", "config"}},
      {"component", {"components", "pages", "layouts", "shared"}},
      {"modular", {"modules", "features", "packages", "libs"}},
  };
  return rows;
}

// Matched against lower-cased file paths, not against file contents.
const std::vector<WordsRow>& framework_indicators() {
  static const std::vector<WordsRow> rows{
      {"django", {"django", "wsgi", "settings", "urls", "views"}},
      {"flask", {"flask", "app", "route", "request"}},
      {"react", {"react", "jsx", "component", "hooks"}},
      {"vue", {"vue", "template", "script", "style"}},
      {"angular", {"angular", "component", "module", "service"}},
      {"express", {"express", "app", "router", "middleware"}},
      {"fastapi", {"fastapi", "api", "endpoint", "pydantic"}},
      {"spring", {"spring", "controller", "service", "repository"}},
  };
  return rows;
}

// One copy of each name text per analysis: the files of a project repeat
// their names (the same imports, the same method names) thousands of times,
// and equal texts then share one buffer.
using NamePool = QSet<QString>;

// Adds every non-empty captured group of every match, in order.
void collect(const QRegularExpression& re, const QString& text, QStringList& out, NamePool& pool) {
  // Patterns with alternatives fill only one of their groups. The unused ones come back empty, or
  // lie beyond lastCapturedIndex, and are skipped, so one pattern can serve several spellings.
  const auto found = common::re_find_all(re, text);
  for (const auto& m : found.matches)
    for (int g = 1; g <= m.lastCapturedIndex(); ++g) {
      const QString captured = m.captured(g);
      if (captured.isEmpty()) continue;
      auto it = pool.constFind(captured);
      if (it == pool.cend()) it = pool.insert(captured);
      out << *it;
    }
}

// The same rule for every language: blank lines and lines starting with # or // do not count,
// while lines of a block comment do. "a = 1", an empty line and "# note" together give 1.
int count_lines_of_code(const QString& text) {
  int count = 0;
  for (const QStringView line : QStringView(text).split(u'\n')) {
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u"//")) continue;
    ++count;
  }
  return count;
}

void collect_names(const QString& language, const QString& text, ProjectFile& file, NamePool& pool) {
  constexpr auto ml = RegexFlag::Multiline;
  if (language == QLatin1String("python")) {
    // "from a import b, c" yields two entries, "a" and "b, c"; the imported names stay together as
    // one text. "import os" leaves the first group empty and yields "os". The patterns are static
    // so that each is compiled once and not once per file.
    static const auto imports = make_regex(R"(^(?:from\s+(\S+)\s+)?import\s+(.+)$)", ml);
    static const auto functions = make_regex(R"(def\s+(\w+)\s*\()", ml);
    static const auto classes = make_regex(R"(class\s+(\w+)(?:\s*\([^)]*\))?:)", ml);
    collect(imports, text, file.imports, pool);
    collect(functions, text, file.functions, pool);
    collect(classes, text, file.classes, pool);
  } else if (language == QLatin1String("javascript")) {
    // The first group holds the module of an import statement, the second that of a require call;
    // a match fills one of them.
    static const auto imports = make_regex(
        R"(^(?:import.*from\s+['"]([^'"]+)['"]|const\s+\w+\s*=\s*require\s*\(['"]([^'"]+)['"]\)))", ml);
    static const auto functions =
        make_regex(R"((?:function\s+(\w+)|const\s+(\w+)\s*=\s*(?:\([^)]*\)\s*=>|\([^)]*\)\s*\{)))", ml);
    static const auto classes = make_regex(R"(class\s+(\w+)(?:\s+extends\s+\w+)?\s*\{)", ml);
    collect(imports, text, file.imports, pool);
    collect(functions, text, file.functions, pool);
    collect(classes, text, file.classes, pool);
  } else if (language == QLatin1String("css")) {
    // Style sheets contribute imports only. Languages without a branch here leave all three lists
    // empty.
    static const auto imports = make_regex(R"(@import\s+['"]([^'"]+)['"])", ml);
    collect(imports, text, file.imports, pool);
  }
}

// Python's str.islower(): at least one cased letter and none upper-case.
bool is_lowercase_name(const QString& name) {
  // Digits and underscores are neutral: "v2_api" counts as lower-case, while "2024" has no cased
  // letter and does not.
  bool cased = false;
  for (const QChar c : name) {
    if (c.isUpper() || c.isTitleCase()) return false;
    if (c.isLower()) cased = true;
  }
  return cased;
}

QString naming_pattern(const QString& name) {
  // The order of the tests decides: "my_dir" is "lowercase" because that test comes first,
  // "My_Dir" is "snake_case" and "MyDir" is "mixed_case". A name like "2024" fits none and returns
  // an empty string, which the caller does not count.
  if (is_lowercase_name(name)) return QStringLiteral("lowercase");
  if (name.contains(u'_')) return QStringLiteral("snake_case");
  for (const QChar c : name)
    if (c.isUpper()) return QStringLiteral("mixed_case");
  return {};
}

// The subfolders of `absolute` that the walk descends into, in listing
// order, and (through `on_file`) the entries that are not folders. Links to
// folders are neither descended into nor reported as files.
QFileInfoList list_entries(const QString& absolute) {
  // Hidden and system entries are requested as well, so the visitors must filter dot names and
  // broken links themselves. The listing is unsorted; the order of files and folders in the result
  // follows the file system and can differ between machines.
  return QDir(absolute).entryInfoList(
      QDir::NoDotAndDotDot | QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System, QDir::Unsorted);
}

// Leaving out links keeps a link that points to one of its own parents from turning the walk into
// an endless loop.
bool is_real_folder(const QFileInfo& entry) { return entry.isDir() && !entry.isSymLink(); }
bool is_folder_or_folder_link(const QFileInfo& entry) { return entry.isDir(); }

// Uses a forward slash on every platform; the depth calculation counts these slashes.
QString join_relative(const QString& parent, const QString& name) {
  return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

// Walks the tree top-down, a folder before its subfolders, without
// recursion (deep trees cannot exhaust the stack). `visit` gets each folder's
// relative path and entries, and chooses which subfolders to descend into.
template <class Visit>
void walk(const QString& root, Visit&& visit) {
  // The empty path stands for the root itself, which keeps all paths handed to the visitor
  // relative.
  std::vector<QString> pending{QString()};
  while (!pending.empty()) {
    const QString relative = std::move(pending.back());
    pending.pop_back();
    const QFileInfoList entries = list_entries(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
    QStringList descend;
    visit(relative, entries, descend);
    // Pushed in reverse because the stack returns the last entry first. For subfolders a and b, b
    // goes in before a, so a and everything below it is visited before b.
    for (auto it = descend.crbegin(); it != descend.crend(); ++it) pending.push_back(join_relative(relative, *it));
  }
}

}  // namespace

ProjectStructureAnalyzer::ProjectStructureAnalyzer(PythonTreeSource python_tree, StructureSettingsSource settings)
    : python_tree_(std::move(python_tree)), settings_source_(std::move(settings)) {
  // An empty callback is replaced here, so analyze_content can call python_tree_ without testing
  // it.
  if (!python_tree_)
    python_tree_ = [](const QString& source) { return analysis::get_python_syntax_service().tree(source); };
  if (!settings_source_) {
    settings_source_ = [](StructureSettings& s) {
      const auto flag = config::get_setting("project_context_analyze_large_files", false);
      s.analyze_large_files = flag.get<bool>();
      const auto mb = config::get_setting("project_context_max_content_analysis_mb", 2);
      // Accepts an integer, a fraction or a numeric string: 2.9 becomes 2 and " 3 " becomes 3.
      // Text such as "2.5" does not parse as a whole number and throws, which read_settings
      // catches.
      qint64 whole = 0;
      if (mb.is_number_integer()) {
        whole = mb.get<qint64>();
      } else if (mb.is_number_float()) {
        whole = static_cast<qint64>(mb.get<double>());
      } else if (mb.is_string()) {
        bool ok = false;
        whole = QString::fromStdString(mb.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) throw std::invalid_argument("not a whole number: " + mb.get<std::string>());
      } else {
        throw std::invalid_argument("not a whole number: " + mb.dump());
      }
      // The settings bound it to 100; a hand-edited file could hold more.
      s.max_content_analysis_bytes = std::clamp<qint64>(whole, 1, 1024) * 1048576;
    };
  }
  read_settings();
}

void ProjectStructureAnalyzer::read_settings() {
  // Starts from the defaults each time, so a failing source cannot leave values from an earlier
  // run. A source that throws midway keeps what it had already set: with the default source, an
  // unreadable size limit still leaves the large-files flag as read.
  settings_ = StructureSettings{};
  try {
    settings_source_(settings_);
  } catch (const std::exception& e) {
    spdlog::debug("Project structure analyzer settings fallback in use: {}", e.what());
  }
}

std::pair<QString, QString> ProjectStructureAnalyzer::type_and_language(const QString& file_name) {
  const qsizetype dot = file_name.lastIndexOf(u'.');
  // No dot, or only a leading one: no extension.
  if (dot <= 0) return {QStringLiteral("unknown"), QStringLiteral("unknown")};
  // Only the last extension counts, in lower case: "app.test.TSX" is looked up as ".tsx" and gives
  // react_typescript and javascript.
  const QString extension = file_name.mid(dot).toLower();
  for (const auto& row : kTypes)
    if (extension == QLatin1String(row.extension))
      return {QString::fromLatin1(row.type), QString::fromLatin1(row.language)};
  return {QStringLiteral("unknown"), QStringLiteral("unknown")};
}

double ProjectStructureAnalyzer::python_tree_complexity(const std::vector<analysis::PythonTreeNode>& tree) {
  // Starts at 1.0, so even an empty module has a score. A class holding one function with an
  // argument_count of 2 and a single If gives 1.0 + 0.2 for the arguments + 0.2 for the class +
  // 1.0 = 2.4.
  double score = 1.0;
  for (size_t i = 0; i < tree.size(); ++i) {
    const QString& kind = tree[i].kind;
    if (kind == QLatin1String("If") || kind == QLatin1String("While") || kind == QLatin1String("For") ||
        kind == QLatin1String("ExceptHandler") || kind == QLatin1String("With") || kind == QLatin1String("BoolOp")) {
      score += 1.0;
    } else if (kind == QLatin1String("FunctionDef")) {
      score += 0.1 * tree[i].argument_count;
      // Every enclosing class counts the function once. The step bound
      // keeps a malformed parent chain from looping.
      int up = tree[i].parent;
      for (size_t steps = 0; up >= 0 && up < static_cast<int>(tree.size()) && steps < tree.size(); ++steps) {
        // The climb goes on past the first class, so a function inside two nested classes gains
        // 0.4.
        if (tree[static_cast<size_t>(up)].kind == QLatin1String("ClassDef")) score += 0.2;
        up = tree[static_cast<size_t>(up)].parent;
      }
    }
  }
  return score;
}

double ProjectStructureAnalyzer::keyword_complexity(const QString& text) {
  // Every occurrence of every keyword, found in one pass: no two keywords
  // share a first letter, so one comparison is made where a keyword starts.
  static const QLatin1String keywords[] = {QLatin1String("if"),     QLatin1String("for"),   QLatin1String("while"),
                                           QLatin1String("try"),    QLatin1String("except"), QLatin1String("catch"),
                                           QLatin1String("switch")};
  // Maps an ASCII letter to the keyword that starts with it, or to -1. Each letter has one slot: a
  // new keyword sharing a first letter with an existing one would overwrite it, and the older
  // keyword would no longer be found.
  static const auto first = [] {
    std::array<signed char, 128> index{};
    index.fill(-1);
    for (size_t k = 0; k < std::size(keywords); ++k)
      index[static_cast<unsigned char>(keywords[k].at(0).toLatin1())] = static_cast<signed char>(k);
    return index;
  }();
  const QStringView view(text);
  double count = 0;
  for (qsizetype i = 0; i < view.size(); ++i) {
    const char16_t c = view[i].unicode();
    // The comparison with 128 must come first, since it keeps other characters from indexing past
    // the end of the table.
    if (c >= 128 || first[c] < 0) continue;
    const QLatin1String& keyword = keywords[first[c]];
    // Compares text, not whole words, and respects case: "if" inside "elif" counts, "IF" does not.
    // Unlike the Python score, this one starts at 0.
    if (view.mid(i).startsWith(keyword)) ++count;
  }
  return count;
}

void ProjectStructureAnalyzer::analyze_content(const QString& canonical_root, const QString& absolute_path,
                                               ProjectFile& file) {
  if (file.file_type == QLatin1String("unknown")) return;
  const qint64 limit = settings_.max_content_analysis_bytes;
  // A file of exactly the limit is still read. Larger ones are listed with size and type only,
  // unless large files are enabled, and then just their beginning is analysed.
  if (file.file_size > limit && !settings_.analyze_large_files) return;
  try {
    // Read and decoded only as far as the first `limit` characters.
    QString error;
    const auto read = read_project_text(canonical_root, absolute_path, limit, &error);
    if (!read) throw std::runtime_error(error.toStdString());
    const QString& text = *read;
    // The line count and names are stored before the complexity step, so they survive if that step
    // throws.
    file.lines_of_code = count_lines_of_code(text);
    collect_names(file.language, text, file, names_);
    if (file.language == QLatin1String("python")) {
      // Source that does not parse keeps its default complexity score and is noted at debug level
      // only; it is not treated as a failure of the file.
      const auto parsed = python_tree_(text);
      if (parsed.parsed())
        file.complexity_score = python_tree_complexity(parsed.tree);
      else
        spdlog::debug("AST parse ignored: {}", parsed.message);
    } else {
      file.complexity_score = keyword_complexity(text);
    }
  } catch (const std::exception& e) {
    spdlog::warn("Failed to analyze content of {}: {}", absolute_path, e.what());
  }
}

ProjectStructure ProjectStructureAnalyzer::analyze_project_structure(const QString& project_path) {
  const QFileInfo top(project_path);
  if (project_path.isEmpty() || !top.exists())
    throw std::runtime_error(QStringLiteral("Project path does not exist: %1").arg(project_path).toStdString());
  // Read again for every analysis, so changed settings take effect without building a new
  // analyzer.
  read_settings();
  // Also drops names left behind by an earlier run that ended in an exception.
  names_.clear();
  // Files are read only below the resolved folder; one that cannot be
  // resolved is still walked, but nothing in it is read.
  const QString canonical_root = workspace::canonical_path(top.absoluteFilePath());
  const QString root = canonical_root.isEmpty() ? top.absoluteFilePath() : canonical_root;

  ProjectStructure result;
  result.project_path = project_path;

  // The files.
  walk(root, [&](const QString& relative, const QFileInfoList& entries, QStringList& descend) {
    for (const QFileInfo& entry : entries) {
      const QString name = entry.fileName();
      // Tests for links to folders as well, so that such a link ends at the continue below and is
      // not taken for a file.
      if (is_folder_or_folder_link(entry)) {
        if (is_real_folder(entry) && !name.startsWith(u'.') && !ignored_directories().contains(name))
          descend << name;
        continue;
      }
      if (name.startsWith(u'.')) continue;
      const QString absolute = entry.absoluteFilePath();
      // A link whose target is gone appears in the listing but does not exist when followed. It is
      // logged and left out of the files and the counts.
      if (!entry.exists()) {
        spdlog::warn("Failed to analyze file {}: {}", absolute, "No such file or directory");
        continue;
      }
      ProjectFile file;
      file.file_path = join_relative(relative, name);
      file.file_size = entry.size();
      file.last_modified = entry.lastModified();
      std::tie(file.file_type, file.language) = type_and_language(name);
      analyze_content(canonical_root, absolute, file);
      ordered_slot(result.file_types, file.file_type) += 1;
      result.files.push_back(std::move(file));
    }
  });
  result.total_files = static_cast<int>(result.files.size());
  // Releases only the pool's own references; the collected names share those buffers and stay
  // valid.
  names_.clear();

  // The folders, the ignored ones included.
  auto& layout = result.directory_structure;
  static const QStringList special{"src", "lib", "utils", "config", "tests", "docs", "assets"};
  // A separate walk because its rule differs: it goes into folders such as node_modules, which the
  // file walk skips, and leaves out only links and dot folders.
  walk(root, [&](const QString& relative, const QFileInfoList& entries, QStringList& descend) {
    for (const QFileInfo& entry : entries) {
      if (!is_real_folder(entry)) continue;
      const QString name = entry.fileName();
      if (name.startsWith(u'.')) continue;
      descend << name;
      const QString path = join_relative(relative, name);
      layout.directories << path;
      // Counts path levels: "src/core/x" has two slashes and so depth 3. A project without
      // subfolders keeps its initial depth.
      layout.depth = std::max(layout.depth, static_cast<int>(path.count(u'/')) + 1);
      const QString pattern = naming_pattern(name);
      if (!pattern.isEmpty()) ordered_slot(layout.naming_patterns, pattern) += 1;
      // Compared in lower case but stored as spelled on disk, once for each place where such a
      // folder occurs.
      if (special.contains(name.toLower())) layout.special_directories << name;
    }
  });
  layout.total_directories = static_cast<int>(layout.directories.size());

  // Main languages.
  OrderedCounts<int> languages;
  // Folds related types before ranking: 4 typescript, 3 python and 2 react files become javascript
  // 6 and python 3. Types without a rule here count under their own name, "unknown" included.
  for (const auto& [type, count] : result.file_types) {
    QString language = type;
    if (type == QLatin1String("typescript") || type == QLatin1String("react") ||
        type == QLatin1String("react_typescript"))
      language = QStringLiteral("javascript");
    else if (type == QLatin1String("scss") || type == QLatin1String("sass"))
      language = QStringLiteral("css");
    ordered_slot(languages, language) += count;
  }
  // Stable, so languages with equal counts keep the order in which they were added.
  std::stable_sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < languages.size() && i < 3; ++i) result.main_languages << languages[i].first;

  // Architecture and framework patterns.
  QStringList folders;
  for (const QString& d : layout.directories) folders << d.toLower();
  // Counts distinct words, not folders, and wants at least two. A project with src and src/utils
  // matches "src" and "utils" and is reported as layered.
  for (const auto& row : architecture_indicators()) {
    int hits = 0;
    for (const char* word : row.words)
      if (std::any_of(folders.cbegin(), folders.cend(),
                      [&](const QString& f) { return f.contains(QLatin1String(word)); }))
        ++hits;
    if (hits >= 2) result.architecture_patterns << QString::fromLatin1(row.name);
  }
  QStringList paths;
  for (const auto& f : result.files) paths << f.file_path.toLower();
  // Here it is files that count: two files are enough even if both match the same word. Two files
  // below an app folder therefore report both flask and express.
  for (const auto& row : framework_indicators()) {
    int files = 0;
    for (const QString& p : paths) {
      if (std::any_of(row.words.cbegin(), row.words.cend(), [&](const char* w) { return p.contains(QLatin1String(w)); }))
        ++files;
      if (files >= 2) break;
    }
    if (files >= 2) result.architecture_patterns << QString::fromLatin1(row.name);
  }

  // Dependencies: each distinct import text is looked up once, against the
  // paths and an index of the names the files define.
  QHash<QString, std::vector<int>> defined_in;
  for (int i = 0; i < result.total_files; ++i) {
    const auto& f = result.files[static_cast<size_t>(i)];
    for (const QStringList* names : {&f.classes, &f.functions})
      for (const QString& name : *names) {
        auto& where = defined_in[name];
        // File indexes arrive in rising order, so comparing with the last entry is enough to list
        // a file once, even when it defines the name several times or as both a class and a
        // function.
        if (where.empty() || where.back() != i) where.push_back(i);
      }
  }
  QHash<QString, std::vector<int>> resolved;
  auto targets_of = [&](const QString& import) -> const std::vector<int>& {
    auto it = resolved.find(import);
    if (it != resolved.end()) return *it;
    std::vector<int> hits;
    // An import matches when its text occurs anywhere in a relative path, case included: "utils"
    // finds "src/utils.py".
    for (int i = 0; i < result.total_files; ++i)
      if (result.files[static_cast<size_t>(i)].file_path.contains(import)) hits.push_back(i);
    if (auto named = defined_in.constFind(import); named != defined_in.cend()) {
      // Both lists are sorted, but their concatenation is not, and unique only removes neighbours.
      // {2, 5} and {1, 5} become {1, 2, 5}.
      hits.insert(hits.end(), named->begin(), named->end());
      std::sort(hits.begin(), hits.end());
      hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
    return *resolved.insert(import, std::move(hits));
  };
  for (const auto& f : result.files) {
    std::vector<int> targets;
    for (const QString& import : f.imports) {
      // The reference points into the hash, and a later lookup may insert and move its entries.
      // The indexes are therefore copied out before the next import is looked up.
      const auto& t = targets_of(import);
      targets.insert(targets.end(), t.begin(), t.end());
    }
    // Several imports can lead to the same file; sorting and removing repeats lists it once, in
    // the order of result.files.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    QStringList deps;
    for (int t : targets) deps << result.files[static_cast<size_t>(t)].file_path;
    // Files without any match get an entry with an empty list, so the graph has one entry for each
    // file, in file order.
    result.dependency_graph.emplace_back(f.file_path, deps);
  }

  // Complexity figures.
  if (!result.files.empty()) {
    ComplexityMetrics m;
    for (const auto& f : result.files) {
      m.total_complexity += f.complexity_score;
      m.total_lines_of_code += f.lines_of_code;
      // Strictly above 10; a file scoring exactly 10 does not count as complex.
      if (f.complexity_score > 10) ++m.complex_files;
    }
    const double n = static_cast<double>(result.files.size());
    m.average_complexity = m.total_complexity / n;
    // The lower bound of 1 covers projects in which no line was counted. Two files with scores 12
    // and 4 and 100 and 60 lines give an average complexity of 8, one complex file, 0.1 per line
    // and 80 lines per file. Files that were not read still count in the divisor.
    m.complexity_per_loc = m.total_complexity / std::max(m.total_lines_of_code, 1);
    m.average_lines_per_file = m.total_lines_of_code / n;
    result.complexity_metrics = m;
  }
  return result;
}

// Initialised at compile time, so the key is ready even for code that runs during static
// initialisation.
constinit const services::SlotKey<ProjectStructureAnalyzer> kProjectStructureAnalyzerSlot{
    "the project structure analyzer"};

// The instance is built with the default Python parser and settings source, and all callers within
// the same application services share its settings and name pool.
std::shared_ptr<ProjectStructureAnalyzer> get_project_structure_analyzer() {
  return services::current().get(kProjectStructureAnalyzerSlot,
                                 [] { return std::make_shared<ProjectStructureAnalyzer>(); });
}

ProjectStructure analyze_project_structure(const QString& project_path) {
  return get_project_structure_analyzer()->analyze_project_structure(project_path);
}

}  // namespace zelo::assist::project
