/*
 * Derives a project's context (technologies, architecture style, business domain, conventions,
 * recurring patterns, maturity and team size) from an already analysed ProjectStructure by keyword
 * tests and point scores. A path is first turned into a structure by the injected source; each
 * trait is then worked out from that structure independently of the others, and the structure
 * itself is moved into the result last. Only the technology stack opens files, reading below the
 * resolved project root under size limits; the other traits use names, counts and metrics alone.
 * The keyword tables are constant, and their row order decides output order or ties. A shared
 * engine is obtained through the service registry.
 */
#include "core/assist/project/context_understanding_engine.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/assist/project/project_text_reader.h"
#include "core/services/app_services.h"
#include "core/workspace/path_containment.h"

namespace zelo::assist::project {

namespace {

// One row of a keyword table. In most tables `name` is the result and `words` are the texts
// searched for; in extension_indicators() the roles are reversed, so `name` is the extension
// searched for and `words` are the technologies it adds. The pointers refer to string literals, so
// rows can be copied freely.
struct Indicators {
  const char* name;
  std::vector<const char*> words;
};

// Technologies recognised from file contents; a technology needs two of
// its indicators (redis names itself twice, so one mention is enough).
const std::vector<Indicators>& content_indicators() {
  // Words may be in mixed case here, such as "useState", because technology_stack() lowers them
  // before the search. A word used by several rows, such as "service" in spring, angular and
  // kubernetes, is searched for once and credited to each of them. Words must be non-empty ASCII
  // without blanks, since the scan relies on both.
  static const std::vector<Indicators> rows{
      // web frameworks
      {"django", {"django", "wsgi", "settings.py", "urls.py", "views.py"}},
      {"flask", {"flask", "app.py", "route", "request"}},
      {"express", {"express", "app.js", "router", "middleware"}},
      {"fastapi", {"fastapi", "api", "endpoint", "pydantic"}},
      {"spring", {"spring", "controller", "service", "repository"}},
      {"rails", {"rails", "routes.rb", "application.rb", "models"}},
      // front-end frameworks
      {"react", {"react", "jsx", "component", "hooks", "useState"}},
      {"vue", {"vue", "template", "script", "style", "data()"}},
      {"angular", {"angular", "component", "module", "service", "ng"}},
      {"svelte", {"svelte", "script", "export", "let"}},
      {"next", {"next", "pages", "api", "getStaticProps"}},
      // databases
      {"postgresql", {"postgresql", "psycopg2", "sqlalchemy", "psql"}},
      {"mysql", {"mysql", "pymysql", "mysql-connector", "mysql2"}},
      {"mongodb", {"mongodb", "pymongo", "mongoose", "mongo"}},
      {"redis", {"redis", "redis-py", "ioredis", "redis"}},
      {"sqlite", {"sqlite", "sqlite3", "sqlalchemy", "db.sqlite3"}},
      // testing frameworks
      {"pytest", {"pytest", "test_", "conftest.py", "fixture"}},
      {"jest", {"jest", "test", "describe", "it", "expect"}},
      {"mocha", {"mocha", "describe", "it", "before", "after"}},
      {"unittest", {"unittest", "TestCase", "setUp", "tearDown"}},
      {"jasmine", {"jasmine", "describe", "it", "spyOn"}},
      // build tools
      {"webpack", {"webpack", "webpack.config.js", "bundle", "loader"}},
      {"vite", {"vite", "vite.config.js", "dev", "build"}},
      {"npm", {"npm", "package.json", "node_modules", "scripts"}},
      {"yarn", {"yarn", "yarn.lock", "package.json"}},
      {"pip", {"pip", "requirements.txt", "setup.py", "pipenv"}},
      {"maven", {"maven", "pom.xml", "mvn", "repository"}},
      {"gradle", {"gradle", "build.gradle", "gradlew", "dependencies"}},
      // cloud services
      {"aws", {"aws", "boto3", "s3", "ec2", "lambda"}},
      {"azure", {"azure", "blob", "cosmos", "functions"}},
      {"gcp", {"gcp", "google-cloud", "storage", "compute"}},
      {"docker", {"docker", "dockerfile", "container", "image"}},
      {"kubernetes", {"kubernetes", "k8s", "deployment", "service"}},
  };
  return rows;
}

// A manifest file and the technologies to look for in its text. Unlike the content table, a single
// word found is enough here.
struct DependencyFile {
  const char* file;
  std::vector<Indicators> technologies;
};

const std::vector<DependencyFile>& dependency_files() {
  // The file names keep their exact case because the file is picked with a case-sensitive
  // endsWith(). The words must be lower-case, since they are compared with lowered contents.
  static const std::vector<DependencyFile> rows{
      {"requirements.txt",
       {{"django", {"django"}},
        {"flask", {"flask"}},
        {"fastapi", {"fastapi"}},
        {"sqlalchemy", {"sqlalchemy"}},
        {"pytest", {"pytest"}},
        {"requests", {"requests"}},
        {"numpy", {"numpy"}},
        {"pandas", {"pandas"}}}},
      {"package.json",
       {{"react", {"react"}},
        {"vue", {"vue"}},
        {"angular", {"angular"}},
        {"express", {"express"}},
        {"jest", {"jest"}},
        {"typescript", {"typescript"}},
        {"webpack", {"webpack"}}}},
      {"pom.xml", {{"spring", {"spring-boot", "spring-framework"}}, {"maven", {"maven"}}}},
      {"Cargo.toml", {{"rust", {"rust"}}}},
      {"go.mod", {{"golang", {"go"}}}},
      {"Gemfile", {{"rails", {"rails"}}, {"ruby", {"ruby"}}}},
      {"composer.json", {{"laravel", {"laravel"}}, {"php", {"php"}}}},
  };
  return rows;
}

const std::vector<Indicators>& extension_indicators() {
  // One row can add several technologies: a ".tsx" path adds react and then typescript.
  static const std::vector<Indicators> rows{
      {".tsx", {"react", "typescript"}}, {".jsx", {"react"}},  {".vue", {"vue"}},   {".py", {"python"}},
      {".js", {"javascript"}},           {".ts", {"typescript"}}, {".java", {"java"}}, {".go", {"golang"}},
      {".rs", {"rust"}},                 {".rb", {"ruby"}},     {".php", {"php"}},
  };
  return rows;
}

const std::vector<Indicators>& file_name_indicators() {
  // One matching word is enough. The words are compared with lowered paths, so an upper-case
  // letter in a word would keep it from matching.
  static const std::vector<Indicators> rows{
      {"django", {"django", "wsgi.py", "asgi.py", "settings.py", "urls.py", "models.py", "views.py"}},
      {"flask", {"flask", "app.py", "blueprint"}},
      {"fastapi", {"fastapi", "main.py"}},
      {"express", {"express", "app.js", "server.js", "routes.js"}},
      {"react", {"react", "jsx", ".tsx", "components", "app.jsx", "app.tsx"}},
      {"vue", {"vue", ".vue", "app.vue"}},
      {"angular", {"angular", ".component.ts", "app.module.ts"}},
      {"spring", {"spring", "application.java", "application.properties", "pom.xml"}},
      {"pytest", {"test_", "conftest.py"}},
      {"jest", {"jest", ".test.js", ".spec.js"}},
      {"docker", {"dockerfile", "docker-compose.yml", "docker-compose.yaml"}},
      {"kubernetes", {"k8s", "kubernetes", ".yaml", "deployment.yaml", "service.yaml"}},
  };
  return rows;
}

const std::vector<Indicators>& style_indicators() {
  // Each word can give a style 2 points through folder names and 1 point through file paths,
  // however many folders or files match. Row order matters for ties in architecture_style().
  static const std::vector<Indicators> rows{
      {"monolithic", {"single", "app.py", "main.py", "index.js", "server.js"}},
      {"microservices", {"service", "api", "gateway", "microservice"}},
      {"mvc", {"model", "view", "controller", "mvc"}},
      {"layered", {"layer", "service", "repository", "dao"}},
      {"event_driven", {"event", "publisher", "subscriber", "queue"}},
      {"serverless", {"lambda", "function", "serverless", "faas"}},
  };
  return rows;
}

const std::vector<Indicators>& domain_indicators() {
  // Some words serve two domains, such as "payment" and "data", and then score for both. On equal
  // scores the earlier row wins.
  static const std::vector<Indicators> rows{
      {"ecommerce", {"product", "cart", "order", "payment", "inventory"}},
      {"social", {"user", "post", "comment", "like", "follow"}},
      {"finance", {"account", "transaction", "payment", "balance", "transfer"}},
      {"healthcare", {"patient", "doctor", "appointment", "medical", "record"}},
      {"education", {"course", "student", "teacher", "lesson", "exam"}},
      {"gaming", {"player", "game", "score", "level", "achievement"}},
      {"iot", {"sensor", "device", "data", "monitor", "control"}},
      {"analytics", {"data", "report", "dashboard", "metric", "analytics"}},
  };
  return rows;
}

// Wraps a literal without allocating a QString. The result points into `s`, so `s` must outlive
// it; callers pass string literals and table words, which last for the whole run.
QLatin1String l1(const char* s) { return QLatin1String(s); }

void add_once(QStringList& list, const QString& name) {
  if (!list.contains(name)) list << name;
}

// The project folder as files are read below it; empty (nothing is read)
// when it cannot be resolved.
QString project_root(const ProjectStructure& structure) {
  return workspace::canonical_path(QFileInfo(structure.project_path).absoluteFilePath());
}

// Gives lower-cased text so that lower-case table words match in whatever case the file uses. An
// unreadable file gives nullopt, which callers must keep apart from an empty file.
std::optional<QString> read_lowered(const QString& root, const QString& relative, qint64 limit) {
  const auto bytes = read_project_file(root, relative, limit);
  if (!bytes) return std::nullopt;
  return decode_utf8_dropping_invalid(*bytes).toLower();
}

// The one definition of a test file, shared by the conventions, the maturity score and the team
// estimate; a change here moves all three.
bool is_test_path(const QString& path) { return path.toLower().contains(QLatin1String("test")); }

int test_file_count(const ProjectStructure& s) {
  return static_cast<int>(
      std::count_if(s.files.cbegin(), s.files.cend(), [](const ProjectFile& f) { return is_test_path(f.file_path); }));
}

// The predicate receives the path in its original case, so a caller that wants to ignore case must
// lower it itself.
template <class Pred>
bool any_path(const ProjectStructure& s, Pred&& pred) {
  return std::any_of(s.files.cbegin(), s.files.cend(), [&](const ProjectFile& f) { return pred(f.file_path); });
}

// Counts in order of first appearance, sorted by count (stable).
QStringList most_common(const OrderedCounts<int>& counts, size_t limit, int at_least) {
  // A copy is sorted, because the QHash index kept beside the caller's list stores positions that
  // sorting in place would invalidate.
  auto sorted = counts;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList out;
  // With a:1, b:3, c:3, a limit of 10 and a minimum of 2, the result is b, c: the stable sort
  // keeps b ahead of c, and a falls below the minimum.
  for (size_t i = 0; i < sorted.size() && i < limit; ++i)
    if (sorted[i].second >= at_least) out << sorted[i].first;
  return out;
}

// Adds one to a key's count without searching the list. `index` holds each key's position in
// `counts`, so the two must always be passed as a pair, and `counts` may only be appended to while
// the index is in use.
void count(OrderedCounts<int>& counts, QHash<QString, size_t>& index, const QString& key) {
  auto it = index.constFind(key);
  if (it == index.cend()) {
    // The size is taken before the append, which makes it the position the new entry is about to
    // get.
    index.insert(key, counts.size());
    counts.emplace_back(key, 1);
  } else {
    counts[*it].second += 1;
  }
}

// Finds which of a set of ASCII needles occur in texts, in one pass over
// each text: at every position only the unseen needles starting with that
// character are compared, and a needle leaves the set once found.
class AsciiNeedleScan {
 public:
  // The needle's number. `needle` is non-empty ASCII.
  size_t add(const QString& needle) {
    // Numbers run from 0 in order of adding. technology_stack() grows its owners list in step with
    // them, so this numbering must stay dense. The needle must also be lower-case, because the
    // text is lowered before comparison and the needle is not.
    const size_t n = needles_.size();
    needles_.push_back(needle);
    found_.push_back(false);
    by_first_[needle.front().unicode()].push_back(n);
    ++unseen_;
    return n;
  }

  // Scans a file's contents as the lower-cased text they decode to. Plain
  // ASCII is lowered on the fly; anything else goes through the full
  // Unicode decoding and lowering.
  void feed(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    // One byte of 0x80 or more sends the whole file down the slower path. That matters because
    // Unicode lowering can change a text's length, so it cannot be done unit by unit.
    if (std::all_of(b, b + bytes.size(), [](unsigned char c) { return c < 0x80; })) {
      feed_units(bytes.constData(), bytes.size(), [](char c) { return static_cast<char16_t>(ascii_lower(c)); });
    } else {
      const QString text = decode_utf8_dropping_invalid(bytes).toLower();
      feed_units(text.constData(), text.size(), [](QChar c) { return c.unicode(); });
    }
  }

  bool found(size_t needle) const { return found_[needle]; }
  // Also true when no needle was added, so a caller's loop then reads nothing.
  bool all_found() const { return unseen_ == 0; }

 private:
  static char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // Stops as soon as nothing is left to find. `lower` maps one unit to its lowered UTF-16 value,
  // which lets the same loop serve raw bytes and decoded text.
  template <class Unit, class Lower>
  void feed_units(const Unit* s, qsizetype size, Lower lower) {
    for (qsizetype i = 0; i < size && unseen_ > 0; ++i) {
      const char16_t c = lower(s[i]);
      // Keeps the index inside the 128 buckets. No match is lost, because needles are ASCII and
      // cannot start with such a character.
      if (c >= 128) continue;
      auto& bucket = by_first_[c];
      for (size_t k = 0; k < bucket.size();) {
        const QString& needle = needles_[bucket[k]];
        const qsizetype n = needle.size();
        // Checks that the needle fits in the remaining text before any later character is read.
        // The loop below starts at 1 because the bucket already guarantees the first character.
        bool match = n <= size - i;
        for (qsizetype j = 1; match && j < n; ++j) match = lower(s[i + j]) == needle.at(j).unicode();
        if (match) {
          found_[bucket[k]] = true;
          --unseen_;
          // Swap-and-pop removes the found needle in constant time. `k` stays where it is, because
          // the entry moved into this place has not been compared yet; advancing would skip it at
          // this position. found_ must be set before this line, while bucket[k] still holds the
          // number.
          bucket[k] = bucket.back();
          bucket.pop_back();
        } else {
          ++k;
        }
      }
    }
  }

  // needles_ and found_ are parallel and indexed by needle number. Needles remain here after being
  // found; only their bucket entry goes away.
  std::vector<QString> needles_;
  std::vector<bool> found_;
  // Holds the numbers of needles not yet found, grouped by first character. Together the buckets
  // hold exactly unseen_ entries, across all files fed so far.
  std::vector<size_t> by_first_[128];
  size_t unseen_ = 0;
};

}  // namespace

ContextUnderstandingEngine::ContextUnderstandingEngine(StructureSource structure) : structure_(std::move(structure)) {
  // An empty source is replaced by the real analysis, so the path overload can call structure_
  // without testing it. Passing another source lets a caller supply structures without touching
  // the disk.
  if (!structure_) structure_ = [](const QString& path) { return analyze_project_structure(path); };
}

ProjectContext ContextUnderstandingEngine::understand_project_context(const QString& project_path) {
  return understand_project_context(structure_(project_path));
}

// Takes the structure by value so it can be moved into the result. Each trait reads it by
// reference, so all of them must be computed before that move.
ProjectContext ContextUnderstandingEngine::understand_project_context(ProjectStructure structure) const {
  ProjectContext context;
  context.technology_stack = technology_stack(structure);
  context.architecture_style = architecture_style(structure);
  context.business_domain = business_domain(structure);
  context.coding_conventions = coding_conventions(structure);
  context.common_patterns = common_patterns(structure);
  context.project_maturity = project_maturity(structure);
  context.team_size_estimate = team_size_estimate(structure);
  // Moved, not copied: a large project's names are held once.
  context.project_structure = std::move(structure);
  return context;
}

QStringList ContextUnderstandingEngine::technology_stack(const ProjectStructure& structure) const {
  const QString root = project_root(structure);
  QString names;
  // All paths are joined into one lowered string, so one contains() call tests the whole project.
  // The blank after each path stops a match from running across two neighbouring paths, since no
  // table word contains a blank.
  for (const auto& f : structure.files) names += f.file_path.toLower() + QLatin1Char(' ');

  QStringList stack;
  for (const auto& dep : dependency_files()) {
    const QString file = QString::fromLatin1(dep.file);
    // A cheap test on the joined names first, so the file list is searched only when the manifest
    // may be there.
    if (!names.contains(file.toLower())) continue;
    // The first path with this ending is used, in list order; further manifests of the same name
    // in other folders are not read.
    const auto source = std::find_if(structure.files.cbegin(), structure.files.cend(),
                                     [&](const ProjectFile& f) { return f.file_path.endsWith(file); });
    if (source == structure.files.cend()) continue;
    const auto content = read_lowered(root, source->file_path, kDependencyFileLimit);
    if (!content) continue;
    for (const auto& tech : dep.technologies)
      if (std::any_of(tech.words.cbegin(), tech.words.cend(), [&](const char* w) { return content->contains(l1(w)); }))
        add_once(stack, QString::fromLatin1(tech.name));
  }
  // Extensions go before file names, and both come after manifests, which fixes the order of the
  // stack. add_once() keeps a technology at the place where it was first found.
  for (const auto* table : {&extension_indicators(), &file_name_indicators()})
    for (const auto& row : *table) {
      if (table == &extension_indicators()) {
        if (!names.contains(l1(row.name))) continue;
        for (const char* tech : row.words) add_once(stack, QString::fromLatin1(tech));
      } else if (std::any_of(row.words.cbegin(), row.words.cend(), [&](const char* w) { return names.contains(l1(w)); })) {
        add_once(stack, QString::fromLatin1(row.name));
      }
    }

  // Content indicators, file by file: an indicator holds no blank, so it
  // occurs in the files' joined text exactly when it occurs in one file.
  // Every file is scanned once for all indicators still unseen; once all
  // are seen no further file is read.
  const auto& rows = content_indicators();
  // Mirrors the table: seen[r][w] tells whether word w of row r occurred in some file.
  std::vector<std::vector<bool>> seen(rows.size());
  AsciiNeedleScan scan;
  std::vector<std::vector<std::pair<size_t, size_t>>> owners;  // per needle: (row, word)
  QHash<QString, size_t> needle_index;
  for (size_t r = 0; r < rows.size(); ++r) {
    seen[r].assign(rows[r].words.size(), false);
    for (size_t w = 0; w < rows[r].words.size(); ++w) {
      const QString word = QString::fromLatin1(rows[r].words[w]).toLower();
      auto it = needle_index.constFind(word);
      if (it == needle_index.cend()) {
        // The number returned by add() equals owners.size() at this point, so the entry appended
        // next is the one that belongs to this needle. Separating the two steps would break that
        // match.
        it = needle_index.insert(word, scan.add(word));
        owners.emplace_back();
      }
      // A word repeated within one row gets two owner entries. For redis, words 0 and 3 share a
      // needle, so finding it sets both flags and reaches the threshold of two.
      owners[*it].emplace_back(r, w);
    }
  }
  for (const auto& f : structure.files) {
    if (scan.all_found()) break;
    // Uses the recorded size to skip large files without opening them. A file of exactly the limit
    // is skipped as well.
    if (f.file_size >= kContentFileLimit) continue;
    const auto content = read_project_file(root, f.file_path, kContentFileLimit);
    if (!content) continue;
    scan.feed(*content);
  }
  for (size_t n = 0; n < owners.size(); ++n)
    if (scan.found(n))
      for (const auto& [r, w] : owners[n]) seen[r][w] = true;
  for (size_t r = 0; r < rows.size(); ++r) {
    const QString name = QString::fromLatin1(rows[r].name);
    // Technologies already proven by a manifest, an extension or a file name need no count, and
    // skipping them also prevents duplicates.
    if (stack.contains(name)) continue;
    // Counts distinct table words, not occurrences: "flask" written fifty times is still one
    // indicator, while "flask" and "route" make two, even when they come from different files.
    if (std::count(seen[r].cbegin(), seen[r].cend(), true) >= 2) stack << name;
  }
  // Runs last, so frameworks known only from the detected architecture patterns come at the end of
  // the stack.
  for (const char* framework : {"django", "flask", "react", "vue", "angular", "express", "fastapi", "spring"})
    if (structure.architecture_patterns.contains(l1(framework))) add_once(stack, QString::fromLatin1(framework));
  return stack;
}

// Adds up points per style and returns the highest, or "unknown" when no style scores. With one
// folder "services" holding the file services/a.py, microservices and layered both get 2 + 1 = 3
// from "service"; microservices wins because it scored first.
QString ContextUnderstandingEngine::architecture_style(const ProjectStructure& structure) {
  QStringList folders, paths;
  for (const QString& d : structure.directory_structure.directories) folders << d.toLower();
  for (const auto& f : structure.files) paths << f.file_path.toLower();
  auto any_contains = [](const QStringList& list, QLatin1String word) {
    return std::any_of(list.cbegin(), list.cend(), [&](const QString& s) { return s.contains(word); });
  };
  // Scores in the order the styles first received points: ties go to the
  // earlier one.
  OrderedCounts<int> scores;
  auto add = [&](const QString& style, int points) {
    // A style without points must not enter the list, or it would take an earlier place and change
    // how ties are settled.
    if (points > 0) ordered_slot(scores, style) += points;
  };
  for (const auto& row : style_indicators()) {
    int points = 0;
    for (const char* word : row.words) {
      if (any_contains(folders, l1(word))) points += 2;
      if (any_contains(paths, l1(word))) points += 1;
    }
    add(QString::fromLatin1(row.name), points);
  }
  // Two or more folders naming "service" count as stronger evidence than one, on top of the points
  // from the table.
  if (std::count_if(folders.cbegin(), folders.cend(), [](const QString& f) { return f.contains(l1("service")); }) >= 2)
    add(QStringLiteral("microservices"), 3);
  for (const char* main : {"main.py", "app.py", "index.js", "server.js", "application.py"})
    if (paths.contains(l1(main))) {
      add(QStringLiteral("monolithic"), 2);
      break;
    }
  QString best = QStringLiteral("unknown");
  int best_score = 0;
  for (const auto& [style, score] : scores)
    if (score > best_score) {
      best = style;
      best_score = score;
    }
  return best;
}

QString ContextUnderstandingEngine::business_domain(const ProjectStructure& structure) {
  // A project repeats its names thousands of times: each distinct name is
  // lowered and tested once and scores as often as it occurs.
  QStringList paths;
  // Keyed by the name in its original case. Names that differ only in case stay separate entries,
  // which leaves the sum unchanged. The hash has no fixed order, but only sums are taken from it,
  // so the result does not depend on that.
  QHash<QString, int> occurrences;
  for (const auto& f : structure.files) {
    paths << f.file_path.toLower();
    for (const QStringList* names : {&f.functions, &f.classes})
      for (const QString& n : *names) occurrences[n] += 1;
  }
  std::vector<std::pair<QString, int>> names;
  names.reserve(static_cast<size_t>(occurrences.size()));
  for (auto it = occurrences.cbegin(); it != occurrences.cend(); ++it) names.emplace_back(it.key().toLower(), it.value());
  QString best = QStringLiteral("general");
  int best_score = 0;
  for (const auto& row : domain_indicators()) {
    int score = 0;
    for (const char* word : row.words) {
      // A path scores once per word it contains, so a path with both "cart" and "order" gives
      // ecommerce 2. A function add_to_cart listed three times adds 3 through "cart".
      for (const QString& p : paths) score += p.contains(l1(word)) ? 1 : 0;
      for (const auto& [n, times] : names) score += n.contains(l1(word)) ? times : 0;
    }
    // The strict comparison keeps "general" when nothing scores and the earlier row on a tie.
    if (score > best_score) {
      best = QString::fromLatin1(row.name);
      best_score = score;
    }
  }
  return best;
}

CodingConventions ContextUnderstandingEngine::coding_conventions(const ProjectStructure& structure) {
  CodingConventions conventions;
  int snake = 0, camel = 0, functions = 0;
  for (const auto& f : structure.files) {
    // Naming is judged on Python files only; the folder and test findings further down cover all
    // languages.
    if (f.language != QLatin1String("python")) continue;
    for (const QString& name : f.functions) {
      ++functions;
      if (name.contains(u'_')) {
        // The first character is left out, so a capital there alone does not count. std::min keeps
        // the start iterator within range for an empty name.
        ++snake;
      } else if (std::any_of(name.cbegin() + std::min<qsizetype>(1, name.size()), name.cend(),
                             [](QChar c) { return c.isUpper(); })) {
        ++camel;
      }
    }
    for (const QString& name : f.classes)
      if (!name.isEmpty() && name.front().isUpper()) ++snake;
  }
  if (functions > 0) conventions.function_style = snake > camel ? QStringLiteral("snake_case") : QStringLiteral("camelCase");

  const auto& folders = structure.directory_structure.directories;
  if (!folders.isEmpty()) {
    auto has = [&](const char* word) {
      return std::any_of(folders.cbegin(), folders.cend(), [&](const QString& d) { return d.toLower().contains(l1(word)); });
    };
    // The values are given by position, in the order test, doc, src, config, so they must follow
    // the field order of FileOrganization. Without any folders the field is left as it was
    // constructed.
    conventions.file_organization = FileOrganization{has("test"), has("doc"), has("src"), has("config")};
  }

  TestingPatterns testing;
  for (const auto& f : structure.files)
    if (is_test_path(f.file_path)) {
      ++testing.test_files_count;
      ordered_slot(testing.test_languages, f.language) += 1;
    }
  if (testing.test_files_count > 0) {
    const double all = std::max<double>(static_cast<double>(structure.files.size()), 1.0);
    // This is the share of files whose path marks them as tests, in per cent, not measured line
    // coverage: 3 test files out of 12 give 25.0.
    testing.test_coverage_estimate = std::min(testing.test_files_count / all * 100.0, 100.0);
    conventions.testing_patterns = std::move(testing);
  }
  return conventions;
}

QStringList ContextUnderstandingEngine::common_patterns(const ProjectStructure& structure) {
  QStringList patterns;
  OrderedCounts<int> imports;
  QHash<QString, size_t> import_index;
  OrderedCounts<int> kinds;
  QHash<QString, size_t> kind_index;
  // The kind of each distinct function name, worked out once.
  QHash<QString, QString> kind_of;  // empty: no kind
  // Remembers the answer per distinct name, including "no kind" as an empty string, so common
  // names are lowered and tested once. The groups are tried in order and the first match wins:
  // create_and_verify counts as crud_operations, not validation.
  auto kind_of_name = [&](const QString& function) -> QString {
    auto it = kind_of.constFind(function);
    if (it != kind_of.cend()) return *it;
    const QString name = function.toLower();
    auto has_any = [&](std::initializer_list<const char*> words) {
      return std::any_of(words.begin(), words.end(), [&](const char* w) { return name.contains(l1(w)); });
    };
    QString kind;
    if (has_any({"get", "set", "create", "update", "delete"}))
      kind = QStringLiteral("crud_operations");
    else if (has_any({"init", "setup", "configure"}))
      kind = QStringLiteral("initialization");
    else if (has_any({"validate", "check", "verify"}))
      kind = QStringLiteral("validation");
    kind_of.insert(function, kind);
    return kind;
  };
  for (const auto& f : structure.files) {
    for (const QString& import : f.imports) count(imports, import_index, import);
    for (const QString& function : f.functions)
      if (const QString kind = kind_of_name(function); !kind.isEmpty()) count(kinds, kind_index, kind);
  }
  // Up to ten imports seen at least twice are collected, and the five most frequent are shown. An
  // import seen once in the whole project is never listed.
  const QStringList frequent = most_common(imports, 10, 2);
  if (!frequent.isEmpty()) patterns << QStringLiteral("Common imports: ") + frequent.mid(0, 5).join(QStringLiteral(", "));
  // The kinds are limited only by the minimum of two, so a kind met in a single function stays
  // out.
  patterns << most_common(kinds, kinds.size(), 2);
  const auto& arch = structure.architecture_patterns;
  if (arch.contains(l1("mvc"))) patterns << QStringLiteral("MVC Architecture Pattern");
  if (arch.contains(l1("microservice"))) patterns << QStringLiteral("Microservices Architecture");
  if (arch.contains(l1("component"))) patterns << QStringLiteral("Component-based Architecture");
  return patterns;
}

// Sums points and maps them to a stage. package.json gives 2, three test files 2 + 1 and a
// README.md 1, which makes 6, "developing"; a Dockerfile adds 2 and lifts it to 8, "mature".
QString ContextUnderstandingEngine::project_maturity(const ProjectStructure& structure) {
  // Paths are compared in their original case here, so "Dockerfile" must be spelled exactly that
  // way, unlike in the technology tables.
  auto any_of_words = [&](std::initializer_list<const char*> words) {
    return any_path(structure, [&](const QString& p) {
      return std::any_of(words.begin(), words.end(), [&](const char* w) { return p.contains(l1(w)); });
    });
  };
  int score = 0;
  if (any_of_words({"package.json", "requirements.txt", "setup.py", "pom.xml", "build.gradle"})) score += 2;
  const int tests = test_file_count(structure);
  if (tests > 0) score += 2;
  if (tests >= 3) score += 1;
  if (any_of_words({".md", ".txt", ".rst"})) score += 1;
  if (any_of_words({".github", ".gitlab-ci.yml", "Dockerfile", "docker-compose.yml"})) score += 2;
  if (structure.total_files > 20) score += 1;
  // Missing metrics simply give no point, so an unmeasured project can still reach any stage
  // through the other tests.
  if (structure.complexity_metrics && structure.complexity_metrics->total_lines_of_code > 1000) score += 1;
  if (score >= 7) return QStringLiteral("mature");
  if (score >= 4) return QStringLiteral("developing");
  if (score >= 2) return QStringLiteral("initial");
  return QStringLiteral("prototype");
}

// Starts from one person and adds points for size, complexity, languages, patterns and tests. With
// 60 files, a complexity of 30, three languages, no patterns and few tests, the result is 1 + 2 +
// 1 + 1 = 5.
int ContextUnderstandingEngine::team_size_estimate(const ProjectStructure& structure) {
  int size = 1;
  if (structure.total_files > 50)
    size += 2;
  else if (structure.total_files > 20)
    size += 1;
  // A project without metrics counts as having no complexity and adds nothing.
  const double complexity = structure.complexity_metrics ? structure.complexity_metrics->total_complexity : 0.0;
  if (complexity > 50)
    size += 2;
  else if (complexity > 20)
    size += 1;
  if (structure.main_languages.size() > 2) size += 1;
  // The two cases exclude each other: a microservice pattern gives 2 and hides the single point
  // for having several patterns.
  if (structure.architecture_patterns.contains(l1("microservice")))
    size += 2;
  else if (structure.architecture_patterns.size() > 1)
    size += 1;
  if (test_file_count(structure) > 5) size += 1;
  return std::min(size, 10);
}

// constinit makes the compiler reject run-time initialisation, so the key is ready even if another
// static initialiser asks for the engine first.
constinit const services::SlotKey<ContextUnderstandingEngine> kContextUnderstandingEngineSlot{
    "the project context engine"};

std::shared_ptr<ContextUnderstandingEngine> get_context_understanding_engine() {
  return services::current().get(kContextUnderstandingEngineSlot,
                                 [] { return std::make_shared<ContextUnderstandingEngine>(); });
}

// Shortcut for callers without an engine of their own; it goes through the shared one, so its
// structure source applies.
ProjectContext understand_project_context(const QString& project_path) {
  return get_context_understanding_engine()->understand_project_context(project_path);
}

}  // namespace zelo::assist::project
