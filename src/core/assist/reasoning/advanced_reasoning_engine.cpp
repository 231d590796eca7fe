/*
 * Answers a request by sorting it with keyword tables, choosing a fixed list of steps for its type
 * and running the tools those steps name. process_request() drives the path: _analyze_request(),
 * _create_execution_plan(), _execute_plan(), then a reflection and an improvement record computed
 * from the share of steps that succeeded. Tool failures travel as JSON records with "success" and
 * "error" instead of stopping the run. The history, the step count and the current plan are shared
 * state under `mutex_`, which is held briefly for single reads and writes and not while tools run.
 */
#include "core/assist/reasoning/advanced_reasoning_engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <spdlog/spdlog.h>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"

namespace zelo::assist::reasoning {

using common::make_regex;
using common::RegexFlag;
using nlohmann::ordered_json;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

// Starts from an explicit array so that an empty list is written as [] and not as null.
ordered_json texts(const QStringList& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(u8(s));
  return out;
}

// A missing key, a value that is not a string and a record that is not an object all give an empty
// string. Callers lean on this to fall back from one key to the next with isEmpty().
QString text_member(const ordered_json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A null "error" counts as none, because the records built below carry the key on success too. An
// empty string does count as an error here.
bool has_error(const ordered_json& record) {
  return record.is_object() && record.contains("error") && !record["error"].is_null();
}

// The code a tool step works on: the input's `code`, else its `content`,
// else the request text.
QString step_code(const ordered_json& input) {
  QString code = text_member(input, "code");
  if (code.isEmpty()) code = text_member(input, "content");
  if (code.isEmpty()) code = text_member(input, "user_request");
  return code;
}

double now_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Keywords are UTF-8 and in lower case, as they are searched for in a lowered request.
struct KeywordTable {
  const char* name;
  std::vector<const char*> keywords;
};

const std::vector<KeywordTable>& request_types() {
  // Order matters: _analyze_request() takes the first table with a hit. "oluştur" stands in the
  // first two tables, so "dosya oluştur" becomes code_generation although "dosya" belongs to
  // file_operation. Moving a table changes how requests are sorted.
  static const std::vector<KeywordTable> t{
      {"code_generation", {"yaz", "oluştur", "geliştir", "implement et", "kod yaz", "function yaz"}},
      {"file_operation", {"dosya", "kaydet", "oluştur", "sil", "düzenle", "değiştir"}},
      {"analysis", {"analiz et", "incele", "kontrol et", "hata bul", "test et"}},
      {"creative", {"şiir", "hikaye", "metin", "yaratıcı", "tasarla"}},
      {"question", {"nedir", "nasıl", "neden", "kim", "nerede", "ne zaman"}},
      {"learning", {"öğret", "anlat", "açıkla", "göster", "nasıl yapılır"}},
  };
  return t;
}

const std::vector<KeywordTable>& intents() {
  // Unlike the request types, these tables are all scored, by the share of their keywords found,
  // so a word may stand in several. The length of a table sets the weight of one hit: adding a
  // fifth keyword to a table of four lowers a hit from 0.25 to 0.2 and shifts what passes the 0.7
  // limits in _analyze_request().
  static const std::vector<KeywordTable> t{
      {"create", {"yaz", "oluştur", "üret", "meydana getir"}},
      {"modify", {"değiştir", "düzenle", "güncelle", "iyileştir"}},
      {"analyze", {"analiz et", "incele", "kontrol et", "araştır"}},
      {"execute", {"çalıştır", "yürüt", "başlat", "tetikle"}},
      {"explain", {"açıkla", "anlat", "göster", "neden"}},
      {"compare", {"karşılaştır", "farkları göster", "benzet"}},
      {"optimize", {"iyileştir", "hızlandır", "optimize et", "daha iyi"}},
      {"debug", {"hata bul", "düzelt", "debug et", "sorun çöz"}},
      {"organize", {"düzenle", "sırala", "yapılandır", "organize et"}},
  };
  return t;
}

// A substring test, not a word test: "yaz" is also found inside longer words, which lets suffixed
// forms match.
bool contains_utf8(const QString& lowered, const char* keyword) {
  return lowered.contains(QString::fromUtf8(keyword));
}

bool ascii_alnum(QChar c) {
  const ushort u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The end of the longest "name.ext" inside the run [start, end) whose dot
// stands after at least one character of the run; -1 when there is none.
// This is what a greedy run followed by "\.[A-Za-z0-9]+" matches, found in
// one backward pass instead of by backtracking.
qsizetype file_match_end(const QString& text, qsizetype start, qsizetype end) {
  // Starts at end - 2 because a dot needs a character after it, and stops above `start` because it
  // needs one before it. For the run "src/a.tar.gz," the last dot is at 9 and the letters after it
  // end at 12, so the comma is left out and the earlier dot stays part of the name.
  for (qsizetype d = end - 2; d > start; --d) {
    if (text.at(d) != QLatin1Char('.') || !ascii_alnum(text.at(d + 1))) continue;
    qsizetype e = d + 1;
    while (e < end && ascii_alnum(text.at(e))) ++e;
    return e;
  }
  return -1;
}

// The colon is in the set, so a plain run stops at it; that is why drive paths need a branch of
// their own in extract_entities().
bool forbidden_in_name(QChar c) { return QStringLiteral(":*?\"<>|").contains(c); }

}  // namespace

QString thought_process_value(ThoughtProcess p) {
  switch (p) {
    case ThoughtProcess::Analyze:
      return QStringLiteral("analyze");
    case ThoughtProcess::Plan:
      return QStringLiteral("plan");
    case ThoughtProcess::Execute:
      return QStringLiteral("execute");
    case ThoughtProcess::Reflect:
      return QStringLiteral("reflect");
    case ThoughtProcess::Improve:
      return QStringLiteral("improve");
  }
  // Reached for a value outside the enumeration. The switch has no default, so a compiler can warn
  // when a new enumerator is not handled.
  return {};
}

ordered_json ReasoningStep::to_json() const {
  return {{"step_id", step_id},
          {"process_type", u8(thought_process_value(process_type))},
          {"description", u8(description)},
          {"input_data", input_data},
          {"output_data", output_data},
          {"confidence", confidence},
          {"timestamp", timestamp},
          {"tools_used", texts(tools_used)}};
}

ordered_json ExecutionPlan::to_json() const {
  ordered_json step_list = ordered_json::array();
  for (const auto& s : steps) step_list.push_back(s.to_json());
  return {{"goal", u8(goal)},
          {"steps", step_list},
          {"estimated_time", estimated_time},
          {"required_tools", texts(required_tools)},
          {"success_criteria", texts(success_criteria)},
          {"fallback_plans", texts(fallback_plans)}};
}

// An unknown name scores 0.0, the same as an intent without a hit.
double RequestAnalysis::intent_score(const QString& name) const {
  for (const auto& [intent_name, score] : intent) {
    if (intent_name == name) return score;
  }
  return 0.0;
}

ordered_json RequestAnalysis::to_json() const {
  ordered_json intent_map = ordered_json::object();
  for (const auto& [name, score] : intent) intent_map[u8(name)] = score;
  // Kinds of entity that were not found are left out instead of being written as empty arrays, so
  // a reader has to test for the key.
  ordered_json found = ordered_json::object();
  if (!entities.files.isEmpty()) found["files"] = texts(entities.files);
  if (!entities.languages.isEmpty()) found["languages"] = texts(entities.languages);
  if (!entities.numbers.empty()) {
    ordered_json numbers = ordered_json::array();
    for (const auto& [digits, word] : entities.numbers) numbers.push_back({u8(digits), u8(word)});
    // Two plain strings in braces become an array, so each entry reads like ["3", "dosya"].
    found["numbers"] = numbers;
  }
  if (!entities.technical_terms.isEmpty()) found["technical_terms"] = texts(entities.technical_terms);
  return {{"user_request", u8(user_request)}, {"context", context},         {"request_type", u8(request_type)},
          {"intent", intent_map},            {"entities", found},          {"complexity", u8(complexity)},
          {"tools_needed", texts(tools_needed)}, {"confidence", confidence}};
}

// The file manager is kept as a raw pointer and may be null; the file and search handlers test it
// and answer with an error. When given, it has to outlive the engine.
AdvancedReasoningEngine::AdvancedReasoningEngine(workspace::FileManager* file_manager, ReasoningTools tools)
    : file_manager_(file_manager), tools_(std::move(tools)) {}

RequestEntities AdvancedReasoningEngine::extract_entities(const QString& request) {
  RequestEntities e;
  // File names: a drive path first, else a run without blanks, each ending
  // in ".ext"; scanned by hand so that a long run without a dot costs one
  // pass, not a backtracking search per position.
  const qsizetype n = request.size();
  qsizetype i = 0;
  while (i < n) {
    if (i + 2 < n && request.at(i).isLetter() && request.at(i).unicode() < 128 && request.at(i + 1) == QLatin1Char(':') &&
        request.at(i + 2) == QLatin1Char('\\')) {
      // Blanks do not end this run, so "C:\my file.txt" is found as one name. A backslash does end
      // it.
      qsizetype run = i + 3;
      while (run < n && request.at(run) != QLatin1Char('\\') && !forbidden_in_name(request.at(run))) ++run;
      const qsizetype end = file_match_end(request, i + 3, run);
      // Offsets of a match are above zero, so this separates a match from the -1 for none. Without
      // a match control falls through and the same position is tried as a plain run.
      if (end > 0) {
        e.files << request.mid(i, end - i);
        i = end;
        continue;
      }
    }
    if (request.at(i).isSpace() || forbidden_in_name(request.at(i))) {
      ++i;
      continue;
    }
    qsizetype run = i;
    while (run < n && !request.at(run).isSpace() && !forbidden_in_name(request.at(run))) ++run;
    // "main.py, utils.py" gives the run "main.py,"; the match ends before the comma, scanning goes
    // on there, and the lone comma yields nothing before "utils.py" is reached.
    const qsizetype end = file_match_end(request, i, run);
    if (end > 0) {
      e.files << request.mid(i, end - i);
      i = end;
    } else {
      // No later start inside this run can find a dot the first did not;
      // only its last letter may still begin a drive path ("x:\...").
      i = run < n && request.at(run) == QLatin1Char(':') && run - 1 > i ? run - 1 : run;
    }
  }
  // The word boundaries keep "java" from matching inside "javascript". Names are lowered, and
  // repeated mentions are not merged here.
  static const QRegularExpression languages = make_regex(
      R"(\b(python|javascript|java|cpp|c\+\+|html|css|typescript|go|rust|php)\b)", RegexFlag::IgnoreCase);
  for (const auto& m : common::re_find_all(languages, request, u"the request").matches) {
    e.languages << m.captured(1).toLower();
  }
  // Pairs a number with the word after it: "3 dosya" gives ("3", "dosya"), and a number with no
  // word behind it gives an empty second part.
  static const QRegularExpression numbers =
      make_regex(QStringLiteral(R"(\b(\d+)\s*([a-zA-ZğüşıöçĞÜŞİÖÇ]*)\b)"), RegexFlag::IgnoreCase);
  for (const auto& m : common::re_find_all(numbers, request, u"the request").matches) {
    e.numbers.emplace_back(m.captured(1), m.captured(2));
  }
  const QString lowered = request.toLower();
  // Again a substring test, so "classes" counts as "class". A term is listed once however often it
  // occurs.
  for (const char* term : {"function", "class", "variable", "loop", "array", "database", "api", "framework"}) {
    if (lowered.contains(QLatin1String(term))) e.technical_terms << QLatin1String(term);
  }
  return e;
}

RequestAnalysis AdvancedReasoningEngine::_analyze_request(const QString& user_request, const ordered_json& context) {
  RequestAnalysis a;
  a.user_request = user_request;
  // Anything but an object is replaced by an empty one, so the later records hold an object under
  // "context".
  a.context = context.is_object() ? context : ordered_json::object();
  // Language-neutral: "I" becomes "i", never the dotless one.
  const QString lowered = user_request.toLower();

  a.request_type = QStringLiteral("general");
  for (const auto& table : request_types()) {
    if (std::any_of(table.keywords.begin(), table.keywords.end(),
                    [&](const char* k) { return contains_utf8(lowered, k); })) {
      a.request_type = QString::fromLatin1(table.name);
      break;
    }
  }
  double top_intent = 0.0;
  for (const auto& table : intents()) {
    const auto hits = std::count_if(table.keywords.begin(), table.keywords.end(),
                                    [&](const char* k) { return contains_utf8(lowered, k); });
    const double score = std::min(1.0, static_cast<double>(hits) / static_cast<double>(table.keywords.size()));
    // Intents without a hit are stored too, with 0.0, so the JSON lists the whole table in its
    // order.
    a.intent.emplace_back(QString::fromLatin1(table.name), score);
    top_intent = std::max(top_intent, score);
  }
  a.entities = extract_entities(user_request);

  // Length, entities and technical terms add up, and each linking word found below adds 0.5 once.
  // A request of 200 characters with a total() of 2, one technical term and "sonra" gets 0.2 + 1.0
  // + 0.3 + 0.5 = 2.0, which is "medium".
  double complexity = static_cast<double>(user_request.size()) / 1000.0 + 0.5 * a.entities.total() +
                      0.3 * static_cast<double>(a.entities.technical_terms.size());
  for (const char* marker : {"sonra", "önce", "ardından", "ek olarak", "bununla birlikte"}) {
    if (contains_utf8(lowered, marker)) complexity += 0.5;
  }
  // A value on a bound belongs to the higher level: exactly 1.0 is "medium" and exactly 4.0 is
  // "very_high".
  a.complexity = complexity < 1.0   ? QStringLiteral("low")
                 : complexity < 2.5 ? QStringLiteral("medium")
                 : complexity < 4.0 ? QStringLiteral("high")
                                    : QStringLiteral("very_high");

  // Keeps the list free of duplicates and in the order of first need, since several intents ask
  // for the same tool.
  auto need = [&](const char* tool) {
    if (!a.tools_needed.contains(QLatin1String(tool))) a.tools_needed << QLatin1String(tool);
  };
  const bool files = !a.entities.files.isEmpty();
  const bool languages = !a.entities.languages.isEmpty();
  // The five intents tested here have four keywords each, so passing 0.7 takes three of them
  // (0.75); two give 0.5. The list ends up as the plan's `required_tools`, while the tools that
  // are run come from the steps chosen by request type.
  if (a.intent_score("create") > 0.7) {
    if (files) need("file_operations");
    if (languages) {
      need("code_generation");
      need("ai_generation");
    }
  }
  if (a.intent_score("modify") > 0.7) {
    need("file_operations");
    if (languages) need("code_analysis");
  }
  if (a.intent_score("analyze") > 0.7) {
    need("search");
    need("code_analysis");
  }
  if (a.intent_score("execute") > 0.7) need("execution");
  if (a.intent_score("debug") > 0.7) {
    need("code_analysis");
    need("search");
  }

  // Counts kinds of entity, not entities: ten file names weigh as much as one.
  const int kinds = (files ? 1 : 0) + (languages ? 1 : 0) + (a.entities.numbers.empty() ? 0 : 1) +
                    (a.entities.technical_terms.isEmpty() ? 0 : 1);
  // Starts at 0.5. A recognised type, a best intent of 0.25 and one kind of entity give 0.5 + 0.2
  // + 0.05 + 0.1 = 0.85. Entities add at most 0.3, so a fourth kind changes nothing.
  a.confidence = std::min(1.0, 0.5 + (a.request_type != QLatin1String("general") ? 0.2 : 0.0) + 0.2 * top_intent +
                                   std::min(0.3, 0.1 * kinds));

  // Recorded before the plan is made, so the plan's numbering starts after this step.
  append_step(ThoughtProcess::Analyze, QStringLiteral("Analyzing user request"),
              {{"request", u8(user_request)}, {"context", a.context}}, a.to_json(), a.confidence);
  return a;
}

ExecutionPlan AdvancedReasoningEngine::_create_execution_plan(const RequestAnalysis& analysis) {
  // A row of the step tables below. `adds` is merged into the step's input, and stays null where a
  // row gives {}; `output` is the key of its output record.
  struct StepSpec {
    ThoughtProcess phase;
    const char* description;
    ordered_json adds;
    const char* output;
    double confidence;
    const char* tool;  // null: none
  };
  const QString& type = analysis.request_type;
  std::vector<StepSpec> specs;
  if (type == QLatin1String("code_generation")) {
    specs = {{ThoughtProcess::Plan, "Analyze code requirements", {}, "requirements_analyzed", 0.8, nullptr},
             {ThoughtProcess::Execute, "Generate code structure", {{"phase", "structure"}}, "structure_generated", 0.7,
              "ai_generation"},
             {ThoughtProcess::Execute, "Generate implementation", {{"phase", "implementation"}}, "code_generated", 0.8,
              "ai_generation"},
             {ThoughtProcess::Reflect, "Validate generated code", {{"validation_needed", true}},
              "validation_performed", 0.9, "code_analysis"}};
  } else if (type == QLatin1String("file_operation")) {
    // The handler treats "file_op" as a read. The analysis record has no "file_path" at its top
    // level, so the file is the first one named in the request.
    specs = {{ThoughtProcess::Analyze, "Validate file operation", {}, "operation_validated", 0.9, nullptr},
             {ThoughtProcess::Execute, "Execute file operation", {{"operation", "file_op"}}, "operation_executed", 0.8,
              "file_operations"}};
  } else if (type == QLatin1String("analysis")) {
    specs = {{ThoughtProcess::Execute, "Gather analysis data",
              {{"phase", "data_collection"}, {"query", u8(analysis.user_request)}}, "data_collected", 0.8, "search"},
             {ThoughtProcess::Execute, "Perform analysis", {{"phase", "analysis"}}, "analysis_performed", 0.7,
              "code_analysis"}};
  } else if (type == QLatin1String("creative")) {
    specs = {{ThoughtProcess::Analyze, "Understand creative requirements", {}, "requirements_understood", 0.8,
              nullptr},
             {ThoughtProcess::Execute, "Generate creative content", {{"phase", "creation"}}, "content_generated", 0.9,
              "ai_generation"}};
  } else {
    // The types "question", "learning" and "general" end here, with one step that calls no tool.
    specs = {{ThoughtProcess::Execute, "Process general request", {}, "request_processed", 0.7, nullptr}};
  }

  ExecutionPlan plan;
  plan.goal = QStringLiteral("Execute %1 request").arg(type);
  const ordered_json base = analysis.to_json();
  const double stamp = now_seconds();
  // Numbers go on from the count of recorded steps. On a fresh engine the analysis took 0, so a
  // plan of two steps gets 1 and 2. Plan steps are not put into the history and do not advance the
  // count.
  int id = next_step_id();
  for (const auto& spec : specs) {
    ReasoningStep step;
    step.step_id = id++;
    step.process_type = spec.phase;
    step.description = QString::fromLatin1(spec.description);
    // Each step gets the whole analysis as input; this is how tools find "user_request" when no
    // more specific key is set.
    step.input_data = base;
    // A row without additions holds null here, not an empty object. An added key replaces one of
    // the same name from the analysis.
    if (spec.adds.is_object()) {
      for (const auto& [key, value] : spec.adds.items()) step.input_data[key] = value;
    }
    // Filled in at planning time. What the tools returned stands in the "step_results" of
    // _execute_plan().
    step.output_data = {{spec.output, true}};
    step.confidence = spec.confidence;
    step.timestamp = stamp;
    if (spec.tool) step.tools_used << QLatin1String(spec.tool);
    plan.steps.push_back(std::move(step));
  }
  const double factor = analysis.complexity == QLatin1String("medium")      ? 1.5
                        : analysis.complexity == QLatin1String("high")      ? 2.0
                        : analysis.complexity == QLatin1String("very_high") ? 3.0
                                                                            : 1.0;
  // Two units per step, scaled by complexity: four steps at "medium" give 4 * 2.0 * 1.5 = 12.
  plan.estimated_time = static_cast<double>(plan.steps.size()) * 2.0 * factor;
  plan.required_tools = analysis.tools_needed;
  if (type == QLatin1String("code_generation")) {
    plan.success_criteria = QStringList{"Code compiles without syntax errors", "Code follows best practices",
                             "Code meets requirements"};
  } else if (type == QLatin1String("file_operation")) {
    plan.success_criteria = QStringList{"File operation completed successfully", "File content is correct",
                             "No side effects occurred"};
  } else if (type == QLatin1String("analysis")) {
    plan.success_criteria = QStringList{"Analysis covers all requirements", "Results are accurate", "Insights are valuable"};
  } else {
    plan.success_criteria = QStringList{"Request fully addressed", "Response is helpful", "No errors occurred"};
  }
  // Locked only to store the copy that current_plan() hands out. With two requests at once the
  // later store wins, but each goes on with its own returned plan.
  std::lock_guard lock(mutex_);
  current_plan_ = plan;
  return plan;
}

// Runs one tool and wraps its answer in a record with "tool", "success" and "data", and with
// "error" unless no handler was there. Exceptions become such a record as well, so the remaining
// tools of the step still run.
ordered_json AdvancedReasoningEngine::_call_tool(const QString& group, const ordered_json& input,
                                                 const RequestAnalysis& analysis) {
  // Reports success, so a callback that was not supplied does not make the step fail; the message
  // and the echoed input show that nothing was done.
  auto no_handler = [&] {
    return ordered_json{{"tool", u8(group)},
                        {"success", true},
                        {"data", {{"message", "No specialized handler available"}, {"parameters", input}}}};
  };
  try {
    ordered_json data;
    if (group == QLatin1String("code_analysis")) {
      if (!tools_.analyze_code) return no_handler();
      const QString code = step_code(input);
      QString path = text_member(input, "file_path");
      if (path.isEmpty()) path = QStringLiteral("temp.py");
      data = tools_.analyze_code(code, path);
    } else if (group == QLatin1String("ai_generation")) {
      if (!tools_.process_autonomous) return no_handler();
      QString request = text_member(input, "user_request");
      if (request.isEmpty()) request = text_member(input, "prompt");
      // The last resort is the whole input as text. The replace handler puts a substitute for
      // invalid UTF-8, where the default would throw.
      if (request.isEmpty()) request = QString::fromStdString(input.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
      data = tools_.process_autonomous(request);
    } else if (group == QLatin1String("file_operations")) {
      data = _handle_file_operation(input, analysis);
    } else if (group == QLatin1String("search")) {
      data = _handle_search(input);
    } else if (group == QLatin1String("execution")) {
      data = _handle_execution(input);
    } else {
      return no_handler();
    }
    const bool handler = group == QLatin1String("file_operations") || group == QLatin1String("search") ||
                         group == QLatin1String("execution");
    // The three member handlers state their own "success", and a record lacking it counts as
    // failed. The callbacks are judged by the absence of an error instead.
    const bool ok = handler ? data.value("success", false) : !has_error(data);
    ordered_json error = has_error(data) ? data["error"] : ordered_json();
    return {{"tool", u8(group)}, {"success", ok}, {"data", data}, {"error", error}};
  } catch (const std::exception& e) {
    spdlog::error("Tool call failed for {}: {}", group, e.what());
    return {{"tool", u8(group)}, {"success", false}, {"data", ordered_json::object()}, {"error", e.what()}};
  }
}

ordered_json AdvancedReasoningEngine::_handle_file_operation(const ordered_json& input,
                                                             const RequestAnalysis& analysis) {
  if (!file_manager_) return {{"success", false}, {"error", "File manager not available"}};
  QString path = text_member(input, "file_path");
  // A path given in the input wins over the first file named in the request.
  if (path.isEmpty() && !analysis.entities.files.isEmpty()) path = analysis.entities.files.first();
  if (path.isEmpty()) return {{"success", false}, {"error", "No file path provided"}};
  QString operation = text_member(input, "operation");
  if (operation.isEmpty()) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    operation = name.contains(QLatin1Char('.')) ? QStringLiteral("read") : QStringLiteral("list");
  }
  operation = operation.toLower();
  if (operation == QLatin1String("read") || operation == QLatin1String("file_op") ||
      operation == QLatin1String("inspect")) {
    const QString unable = QStringLiteral("Unable to read file: %1").arg(path);
    // Only a regular file inside the project is opened: a FIFO or a device
    // would block the turn, a folder has no text.
    const auto resolved = file_manager_->resolve_workspace_path(path);
    // With the error code a path that cannot be queried gives false instead of throwing.
    std::error_code ec;
    if (!resolved || !std::filesystem::is_regular_file(std::filesystem::path(resolved->toStdString()), ec)) {
      return {{"success", false}, {"error", u8(unable)}};
    }
    const auto text = file_manager_->read_file(*resolved);
    if (!text) return {{"success", false}, {"error", u8(unable)}};
    // "content_length" measures the whole text, so a reader can tell that the preview may be only
    // its beginning.
    return {{"success", true},
            {"file_path", u8(path)},
            {"content_preview", u8(common::masked_left(*text, 1000))},
            {"content_length", text->size()}};
  }
  // No plan writes or deletes; both go through the file manager's own
  // roads, which keep the path inside the project and refuse a link out.
  if (operation == QLatin1String("write") || operation == QLatin1String("delete")) {
    const bool write = operation == QLatin1String("write");
    // The answer carries the outcome under "written" or "deleted" as well as "success". On failure
    // the error names the path as it was given, not the file manager's own reason.
    const common::Result<void> done =
        write ? file_manager_->write_file(path, text_member(input, "content")) : file_manager_->delete_file(path);
    const QString unable = write ? QStringLiteral("Unable to write file: %1") : QStringLiteral("Unable to delete file: %1");
    return {{"success", done.has_value()},
            {"file_path", u8(path)},
            {write ? "written" : "deleted", done.has_value()},
            {"error", done ? ordered_json() : ordered_json(u8(unable.arg(path)))}};
  }
  return {{"success", false}, {"error", u8(QStringLiteral("Unsupported file operation: %1").arg(operation))}};
}

// Looks for the query in file paths, ignoring case; contents are not read. Without an open root
// the search succeeds with no matches.
ordered_json AdvancedReasoningEngine::_handle_search(const ordered_json& input) {
  if (!file_manager_) return {{"success", false}, {"error", "File manager not available"}};
  QString query = text_member(input, "query");
  if (query.isEmpty()) query = text_member(input, "user_request");
  const QString needle = query.toLower();
  ordered_json matches = ordered_json::array();
  if (file_manager_->root_path()) {
    for (const auto& file : file_manager_->list_files(std::nullopt, true)) {
      // Ends the scan at 20 hits, so "match_count" is the number returned and not how many files
      // would match. An empty query takes the first 20 files.
      if (matches.size() >= 20) break;
      if (needle.isEmpty() || file.toLower().contains(needle)) matches.push_back(u8(file));
    }
  }
  const auto count = matches.size();
  return {{"success", true}, {"query", u8(query)}, {"matches", matches}, {"match_count", count}};
}

ordered_json AdvancedReasoningEngine::_handle_execution(const ordered_json& input) {
  // No plan runs it. It predicts errors in the text; nothing is executed.
  if (!tools_.auto_fix_errors) return {{"success", false}, {"error", "Execution handler not available"}};
  QString language = text_member(input, "language");
  if (language.isEmpty()) language = QStringLiteral("python");
  ordered_json record = tools_.auto_fix_errors(step_code(input), language);
  // Both are taken before the record is moved into the answer below; afterwards it could no longer
  // be read.
  const bool failed = has_error(record);
  ordered_json error = failed ? record["error"] : ordered_json();
  return {{"result", std::move(record)}, {"language", u8(language)}, {"success", !failed}, {"error", std::move(error)}};
}

// Runs the steps in order and goes on after a failure, so the results hold one outcome per step.
// Steps do not see each other's results: each works on the input prepared by the plan.
ordered_json AdvancedReasoningEngine::_execute_plan(const ExecutionPlan& plan, const RequestAnalysis& analysis) {
  ordered_json results = ordered_json::array();
  ordered_json fallbacks = ordered_json::array();
  bool all_ok = true;
  for (const auto& step : plan.steps) {
    spdlog::info(" Executing step {}: {}", step.step_id, step.description);
    ordered_json outcome;
    try {
      QElapsedTimer timer;
      timer.start();
      ordered_json tool_results = ordered_json::object();
      ordered_json errors = ordered_json::array();
      bool ok = true;
      // A failed tool does not keep the later ones from running; it only turns `ok` false for
      // good. A step without tools stays successful.
      for (const auto& tool : step.tools_used) {
        ordered_json r = _call_tool(tool, step.input_data, analysis);
        ok = ok && r.value("success", false);
        // Takes text errors only, which lets the joining code below read the entries as strings.
        // An error of another shape remains visible in "tool_results".
        if (r.contains("error") && r["error"].is_string() && !r["error"].get<std::string>().empty()) {
          errors.push_back(r["error"]);
        }
        tool_results[u8(tool)] = std::move(r);
      }
      // A failed step is capped at 0.4: one planned at 0.9 drops to 0.4, while one already lower
      // keeps its value.
      const double confidence = ok ? step.confidence : std::min(step.confidence, 0.4);
      outcome = {{"step_id", step.step_id},
                 {"success", ok},
                 {"tool_results", tool_results},
                 {"confidence", confidence},
                 {"execution_time", static_cast<double>(timer.nsecsElapsed()) / 1e9},
                 {"errors", errors}};
    } catch (const std::exception& e) {
      // This outcome has a single "error" and no "errors" list, the reverse of the normal one; the
      // code that builds the reason looks at both.
      outcome = {{"step_id", step.step_id}, {"success", false}, {"error", e.what()}, {"confidence", 0.0}};
    }
    const double confidence = outcome.value("confidence", 0.0);
    // Low confidence is only logged. Success and the fallback list depend on "success" alone.
    if (confidence < kConfidenceThreshold) {
      spdlog::warn(" Low confidence in step {}: {:.2f}", step.step_id, confidence);
    }
    if (!outcome.value("success", false)) {
      all_ok = false;
      QString reason = text_member(outcome, "error");
      if (reason.isEmpty() && outcome.contains("errors")) {
        QStringList parts;
        for (const auto& e : outcome["errors"]) parts << QString::fromStdString(e.get<std::string>());
        reason = parts.join(QStringLiteral("; "));
      }
      if (reason.isEmpty()) reason = QStringLiteral("Unknown failure");
      // A step without tools has nothing to retry, so its advice is to plan again.
      fallbacks.push_back({{"step_id", step.step_id},
                           {"description", u8(step.description)},
                           {"recommended_action", step.tools_used.isEmpty() ? "replan" : "retry_with_user_context"},
                           {"reason", u8(reason)}});
    }
    // Moved last, because the fallback entry above still reads the outcome.
    results.push_back(std::move(outcome));
  }
  return {{"plan_executed", true},
          {"step_results", results},
          {"overall_success", all_ok},
          {"fallback_actions", fallbacks}};
}

// Leaves three steps in the history per request: Analyze, Reflect and Improve. The calls depend on
// each other in this order, as each takes what the one before returned. The lock is not held
// across them, so steps of requests running at the same time may interleave in the history.
ordered_json AdvancedReasoningEngine::process_request(const QString& user_request, const ordered_json& context) {
  spdlog::info("🧠 Processing request: {}", common::masked_left(user_request, 200));
  const RequestAnalysis analysis = _analyze_request(user_request, context);
  const ExecutionPlan plan = _create_execution_plan(analysis);
  const ordered_json execution = _execute_plan(plan, analysis);

  const auto& outcomes = execution["step_results"];
  int succeeded = 0;
  ordered_json issues = ordered_json::array();
  for (const auto& o : outcomes) {
    if (o.value("success", false)) {
      ++succeeded;
      continue;
    }
    // Both error keys are written whichever kind of outcome it was, with an empty list or null for
    // the one it lacks.
    issues.push_back({{"step_id", o["step_id"]},
                      {"errors", o.contains("errors") ? o["errors"] : ordered_json::array()},
                      {"error", o.contains("error") ? o["error"] : ordered_json()}});
  }
  // The plans made here have one to four steps, so a single failure gives at most 3/4 = 0.75. That
  // is below the 0.8 tested further down, and any failure thus leads to both improvements.
  const double rate = outcomes.empty() ? 0.0 : static_cast<double>(succeeded) / static_cast<double>(outcomes.size());
  const ordered_json reflection = {
      {"success_rate", rate},
      {"issues_identified", issues},
      {"improvements_needed",
       {issues.empty() ? "Continue with current strategy" : "Strengthen tool parameter preparation",
        rate < 1.0 ? "Increase context quality before execution" : "Maintain validation pipeline"}},
      {"lessons_learned", execution["fallback_actions"]}};
  append_step(ThoughtProcess::Reflect, QStringLiteral("Reflect on execution results"), execution, reflection, rate);

  ordered_json improvements = ordered_json::array();
  ordered_json next_steps = ordered_json::array();
  if (rate < 0.8) {
    improvements.push_back("Increase validation checks");
    next_steps.push_back("Re-run failed steps with richer context");
  }
  if (!issues.empty()) {
    improvements.push_back("Address failed tool calls before continuing");
    next_steps.push_back("Inspect fallback actions and request user clarification when needed");
  }
  const ordered_json improvement = {
      {"improvements_applied", improvements}, {"final_confidence", rate}, {"next_steps", next_steps}};
  append_step(ThoughtProcess::Improve, QStringLiteral("Improve result based on reflection"), reflection, improvement,
              rate);

  ordered_json recent = ordered_json::array();
  {
    std::lock_guard lock(mutex_);
    // The newest ten steps: with 12 held, the loop starts at index 2. Steps of earlier requests
    // are among them once the history is long enough.
    const size_t from = history_.size() > 10 ? history_.size() - 10 : 0;
    for (size_t i = from; i < history_.size(); ++i) recent.push_back(history_[i].to_json());
  }
  return {{"analysis", analysis.to_json()}, {"plan", plan.to_json()},          {"execution", execution},
          {"reflection", reflection},       {"final_result", improvement},     {"reasoning_steps", recent}};
}

ordered_json AdvancedReasoningEngine::get_reasoning_summary() const {
  std::lock_guard lock(mutex_);
  // Also keeps the divisions by `n` below from dividing by zero.
  if (history_.empty()) return {{"status", "No reasoning history"}};
  // The figures cover the newest 20 steps at most, while "total_steps" counts since the engine was
  // made, including steps already dropped.
  const size_t from = history_.size() > 20 ? history_.size() - 20 : 0;
  ordered_json recent = ordered_json::array();
  ordered_json counts = ordered_json::object();
  double confident = 0;
  double sum = 0;
  for (size_t i = from; i < history_.size(); ++i) {
    const auto& s = history_[i];
    recent.push_back(s.to_json());
    const std::string phase = u8(thought_process_value(s.process_type));
    counts[phase] = counts.value(phase, 0) + 1;
    // "success_rate" in this summary is the share of steps with a confidence above 0.7; exactly
    // 0.7 does not count. It is not the rate of successful tool calls that process_request()
    // computes.
    if (s.confidence > 0.7) ++confident;
    sum += s.confidence;
  }
  const double n = static_cast<double>(history_.size() - from);
  return {{"total_steps", total_steps_},
          {"recent_steps", recent},
          {"success_rate", confident / n},
          {"most_used_processes", counts},
          {"average_confidence", sum / n}};
}

void AdvancedReasoningEngine::append_step(ThoughtProcess phase, const QString& description, ordered_json input,
                                          ordered_json output, double confidence) {
  // Takes the lock itself, so callers call it without holding `mutex_`.
  std::lock_guard lock(mutex_);
  ReasoningStep step;
  // The count before the increment, so numbering starts at 0. It goes on rising when old steps are
  // dropped, and a step's number is therefore not its index in the history.
  step.step_id = static_cast<int>(total_steps_);
  step.process_type = phase;
  step.description = description;
  step.input_data = std::move(input);
  step.output_data = std::move(output);
  step.confidence = confidence;
  step.timestamp = now_seconds();
  history_.push_back(std::move(step));
  ++total_steps_;
  while (history_.size() > kMaxHistory) history_.pop_front();
}

// The number the next recorded step would get. It reserves nothing: another thread may record a
// step right after the lock is released.
int AdvancedReasoningEngine::next_step_id() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(total_steps_);
}

std::vector<ReasoningStep> AdvancedReasoningEngine::reasoning_history() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while other threads add steps.
  return {history_.begin(), history_.end()};
}

long long AdvancedReasoningEngine::total_steps() const {
  std::lock_guard lock(mutex_);
  return total_steps_;
}

// Empty until the first plan has been made; afterwards a copy of the newest one, which stays after
// its execution has ended.
std::optional<ExecutionPlan> AdvancedReasoningEngine::current_plan() const {
  std::lock_guard lock(mutex_);
  return current_plan_;
}

}  // namespace zelo::assist::reasoning
