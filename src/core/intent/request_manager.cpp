/*
 * Turns the text of a request, with the project's file list, into a RequestIntent. classify_intent
 * trims and lower-cases the text, reads a set of cues from it, scores the six intents from word
 * patterns and cues, and derives the execution flags from the winner. resolve_chat_turn_intent
 * starts from that result and lays the chosen chat role or the previous turn's intent over it.
 * parse_request is a separate, older route with its own patterns and field table, and does not use
 * the scores. The pattern tables are built on first use and shared by every manager.
 */
#include "core/intent/request_manager.h"

#include <algorithm>
#include <initializer_list>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/intent/chat_role_selection.h"
#include "core/intent/turn_intent.h"

namespace zelo::intent {

using zelo::common::make_regex;
using zelo::common::py_lower;
using zelo::common::py_strip;
using zelo::common::re_search;
using zelo::common::RegexFlag;

namespace {

// Index of each intent in IntentScores. The order must match PrimaryIntent and kAllPrimaryIntents,
// because score() mixes these names with casts of the enum, and classify_intent turns an index
// back into an intent through kAllPrimaryIntents.
enum Slot { kChat = 0, kCreate, kEdit, kDebugFix, kTestRun, kAnalyzeExplain };

// A pattern that must stand as a whole word (or words) in the text.
QRegularExpression word_re(const QString& body) { return make_regex(QStringLiteral("\\b(?:%1)\\b").arg(body)); }
// A pattern that must begin a word.
QRegularExpression word_start_re(const QString& body) { return make_regex(QStringLiteral("\\b(?:%1)").arg(body)); }

bool found(const QRegularExpression& re, const QString& text) { return re_search(re, text, 0, u"the request").hasMatch(); }

// A plain, case-sensitive substring test without word boundaries: "api" is also found inside
// "capital". Needles must be lower case, since callers pass lowered text, and they are decoded as
// UTF-8 because many hold Turkish letters.
bool contains_any(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (text.contains(QString::fromUtf8(needle))) return true;
  }
  return false;
}

// The row order is the priority, because legacy_action stops at the first family that matches.
// "fix and explain this" is DEBUG, since that row stands before EXPLAIN. The patterns have no word
// boundaries, so they also match inside longer words.
const std::vector<RequestManager::ActionFamily>& action_table() {
  static const std::vector<RequestManager::ActionFamily> table = [] {
    std::vector<RequestManager::ActionFamily> out;
    const std::pair<IntentAction, const char*> families[] = {
        {IntentAction::REFACTOR, "refactor|improve|optimize|clean|rewrite|simplify"},
        {IntentAction::DEBUG, "debug|error|bug|fix|why|problem|issue"},
        {IntentAction::CREATE, "create|write|implement|new function|new class"},
        {IntentAction::EXPLAIN, "explain|what|how|what does|what is|describe"},
        {IntentAction::TEST, "test|unit test|pytest|write.*test"},
        {IntentAction::HELP, "help|suggestion|idea|what should"},
    };
    for (const auto& [action, pattern] : families) {
      out.push_back({action, make_regex(QString::fromLatin1(pattern))});
    }
    return out;
  }();
  return table;
}

// Each pattern that matches adds one point to its intent in score(), however often it occurs in
// the text. Patterns are matched against lowered text, so they must be written in lower case.
const std::vector<RequestManager::IntentPatterns>& intent_table() {
  static const std::vector<RequestManager::IntentPatterns> table = [] {
    auto words = [](std::initializer_list<const char*> items) {
      std::vector<QRegularExpression> out;
      for (const char* item : items) out.push_back(word_re(QString::fromUtf8(item)));
      return out;
    };
    std::vector<RequestManager::IntentPatterns> out;
    out.push_back({PrimaryIntent::CHAT, words({"sence", "fikir", "planlayalım", "brainstorm", "hangisi daha iyi",
                                               "ne önerirsin", "sohbet"})});
    out.push_back({PrimaryIntent::CREATE, words({"sıfırdan", "oluştur", "yazılım", "proje kur", "build", "create",
                                                 "implement", "scaffold"})});
    out.push_back({PrimaryIntent::EDIT,
                   words({"ekle", "güncelle", "düzenle", "refactor", "değiştir", "rename", "cleanup"})});
    out.push_back({PrimaryIntent::DEBUG_FIX, words({"düzelt", "hata", "bug", "çalışmıyor", "fix", "issue",
                                                    "traceback", "exception"})});
    out.push_back({PrimaryIntent::TEST_RUN,
                   words({"test et", "çalıştır", "run", "build al", "terminalde", "pytest", "verify", "testler",
                          "test\\s+yap", "smoke\\s+test", "unit\\s+test", "integration\\s+test",
                          "test\\s+oluştur", "test\\s+yaz", "test\\s+çalıştır"})});
    // These patterns are bound at the start of a word only, which lets Turkish suffixes follow the
    // stem. Overlapping entries add up: "inceleyip" matches both "incele" and "inceleyip" and so
    // earns two points.
    std::vector<QRegularExpression> analyze;
    for (const char* item : {"incele", "anlat", "ne yapıyor", "how does", "explain", "analiz et", "neden", "sebebi",
                             "kodlarımı", "kodumu", "projemi", "dosyaları", "geliştirebilirim", "inceleyip",
                             "review"}) {
      analyze.push_back(word_start_re(QString::fromUtf8(item)));
    }
    out.push_back({PrimaryIntent::ANALYZE_EXPLAIN, std::move(analyze)});
    return out;
  }();
  return table;
}

// Cue patterns that need word boundaries or whitespace runs.
struct CueRegexes {
  // The whitespace after the colon is required, but nothing is required in front, so a lowered
  // "typeerror: x" counts and "error:x" does not.
  QRegularExpression error_colon = make_regex(QStringLiteral("(?:error|warning):\\s"));
  QRegularExpression scratch_word = word_re(QStringLiteral("sıfırdan|baştan|yeniden"));
  QRegularExpression scratch_new =
      make_regex(QStringLiteral("\\b(?:yeni|brand new)\\s+(?:proje|uygulama|app|project)\\b"));
  QRegularExpression scratch_start =
      make_regex(QStringLiteral("\\b(?:sıfırdan|baştan)\\s+(?:başla|başlayalım|oluştur|kur|yap)\\b"));
  QRegularExpression run_tests = word_re(QStringLiteral("test|pytest|çalıştır|run|build|verify|doğrula"));
  QRegularExpression persist_txt = make_regex(QStringLiteral("txt'?ye kaydet"));
  QRegularExpression review_files =
      make_regex(QStringLiteral("(?:dosyaları|dosyayı)\\s+(?:gör|incele|oku|analiz|açıkla)"));
  QRegularExpression ambiguous = word_re(QStringLiteral("bunu|şunu|burayı|orayı|şuna|buna|hallet|bak"));
  QRegularExpression explicit_test = make_regex(
      QStringLiteral("\\btestler\\b|\\b(?:test\\s+yap|smoke\\s+test|unit\\s+test|integration\\s+test|"
                     "test\\s+oluştur|test\\s+yaz|test\\s+çalıştır)\\b"));
  // The closing word boundary makes the match back off to the right extension: "data.json" is not
  // cut to "data.js", although js is tried before json. The opening boundary leaves out a leading
  // "/" or "./", so "./src/app.js" yields "src/app.js".
  QRegularExpression explicit_file = make_regex(
      QStringLiteral("\\b[\\w./\\\\-]+\\.(?:py|js|ts|tsx|jsx|html|css|json|md|txt|yml|yaml)\\b"), RegexFlag::IgnoreCase);
  QRegularExpression quoted_name = make_regex(QStringLiteral("[\"']([A-Za-z_][A-Za-z0-9_.\\-]*)[\"']"));
  QRegularExpression ascii_word = make_regex(QStringLiteral("\\b[A-Za-z_][A-Za-z0-9_]*\\b"));
};

const CueRegexes& cue_regexes() {
  static const CueRegexes regexes;
  return regexes;
}

// What one reading of the text found, gathered once so that the scoring and the flags of
// classify_intent rest on the same facts. ambiguous_pointer plays no part in the score; it serves
// the clarification test.
struct Cues {
  bool has_error_signal = false;
  bool from_scratch = false;
  bool multi_file = false;
  bool should_run_tests = false;
  bool mentions_modify = false;
  bool asks_persist_output = false;
  bool asks_explanation = false;
  bool asks_review = false;
  bool asks_file_visibility = false;
  bool ambiguous_pointer = false;
  bool explicit_test_request = false;
  std::optional<QString> target;
};

// Cues are read from the lowered text, while the target is taken from the text with its original
// case, because capitals help to tell an identifier from an ordinary word.
Cues read_cues(const QString& text, const QString& lower, bool has_files, const QStringList& project_files) {
  const auto& re = cue_regexes();
  Cues c;
  c.has_error_signal = contains_any(lower, {"traceback", "exception", "stack trace", "invalid command name"}) ||
                       found(re.error_colon, lower);
  // Besides lifting CREATE, this cue switches off both EDIT bonuses for existing files and both
  // clarification tests, so widening its word list changes more than the score.
  c.from_scratch = contains_any(lower, {"from scratch", "brand new", "empty project", "new app", "new project"}) ||
                   found(re.scratch_word, lower) || found(re.scratch_new, lower) || found(re.scratch_start, lower);
  // Substrings are enough here, so a request that names data.json sets the flag. It feeds the
  // CREATE and EDIT scores and also turns on should_plan, whichever intent wins.
  c.multi_file = contains_any(lower, {"multi-file", "multi file", "multifile", "çok dosyalı", "birden fazla dosya",
                                      "pages", "sayfalar", "json", "api", "backend", "frontend"});
  c.should_run_tests = found(re.run_tests, lower);
  c.mentions_modify = contains_any(
      lower, {"oluştur", "ekle", "düzelt", "güncelle", "değiştir", "refactor", "implement", "create", "fix", "write"});
  // A further theme or mode for an existing project touches several files.
  const bool theme_mode_extension =
      has_files && c.mentions_modify &&
      contains_any(lower, {"ek bir mod", "bir mod daha", "yeni mod", "another mode", "new mode", "çöl", "desert"}) &&
      contains_any(lower, {"tema", "theme", "gece", "gündüz", "night", "day", "dark", "light", "mode", "modu"});
  // This can raise the flag but not clear it, and it must come after mentions_modify is read. With
  // project files, "yeni mod ekle, gece" qualifies: "ekle" asks for a change, "yeni mod" for a
  // further mode, and "gece" names the theme.
  if (theme_mode_extension) c.multi_file = true;
  c.asks_persist_output = contains_any(lower, {"kaydet", "dosyaya yaz", "dosyaya kaydet", "md dosya",
                                               "markdown dosya", "txt dosya", "oluştur ve kaydet", "save as",
                                               "save to file", "write to file"}) ||
                          found(re.persist_txt, lower);
  c.asks_explanation =
      contains_any(lower, {"anlat", "açıkla", "incele", "ne yapıyor", "nasıl çalışıyor", "explain", "analyze"});
  c.asks_review = contains_any(lower, {"inceleyip", "incele", "review", "kodlarımı", "kodumu", "projemi", "repo",
                                       "codebase", "geliştirebilirim"}) ||
                  found(re.review_files, lower);
  c.asks_file_visibility =
      contains_any(lower, {"dosyaları göremiyor", "dosyaları gör", "kodları gör", "projeyi gör", "dosya sistem"});
  c.ambiguous_pointer = found(re.ambiguous, lower);
  c.explicit_test_request = found(re.explicit_test, lower);
  c.target = RequestManager::_extract_target_from_prompt(text, project_files);
  return c;
}

// Adds the cue weights to the pattern points; a slot may end below zero. "fix the bug in app.js",
// with app.js in the project, gives DEBUG_FIX 2.0 for "fix" and "bug", and EDIT 1.9 from 0.8 for a
// change to existing files plus 1.1 for the known target. Such margins are narrow, so a small
// change to one weight can alter the winner.
RequestManager::IntentScores score(const QString& lower, bool has_files, const Cues& c) {
  RequestManager::IntentScores s{};
  for (const auto& family : intent_table()) {
    auto& slot = s[static_cast<size_t>(family.intent)];
    for (const auto& pattern : family.patterns) {
      if (found(pattern, lower)) slot += 1.0;
    }
  }
  const bool has_target = c.target.has_value() && !c.target->isEmpty();
  if (c.has_error_signal) {
    s[kDebugFix] += 2.0;
    s[kAnalyzeExplain] += 0.5;
  }
  if (c.from_scratch) s[kCreate] += 2.5;
  if (c.multi_file) {
    s[kCreate] += 1.0;
    s[kEdit] += 0.4;
  }
  if (c.should_run_tests) s[kTestRun] += 1.5;
  // A named kind of test should outweigh other cues. The text "unit test" alone reaches 7.5: 1.0
  // for the pattern, 1.5 for the run cue and 5.0 here.
  if (c.explicit_test_request) {
    s[kTestRun] += 5.0;
    s[kAnalyzeExplain] -= 2.0;
  }
  if (c.asks_explanation && !c.mentions_modify) {
    s[kChat] += 0.5;
    s[kAnalyzeExplain] += 1.5;
  }
  if (c.asks_review) s[kAnalyzeExplain] += 2.0;
  if (c.asks_file_visibility) {
    s[kChat] -= 0.5;
    s[kAnalyzeExplain] += 2.0;
  }
  if (c.asks_persist_output) {
    s[kCreate] += 1.8;
    s[kEdit] += has_files ? 1.2 : 0.4;
    s[kAnalyzeExplain] -= 0.6;
  }
  if (c.mentions_modify && has_files && !c.from_scratch) s[kEdit] += 0.8;
  if (c.mentions_modify && c.from_scratch) {
    s[kChat] -= 0.5;
    s[kCreate] += 2.0;
    s[kAnalyzeExplain] -= 1.5;
  }
  // A run word next to a change or an error supports both intents. "fix it and run" without
  // project files gives TEST_RUN 3.5 and DEBUG_FIX 2.2, so the run leads and the fix stays as a
  // secondary intent.
  if (c.should_run_tests && (c.mentions_modify || c.has_error_signal)) {
    s[kDebugFix] += 1.2;
    s[kTestRun] += 1.0;
  }
  if (has_target && has_files && c.mentions_modify && !c.from_scratch) s[kEdit] += 1.1;
  if (has_target && c.has_error_signal) s[kDebugFix] += 0.8;
  return s;
}

// Python's \w for one code point: letters and digits of any alphabet, and "_".
bool is_word_code_point(char32_t cp) { return cp == U'_' || QChar::isLetterOrNumber(cp); }

// Returns the whole character that ends just before the index, or 0 at the start of the text,
// which joins_name reads as no neighbour. Surrogate pairs are joined because half a pair would not
// be recognised as a letter.
char32_t code_point_before(const QString& text, qsizetype index) {
  if (index <= 0) return 0;
  const QChar low = text.at(index - 1);
  if (low.isLowSurrogate() && index >= 2 && text.at(index - 2).isHighSurrogate()) {
    return QChar::surrogateToUcs4(text.at(index - 2), low);
  }
  return low.unicode();
}

// The counterpart for the character that begins at the index. An index at the end of the text is
// valid and gives 0, which happens when a file name closes the request.
char32_t code_point_at(const QString& text, qsizetype index) {
  if (index >= text.size()) return 0;
  const QChar high = text.at(index);
  if (high.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
    return QChar::surrogateToUcs4(high, text.at(index + 1));
  }
  return high.unicode();
}

// A neighbour that makes a file-name occurrence part of a longer name.
bool joins_name(char32_t cp) { return cp != 0 && (is_word_code_point(cp) || cp == U'.' || cp == U'/' || cp == U'-'); }

// Finds the name, ignoring case, where no neighbour makes it part of a longer one. In "myapp.js or
// app.js" the first hit for app.js is refused because of the "y" before it, and the search goes on
// one position later to the second. The name must not be empty; the caller checks this.
bool names_file(const QString& text, const QString& name) {
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(name, from, Qt::CaseInsensitive);
    if (at < 0) return false;
    if (!joins_name(code_point_before(text, at)) && !joins_name(code_point_at(text, at + name.size()))) return true;
    from = at + 1;
  }
}

// Comparisons use the prepared form, while results return the listed one, so the caller gets a
// path spelled exactly as in its own project list.
struct PreparedPath {
  QString prepared;
  QString listed;
};

// Mentions and listed paths both pass through here, so slash style and leading slashes do not
// affect a comparison: "\src\app.js" becomes "src/app.js". A path made only of slashes becomes
// empty, and the caller drops it.
QString prepare_path(const QString& path) {
  QString out = path;
  out.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (out.startsWith(QLatin1Char('/'))) out.remove(0, 1);
  return out;
}

QString last_segment(const QString& path) { return path.section(QLatin1Char('/'), -1); }

}  // namespace

RequestManager::RequestManager() : action_patterns_(&action_table()), intent_patterns_(&intent_table()) {}

// Tries four sources from the most to the least certain and returns at the first hit: a path with
// a known extension, the name of a project file, a quoted name, and a word that looks like an
// identifier. An empty optional means that none was found.
std::optional<QString> RequestManager::_extract_target_from_prompt(const QString& text,
                                                                   const QStringList& project_files) {
  const auto& re = cue_regexes();
  std::vector<PreparedPath> paths;
  for (const auto& path : project_files) {
    const QString prepared = prepare_path(path);
    if (!prepared.isEmpty()) paths.push_back({prepared, path});
  }

  const auto explicit_file = re_search(re.explicit_file, text, 0, u"the request");
  if (explicit_file.hasMatch()) {
    const QString mention = prepare_path(explicit_file.captured(0));
    const QString mention_lower = py_lower(mention);
    // The full path is compared before the base name. With src/app.js and lib/app.js listed, a
    // mention of "lib/app.js" must give the second, but a search by base name alone would stop at
    // the first.
    for (const auto& p : paths) {
      if (py_lower(p.prepared) == mention_lower) return p.listed;
    }
    const QString base = py_lower(last_segment(mention));
    // The slash keeps "app.js" from matching a listed "src/myapp.js".
    const QString suffix = QLatin1Char('/') + base;
    for (const auto& p : paths) {
      const QString lowered = py_lower(p.prepared);
      if (lowered.endsWith(suffix) || lowered == base) return p.listed;
    }
    // A path that matches no project file is still the target, for instance a file yet to be
    // created. It is returned with forward slashes.
    return mention;
  }

  // Catches project files whose extension the pattern above does not know, such as main.cpp or
  // Makefile. Longer paths go first, so of two files with the same name the one with the longer
  // path wins; equal lengths keep the order of the project list.
  std::vector<PreparedPath> by_length = paths;
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const PreparedPath& a, const PreparedPath& b) { return a.prepared.size() > b.prepared.size(); });
  for (const auto& p : by_length) {
    const QString name = last_segment(p.prepared);
    if (!name.isEmpty() && names_file(text, name)) return p.listed;
  }

  const auto quoted = re_search(re.quoted_name, text, 0, u"the request");
  if (quoted.hasMatch()) return quoted.captured(1);

  // The first word with an underscore or an ASCII capital wins: "rename user_id" gives user_id.
  for (const auto& m : zelo::common::re_find_all(re.ascii_word, text, u"the request").matches) {
    const QString word = m.captured(0);
    const bool identifier_like = std::any_of(word.begin(), word.end(), [](QChar ch) {
      return ch == QLatin1Char('_') || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'));
    });
    if (identifier_like) return word;
  }
  return std::nullopt;
}

IntentAction RequestManager::_map_primary_intent_to_action(PrimaryIntent intent) {
  // Without a default case, compilers that check enum switches can warn when an intent is added.
  // CHAT breaks out to the shared HELP result below.
  switch (intent) {
    case PrimaryIntent::CREATE:
      return IntentAction::CREATE;
    case PrimaryIntent::EDIT:
      return IntentAction::REFACTOR;
    case PrimaryIntent::DEBUG_FIX:
      return IntentAction::DEBUG;
    case PrimaryIntent::TEST_RUN:
      return IntentAction::TEST;
    case PrimaryIntent::ANALYZE_EXPLAIN:
      return IntentAction::EXPLAIN;
    case PrimaryIntent::CHAT:
      break;
  }
  return IntentAction::HELP;
}

ContextLevel RequestManager::determine_context_level(const QString& text) {
  const QString lower = py_lower(text);
  // The widest level is tested first, so "the entire file and related code" gives FULL although
  // "related" alone would mean MODERATE.
  if (contains_any(lower, {"whole file", "entire file", "entire function", "all context", "with full context",
                           "show everything"})) {
    return ContextLevel::FULL;
  }
  if (contains_any(lower, {"related", "connected", "interface", "integration", "interaction", "how it works"})) {
    return ContextLevel::MODERATE;
  }
  return ContextLevel::MINIMAL;
}

IntentAction RequestManager::legacy_action(const QString& text) const {
  const QString lower = py_lower(text);
  for (const auto& family : action_patterns()) {
    if (found(family.pattern, lower)) return family.action;
  }
  return IntentAction::HELP;
}

RequestManager::IntentScores RequestManager::_score_intents(const QString& user_text,
                                                            const QStringList& project_files) const {
  // These steps repeat the start of classify_intent and must stay in line with it, or the scores
  // reported here would differ from those that decide the intent.
  const QString text = py_strip(user_text);
  const QString lower = py_lower(text);
  const bool has_files = !project_files.isEmpty();
  return score(lower, has_files, read_cues(text, lower, has_files, project_files));
}

RequestIntent RequestManager::classify_intent(const QString& user_text, const QStringList& project_files) const {
  const QString text = py_strip(user_text);
  const QString lower = py_lower(text);
  const bool has_files = !project_files.isEmpty();
  const Cues cues = read_cues(text, lower, has_files, project_files);
  const IntentScores scores = score(lower, has_files, cues);

  // Highest score first; equal scores keep the enumeration order.
  std::array<size_t, 6> order{0, 1, 2, 3, 4, 5};
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  const double best = scores[order[0]];

  PrimaryIntent primary = PrimaryIntent::CHAT;
  double confidence = 0.45;
  IntentList secondary;
  // When no score is above zero, the request stays CHAT with confidence 0.45 and no secondary
  // intents.
  if (best > 0) {
    primary = kAllPrimaryIntents[order[0]];
    // One point gives 0.53 and two give 0.71; the cap of 0.98 is reached at 3.5 points.
    confidence = std::min(0.98, 0.35 + 0.18 * best);
    // At most the two runners-up are kept, and only with a positive score, since cue penalties can
    // leave a slot at or below zero.
    for (size_t rank = 1; rank <= 2; ++rank) {
      if (scores[order[rank]] > 0) secondary.push_back(kAllPrimaryIntents[order[rank]]);
    }
  }

  RequestIntent out;
  out.raw_text = text;
  out.target = cues.target;
  out.action = _map_primary_intent_to_action(primary);
  out.context_level = determine_context_level(text);
  out.primary_intent = primary;
  out.confidence = confidence;
  out.secondary_intents = secondary;

  const bool is_chat = primary == PrimaryIntent::CHAT;
  const bool changes_files =
      primary == PrimaryIntent::CREATE || primary == PrimaryIntent::EDIT || primary == PrimaryIntent::DEBUG_FIX;
  out.mode = is_chat ? IntentMode::CHAT : IntentMode::BUILDER;
  out.needs_terminal = primary == PrimaryIntent::TEST_RUN;
  out.read_only = is_chat || primary == PrimaryIntent::ANALYZE_EXPLAIN;
  out.should_modify_files = changes_files;
  out.should_validate = changes_files;
  out.requires_tools = !is_chat;
  out.should_plan = primary == PrimaryIntent::CREATE || primary == PrimaryIntent::DEBUG_FIX || cues.multi_file;

  // A conversational request that still asks for changes, saved output or
  // a run gets the agent prompt and its tools.
  if (is_chat && (cues.mentions_modify || cues.asks_persist_output || cues.should_run_tests)) {
    // The primary intent and the action stay CHAT and HELP; only the execution flags change.
    // "brainstorm ideas and write them down" is such a request: "brainstorm" scores for CHAT,
    // while "write" asks for a change.
    out.mode = IntentMode::BUILDER;
    out.requires_tools = true;
    out.read_only = false;
    if (cues.mentions_modify || cues.asks_persist_output) {
      out.should_modify_files = true;
      out.should_validate = true;
    }
    if (cues.should_run_tests) out.needs_terminal = true;
  }

  const bool has_target = cues.target.has_value() && !cues.target->isEmpty();
  // Asks back in two cases: a weakly scored change request without project files, or a pointing
  // word with a change verb but nothing to point at. "bunu düzelt" meets the second case even when
  // project files exist, as it names no target.
  out.needs_clarification =
      (confidence < 0.55 && cues.mentions_modify && !cues.from_scratch && !has_files) ||
      (cues.ambiguous_pointer && cues.mentions_modify && !has_target && !cues.from_scratch && !cues.multi_file);

  out.from_scratch = cues.from_scratch;
  out.existing_project = has_files;
  out.multi_file = cues.multi_file;
  out.should_run_tests = cues.should_run_tests;
  return out;
}

// Decides the final intent of a turn in a fixed order: a role that stands for an intent, then the
// builder role, then an intent carried over from the previous turn, and otherwise the classifier's
// own result. History is therefore not consulted for the primary intent once one of those roles is
// chosen.
RequestIntent RequestManager::resolve_chat_turn_intent(const QString& user_text, const QStringList& project_files,
                                                       const QString& role_selection,
                                                       const IntentInput& previous_intent) const {
  const RequestIntent classified = classify_intent(user_text, project_files);
  const RequestIntent& previous = previous_intent.intent();
  const ChatRole role = normalize_chat_role_selection(role_selection);

  const PrimaryIntent detected_primary = classified.primary_intent;
  PrimaryIntent resolved_primary = detected_primary;
  ResolutionSource source = ResolutionSource::AUTO_DETECTED;
  bool carried = false;

  const auto forced = manual_role_primary_intent(role);
  if (forced) {
    resolved_primary = *forced;
    source = ResolutionSource::MANUAL_ROLE;
  } else if (role == ChatRole::BUILDER) {
    source = ResolutionSource::MANUAL_BUILDER_MODE;
  } else if (_should_carry_forward_previous_intent(user_text, classified, previous_intent) &&
             previous_intent.primary()) {
    resolved_primary = *previous_intent.primary();
    source = ResolutionSource::THREAD_FOLLOWUP;
    carried = true;
  }

  // A detected intent that lost to a role or to history is kept as a candidate: if test_run is
  // chosen over a detected edit, edit joins the list. The classifier's own secondary intents come
  // first and those of the previous turn last.
  IntentList merged = classified.secondary_intents;
  if (detected_primary != resolved_primary) merged.push_back(detected_primary);
  merged.insert(merged.end(), previous.secondary_intents.begin(), previous.secondary_intents.end());
  const IntentList secondary = _dedupe_intents(merged, resolved_primary);

  RequestIntent out = classified;
  // The derivation works from a copy that already holds the merged secondary intents. The list is
  // set on the result again after apply_to, so the record ends with it whatever apply_to writes.
  RequestIntent base = classified;
  base.secondary_intents = secondary;
  _derive_intent_execution_state(resolved_primary, base).apply_to(out);
  out.secondary_intents = secondary;

  out.role_selection = role;
  out.role_selection_mode = role == ChatRole::AUTO ? RoleSelectionMode::AUTO : RoleSelectionMode::MANUAL;
  out.resolution_source = source;
  // These come from the untouched classifier result, because the same fields of the output may
  // already hold the values of a role or of the previous turn.
  out.auto_detected_intent = classified.primary_intent;
  out.auto_detected_mode = classified.mode;
  out.auto_confidence = classified.confidence;
  out.carried_intent_from_history = carried;

  if (role == ChatRole::BUILDER) {
    // The builder role keeps the detected primary intent and changes only how the turn runs. It
    // must follow apply_to so that these values win.
    out.mode = IntentMode::BUILDER;
    out.requires_tools = true;
    out.read_only = false;
  } else if (forced) {
    // An explicit choice of intent settles the doubt, so no question is asked and confidence rises
    // to at least 0.91. A detected 0.53 becomes 0.91 here, while auto_confidence still shows 0.53.
    out.needs_clarification = false;
    out.confidence = std::max(classified.confidence, 0.91);
  }

  const bool has_target = out.target && !out.target->isEmpty();
  const bool previous_has_target = !previous_intent.empty() && previous.target && !previous.target->isEmpty();
  // A target named in this turn takes precedence. With a manual role nothing is carried, so the
  // earlier target is then taken over only when the text looks like a short follow-up.
  if (!has_target && previous_has_target && (carried || _looks_like_short_followup(user_text))) {
    out.target = previous.target;
  }
  return out;
}

// --- legacy reading of a request about one open file ---

RequestIntent RequestManager::parse_request(const QString& message, const QStringList& symbol_names) const {
  // The message is stored untrimmed, and fields not set below, such as confidence 0.5, keep the
  // defaults of the record. The target is sought among the known symbols, then in quotes, then in
  // the first word.
  RequestIntent intent;
  intent.raw_text = message;
  intent.action = legacy_action(message);
  intent.context_level = determine_context_level(message);

  for (const QString& name : symbol_names) {
    // The name is escaped so that regex characters in it are taken literally. Case is ignored, but
    // the target gets the spelling of the list: "loginform" in the message gives LoginForm. The
    // first listed symbol that occurs wins, not the first in the message.
    const QRegularExpression whole = make_regex(
        QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(name)), RegexFlag::IgnoreCase);
    if (found(whole, message)) {
      intent.target = name;
      break;
    }
  }
  if (!intent.target) {
    static const QRegularExpression quoted = make_regex(R"(['"]([a-zA-Z_][a-zA-Z0-9_]*)['"])");
    const auto m = re_search(quoted, message, 0, u"the request");
    if (m.hasMatch()) intent.target = m.captured(1);
  }
  if (!intent.target) {
    // Only the first ASCII word counts; Unicode \b keeps words with Turkish
    // letters whole, so they are skipped rather than cut.
    static const QRegularExpression word = make_regex(R"(\b[a-zA-Z_][a-zA-Z0-9_]*\b)");
    static const QRegularExpression identifier_like = make_regex(R"([_A-Z])");
    const auto m = re_search(word, message, 0, u"the request");
    // "loginForm fails" gives loginForm, but "fix loginForm" gives no target here, because the
    // first word has neither a capital nor an underscore.
    if (m.hasMatch() && found(identifier_like, m.captured(0))) intent.target = m.captured(0);
  }

  struct Fields {
    IntentAction action;
    PrimaryIntent primary;
    IntentMode mode;
    bool requires_tools, read_only, modifies, run_tests;
  };
  using A = IntentAction;
  using P = PrimaryIntent;
  using M = IntentMode;
  // One row for each IntentAction. EXPLAIN stays in CHAT mode with tools here, whereas
  // classify_intent puts ANALYZE_EXPLAIN in BUILDER mode.
  static const Fields table[] = {
      {A::HELP, P::CHAT, M::CHAT, false, true, false, false},
      {A::EXPLAIN, P::ANALYZE_EXPLAIN, M::CHAT, true, true, false, false},
      {A::CREATE, P::CREATE, M::BUILDER, true, false, true, false},
      {A::DEBUG, P::DEBUG_FIX, M::BUILDER, true, false, true, false},
      {A::TEST, P::TEST_RUN, M::BUILDER, true, false, false, true},
      {A::REFACTOR, P::EDIT, M::BUILDER, true, false, true, false},
  };
  for (const auto& f : table) {
    // Each action has one row, so the loop needs no break. An action without a row would keep the
    // chat defaults of the record.
    if (intent.action != f.action) continue;
    intent.primary_intent = f.primary;
    intent.mode = f.mode;
    intent.requires_tools = f.requires_tools;
    intent.read_only = f.read_only;
    intent.should_modify_files = f.modifies;
    intent.should_validate = f.modifies;
    intent.should_run_tests = f.run_tests;
  }
  return intent;
}

// The blank test comes first, so a text of spaces is reported as empty whatever its length. The
// length is that of the untrimmed text, and both limits are inclusive: 3 and 1000 pass.
std::pair<bool, QString> RequestManager::validate_request(const RequestIntent& intent) {
  if (py_strip(intent.raw_text).isEmpty()) return {false, QStringLiteral("Boş request")};
  const qsizetype length = zelo::common::cp_length(intent.raw_text);
  if (length > 1000) return {false, QStringLiteral("Request çok uzun (max 1000 char)")};
  if (length < 3) return {false, QStringLiteral("Request çok kısa")};
  return {true, QStringLiteral("OK")};
}

// The result is ordered by what to try first. The regex search is included in every case; the
// vector search joins for open questions with no target. An EXPLAIN request without a target or an
// index entry gives REGEX_SEARCH, then VECTOR_SEARCH.
std::vector<SearchStrategy> RequestManager::select_search_strategy(const RequestIntent& intent,
                                                                   bool target_exists_in_ast) {
  std::vector<SearchStrategy> out;
  if (target_exists_in_ast) out.push_back(SearchStrategy::AST_INDEX);
  out.push_back(SearchStrategy::REGEX_SEARCH);
  if ((intent.action == IntentAction::EXPLAIN || intent.action == IntentAction::HELP) && !intent.target) {
    out.push_back(SearchStrategy::VECTOR_SEARCH);
  }
  return out;
}

}  // namespace zelo::intent
