/*
 * These tests run AdvancedReasoningEngine on Turkish and English requests, with recorded tool
 * calls and a temporary project folder. A request is first analysed into type, entities,
 * complexity and tools; a plan of steps is then built and executed, and the outcome is summed up
 * in a reflection and a list of next steps. Most tests read the JSON that process_request returns,
 * while others call single stages directly. The file and execution handlers at the end are called
 * by hand. File access goes through a FileManager bound to the project, so the tests can check
 * that nothing outside it is read or changed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "core/assist/reasoning/advanced_reasoning_engine.h"
#include "core/workspace/file_manager.h"
#include "support/temp_dir.h"

using namespace zelo::assist;
using namespace zelo::assist::reasoning;
using nlohmann::ordered_json;

namespace {

// The chat engine's two operations, recorded and answered at once.
struct FakeTools {
  QStringList analysed;
  QStringList generated;
  // The returned functions capture this, so the FakeTools object must outlive the engine that
  // receives them.
  ReasoningTools tools() {
    ReasoningTools t;
    t.analyze_code = [this](const QString& code, const QString& path) {
      analysed << path + ":" + code;
      // An analysis with no issues and no metrics, so the step that asked for it has nothing to
      // complain about.
      return ordered_json{{"issues", ordered_json::array()}, {"metrics", ordered_json::object()}};
    };
    t.process_autonomous = [this](const QString& request) {
      generated << request;
      return ordered_json{{"response", "ok"}};
    };
    return t;
  }
};

class ReasoningTest : public ::testing::Test {
 protected:
  // The order of these members matters: files needs the project's path, and engine takes the
  // address of files and functions bound to fake. Being destroyed in reverse order, the engine
  // goes before the things it points to.
  zelo::test::TempDir project;
  zelo::workspace::FileManager files{project.path()};
  FakeTools fake;
  AdvancedReasoningEngine engine{&files, fake.tools()};
};

// Gathers the errors of the executed steps in order. A step without an "errors" entry counts as
// having none, so a list of one means that just one error was reported in the whole run.
QStringList step_errors(const ordered_json& result) {
  QStringList out;
  for (const auto& outcome : result["execution"]["step_results"]) {
    for (const auto& e : outcome.value("errors", ordered_json::array())) out << QString::fromStdString(e.get<std::string>());
  }
  return out;
}

}  // namespace

TEST_F(ReasoningTest, RequestTypesFollowTheTableOrder) {
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {
      {"bir dosya oluştur", "code_generation"},  // the generation table wins over "dosya"
      {"dosyayı kaydet", "file_operation"},
      {"config.json dosyasını incele", "file_operation"},
      {"kodu incele", "analysis"},
      {"bir şiir", "creative"},
      {"nasıl yapılır", "question"},  // the question table comes before learning
      {"bana öğret", "learning"},
      {"merhaba", "general"},
      // Language-neutral lowering: a capital I is an i, so ASCII capitals match.
      {"KODU ANALIZ ET", "analysis"},
      // ...and a dotted capital İ lowers to i with a combining dot, which no
      // keyword holds.
      {"İNCELE", "general"},
  };
  // Only the type is checked here; the analysis runs no tools.
  for (const auto& c : cases) {
    EXPECT_EQ(engine._analyze_request(c.request, {}).request_type, c.type) << c.request;
  }
}

TEST_F(ReasoningTest, CodeGenerationPlan) {
  const auto result = engine.process_request("bir dosya oluştur", {});
  const auto& analysis = result["analysis"];
  // Exact comparison works because 0.25 and 0.0 have exact binary forms. The confidence below may
  // carry rounding and is compared with tolerance.
  EXPECT_EQ(analysis["intent"]["create"], 0.25);
  for (const auto& [name, score] : analysis["intent"].items()) {
    if (name != "create") {
      EXPECT_EQ(score, 0.0) << name;
    }
  }
  EXPECT_TRUE(analysis["entities"].empty());
  EXPECT_EQ(analysis["complexity"], "low");
  EXPECT_TRUE(analysis["tools_needed"].empty());
  EXPECT_DOUBLE_EQ(analysis["confidence"].get<double>(), 0.75);
  EXPECT_EQ(result["plan"]["steps"].size(), 4u);
  EXPECT_DOUBLE_EQ(result["plan"]["estimated_time"].get<double>(), 8.0);
  // Both generation steps ask with the request; validation analyses it as Python.
  EXPECT_EQ(fake.generated, (QStringList{"bir dosya oluştur", "bir dosya oluştur"}));
  EXPECT_EQ(fake.analysed, QStringList{"temp.py:bir dosya oluştur"});
  EXPECT_EQ(result["reflection"]["success_rate"], 1.0);
  EXPECT_TRUE(result["final_result"]["next_steps"].empty());
}

TEST_F(ReasoningTest, AFileStepWithoutAFileFails) {
  const auto result = engine.process_request("dosyayı kaydet", {});
  EXPECT_EQ(step_errors(result), QStringList{"No file path provided"});
  // Index 1 is the second step, the one that uses the file tool. It fails because the request
  // mentions a file without naming one.
  EXPECT_DOUBLE_EQ(result["execution"]["step_results"][1]["confidence"].get<double>(), 0.4);
  EXPECT_EQ(result["reflection"]["success_rate"], 0.5);
  // Two plain strings in braces make a JSON array here, not a key and a value, so this compares a
  // list including its order.
  EXPECT_EQ(result["reflection"]["improvements_needed"],
            (ordered_json{"Strengthen tool parameter preparation", "Increase context quality before execution"}));
  EXPECT_EQ(result["final_result"]["next_steps"],
            (ordered_json{"Re-run failed steps with richer context",
                          "Inspect fallback actions and request user clarification when needed"}));
  const auto& fallback = result["execution"]["fallback_actions"][0];
  EXPECT_EQ(fallback["recommended_action"], "retry_with_user_context");
  // The reason repeats the step's own error, so whoever reads the fallback need not search the
  // step results for it.
  EXPECT_EQ(fallback["reason"], "No file path provided");
}

TEST_F(ReasoningTest, AFileNamedInTheRequestIsReadFromTheProject) {
  // Longer than the preview on purpose: the length reports all 1500 bytes, while the preview stops
  // at 1000.
  project.write("config.json", QByteArray(1500, 'x'));
  const auto result = engine.process_request("config.json dosyasını incele", {});
  const auto& data = result["execution"]["step_results"][1]["tool_results"]["file_operations"]["data"];
  EXPECT_EQ(data["success"], true);
  EXPECT_EQ(data["content_length"], 1500);
  EXPECT_EQ(data["content_preview"].get<std::string>().size(), 1000u);
}

TEST_F(ReasoningTest, UnreadableFilesFailInBoundedTime) {
  project.write("big.bin", "");
  // 2LL << 30 is 2147483648 bytes, or 2 GiB; the LL keeps the shift from overflowing an int.
  // Growing an empty file this way usually takes no disk space, but reading it whole would be slow
  // and costly.
  ASSERT_EQ(::truncate(project.file("big.bin").toLocal8Bit().constData(), 2LL << 30), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // reader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(project.file("pipe.txt").toLocal8Bit().constData(), 0600), 0);
  // The dot makes the folder look like a file name, so the request gets as far as the read.
  ASSERT_TRUE(QDir().mkpath(project.file("folder.d")));
  // In order: an absolute path, a path above the project, the pipe, the oversized file and the
  // folder. All must give the same error, naming the path as the request wrote it.
  for (const char* name : {"/etc/passwd.bak", "../x.txt", "pipe.txt", "big.bin", "folder.d"}) {
    const auto result = engine.process_request(QStringLiteral("%1 dosyasını oku").arg(name), {});
    EXPECT_EQ(step_errors(result), QStringList{QStringLiteral("Unable to read file: %1").arg(name)}) << name;
  }
  // A path without an extension is no file name at all.
  EXPECT_EQ(step_errors(engine.process_request("/etc/passwd dosyasını oku", {})),
            QStringList{"No file path provided"});
}

TEST_F(ReasoningTest, ComplexityAndConfidence) {
  const auto edit = engine._analyze_request("main.py dosyasını python ile düzenle", {});
  EXPECT_EQ(edit.complexity, "medium");
  EXPECT_DOUBLE_EQ(edit.confidence, 0.95);
  // A single run of 4000 letters holds no keyword, so its length alone brings the complexity to
  // "very_high".
  const auto long_request = engine._analyze_request(QString(4000, 'a'), {});
  EXPECT_EQ(long_request.complexity, "very_high");
  EXPECT_DOUBLE_EQ(engine._create_execution_plan(long_request).estimated_time, 6.0);
  const auto plain = engine.process_request("merhaba", {});
  EXPECT_EQ(plain["reflection"]["success_rate"], 1.0);
  EXPECT_TRUE(plain["final_result"]["next_steps"].empty());
}

TEST_F(ReasoningTest, ToolsNeededFromHighIntents) {
  // Three of four analyse keywords (0.75) add search and code analysis.
  const auto analyse = engine._analyze_request("incele, analiz et ve araştır", {});
  EXPECT_EQ(analyse.tools_needed, (QStringList{"search", "code_analysis"}));
  // Two of four (0.5) add nothing.
  EXPECT_TRUE(engine._analyze_request("incele ve araştır", {}).tools_needed.isEmpty());
}

TEST_F(ReasoningTest, Entities) {
  // The text mixes near misses: "3.5" has the shape of a name with an extension and is taken as a
  // file, while the x before "C:" must not become part of the drive path.
  const auto e = AdvancedReasoningEngine::extract_entities(
      "src/main.cpp ve 3.5 sürüm, 12 dosya Python c++ function api xC:\\proj.py");
  // The drive path starts at the letter before the colon.
  EXPECT_EQ(e.files, (QStringList{"src/main.cpp", "3.5", "C:\\proj.py"}));
  // "c++" before a blank has no word boundary after it; ".cpp" has.
  EXPECT_EQ(e.languages, (QStringList{"cpp", "python"}));
  // The three are 3, 5 and 12. The dot splits "3.5", so it is the 5 that is paired with the word
  // after it; the first entry is only counted.
  ASSERT_EQ(e.numbers.size(), 3u);
  EXPECT_EQ(e.numbers[1], std::make_pair(QString("5"), QString("sürüm")));
  EXPECT_EQ(e.numbers[2], std::make_pair(QString("12"), QString("dosya")));
  EXPECT_EQ(e.technical_terms, (QStringList{"function", "api"}));
  // A megabyte without a blank or a dot is one pass.
  EXPECT_TRUE(AdvancedReasoningEngine::extract_entities(QString(1 << 20, 'a')).files.isEmpty());
  // The same long text with an extension gives one file, which shows that long input is scanned
  // and not skipped.
  EXPECT_EQ(AdvancedReasoningEngine::extract_entities(QString(1 << 20, 'a') + ".txt").files.size(), 1);
}

TEST_F(ReasoningTest, HistoryKeepsTheNewestStepsAndCountsThemAll) {
  ordered_json last;
  // A "merhaba" request takes three steps, so twelve make 36. Ids start at 0, which makes the last
  // one 35, and the result carries only the newest ten.
  for (int i = 0; i < 12; ++i) last = engine.process_request("merhaba", {});
  EXPECT_EQ(engine.total_steps(), 36);
  EXPECT_EQ(last["reasoning_steps"].size(), 10u);
  EXPECT_EQ(last["reasoning_steps"].back()["step_id"], 35);
  for (int i = 0; i < 30; ++i) engine.process_request("merhaba", {});
  EXPECT_EQ(engine.reasoning_history().size(), AdvancedReasoningEngine::kMaxHistory);
  // 42 requests of three steps make 126. The total keeps counting after the stored history has
  // reached its limit and older steps have been dropped.
  EXPECT_EQ(engine.get_reasoning_summary()["total_steps"], 126);
}

TEST(Reasoning, WithoutAFileManagerTheFileToolsFail) {
  // Neither a file manager nor any tool function is given. The file tool reports this as an error,
  // whereas tools that merely lack a handler pass.
  AdvancedReasoningEngine engine(nullptr, {});
  const auto result = engine.process_request("config.json dosyasını incele", {});
  EXPECT_EQ(step_errors(result), QStringList{"File manager not available"});
  // Without the engine's operations the tools have no handler and succeed.
  EXPECT_EQ(engine.process_request("bir dosya oluştur", {})["reflection"]["success_rate"], 1.0);
}

// The file tool's write and delete, which no plan asks for: the file
// manager's own roads, inside the project only, never through a link out.
TEST_F(ReasoningTest, WriteAndDeleteGoThroughTheProjectsFileManager) {
  // A second folder plays the world outside the project. One link leads to the folder itself and
  // one to a file in it, so both creating and deleting through a link are tried.
  zelo::test::TempDir outside;
  outside.write("keep.txt", "outside");
  project.link(outside.path(), "out");
  project.link(outside.file("keep.txt"), "ext.txt");
  ASSERT_TRUE(QDir().mkpath(project.file("folder.d")));
  // This analysis already holds notes.txt as a file. The row that gives no file_path has to take
  // it from here; the others use an empty analysis.
  const RequestAnalysis named = engine._analyze_request("notes.txt yaz", {});
  struct Case {
    const char* why;
    ordered_json input;
    const RequestAnalysis* analysis;
    ordered_json expected;
  };
  const RequestAnalysis none;
  // The rows build on each other and must stay in this order: the first creates sub/a.txt, the
  // third deletes it, and the fourth expects it to be gone. "Write" with a capital shows that the
  // case of the operation does not matter.
  const Case cases[] = {
      {"write", {{"operation", "write"}, {"file_path", "sub/a.txt"}, {"content", "merhaba"}}, &none,
       {{"success", true}, {"file_path", "sub/a.txt"}, {"written", true}, {"error", nullptr}}},
      {"no content: an empty file", {{"operation", "Write"}}, &named,
       {{"success", true}, {"file_path", "notes.txt"}, {"written", true}, {"error", nullptr}}},
      {"delete", {{"operation", "delete"}, {"file_path", "sub/a.txt"}}, &none,
       {{"success", true}, {"file_path", "sub/a.txt"}, {"deleted", true}, {"error", nullptr}}},
      {"delete a missing file", {{"operation", "delete"}, {"file_path", "sub/a.txt"}}, &none,
       {{"success", false}, {"file_path", "sub/a.txt"}, {"deleted", false}, {"error", "Unable to delete file: sub/a.txt"}}},
      {"write above the project", {{"operation", "write"}, {"file_path", "../escape.txt"}, {"content", "x"}}, &none,
       {{"success", false}, {"file_path", "../escape.txt"}, {"written", false}, {"error", "Unable to write file: ../escape.txt"}}},
      {"write through a link out", {{"operation", "write"}, {"file_path", "out/new.txt"}, {"content", "x"}}, &none,
       {{"success", false}, {"file_path", "out/new.txt"}, {"written", false}, {"error", "Unable to write file: out/new.txt"}}},
      {"delete through a link out", {{"operation", "delete"}, {"file_path", "ext.txt"}}, &none,
       {{"success", false}, {"file_path", "ext.txt"}, {"deleted", false}, {"error", "Unable to delete file: ext.txt"}}},
      {"delete a folder", {{"operation", "delete"}, {"file_path", "folder.d"}}, &none,
       {{"success", false}, {"file_path", "folder.d"}, {"deleted", false}, {"error", "Unable to delete file: folder.d"}}},
      {"list", {{"operation", "list"}, {"file_path", "sub"}}, &none,
       {{"success", false}, {"error", "Unsupported file operation: list"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine._handle_file_operation(c.input, *c.analysis), c.expected) << c.why;
    // The content has to be read back right after this row, because a later row deletes the file.
    if (std::string(c.why) == "write") {
      EXPECT_EQ(project.read("sub/a.txt"), QByteArray("merhaba"));
    }
  }
  EXPECT_EQ(project.read("notes.txt"), QByteArray());
  EXPECT_FALSE(project.exists("sub/a.txt"));
  // "../escape.txt" would have landed in the project's parent folder, so that is where the test
  // looks for it.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(project.path()).dir().filePath("escape.txt")));
  EXPECT_FALSE(outside.exists("new.txt"));
  // The target of ext.txt is still there with its content: the refused delete did not follow the
  // link.
  EXPECT_EQ(outside.read("keep.txt"), QByteArray("outside"));
  EXPECT_TRUE(QFileInfo(project.file("folder.d")).isDir());

  // With no project open nothing is written.
  zelo::workspace::FileManager no_project;
  // Its file manager was given no project, so even a plain relative path like "a.txt" has nowhere
  // to go.
  AdvancedReasoningEngine closed{&no_project, fake.tools()};
  EXPECT_EQ(closed._handle_file_operation({{"operation", "write"}, {"file_path", "a.txt"}}, none)["error"],
            "Unable to write file: a.txt");
}

// The execution tool, which no plan asks for, runs no code: it hands the
// text to the engine's error-prediction pass and reports that pass's
// record; an engine without the pass makes it fail.
TEST(Reasoning, TheExecutionToolReportsTheEnginesErrorPass) {
  QStringList passed;
  // Captured by reference in the tool below, so a row can set the reply just before its call,
  // although the engine received its tools earlier.
  ordered_json answer;
  ReasoningTools tools;
  tools.auto_fix_errors = [&](const QString& code, const QString& language) {
    passed << language + ":" + code;
    return answer;
  };
  AdvancedReasoningEngine engine(nullptr, tools);
  struct Case {
    const char* why;
    ordered_json input;
    ordered_json answer;
    QString passed;
    ordered_json expected;
  };
  // The pass reports "success" false but has no "error" entry. The tool still counts as
  // successful, since it fails only when the pass returns an error, as in the last row.
  const ordered_json fixed = {{"errors", ordered_json::array()}, {"fixes", ordered_json::array()}, {"success", false}};
  // The rows show which input wins: "code" over "content", then "content", then the user's
  // request. The language is Python unless the input names one.
  const Case cases[] = {
      {"the code in Python by default", {{"code", "import os; os.remove('x')"}, {"content", "other"}}, fixed,
       "python:import os; os.remove('x')",
       {{"result", fixed}, {"language", "python"}, {"success", true}, {"error", nullptr}}},
      {"the content in the language asked for", {{"content", "let x = ;"}, {"language", "javascript"}}, fixed,
       "javascript:let x = ;", {{"result", fixed}, {"language", "javascript"}, {"success", true}, {"error", nullptr}}},
      {"the request text when there is nothing else", {{"user_request", "bunu çalıştır"}}, fixed, "python:bunu çalıştır",
       {{"result", fixed}, {"language", "python"}, {"success", true}, {"error", nullptr}}},
      {"a failed pass is the tool's failure", {{"code", "x"}}, {{"error", "Error predictor not available"}}, "python:x",
       {{"result", {{"error", "Error predictor not available"}}},
        {"language", "python"},
        {"success", false},
        {"error", "Error predictor not available"}}},
  };
  for (const auto& c : cases) {
    passed.clear();
    answer = c.answer;
    EXPECT_EQ(engine._handle_execution(c.input), c.expected) << c.why;
    // Exactly one call must have reached the pass, with the language in front of the text as the
    // lambda above joins them.
    EXPECT_EQ(passed, QStringList{c.passed}) << c.why;
  }

  // With no pass to call, the answer holds just the failure and its reason, without the "result"
  // and "language" entries of the rows above.
  AdvancedReasoningEngine without(nullptr, {});
  EXPECT_EQ(without._handle_execution({{"code", "print(1)"}}),
            (ordered_json{{"success", false}, {"error", "Execution handler not available"}}));
}
