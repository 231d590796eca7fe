// What a todo task's sentence names: files, folders, optional work and the
// kind of work, as tables of the sentences models write.
#include <gtest/gtest.h>

#include "core/common/regex_factory.h"
#include "core/completion/task_text_analysis.h"
#include "support/qt_text.h"

namespace zelo::completion {
namespace {

using S = TaskSurface;

// A task and the names (files or folders) read from it.
struct ListCase {
  // UTF-8 bytes, since the sentences hold Turkish letters; the loops convert them with fromUtf8
  // before calling the code under test.
  const char* task;
  // Expected names in the order they should be returned; an empty list means the sentence names
  // nothing.
  QStringList names;
  const char* why;
};

// Each row checks two functions at once: the list of names, and the single-name form, which must
// give the first of them or an empty string when there are none.
TEST(TaskFileNames, NamesInOrderWithFoldersFromTurkishPhrases) {
  const ListCase cases[] = {
      {"css klasöründe style.css oluştur", {"css/style.css"}, "the folder phrase gives the folder"},
      {"ve klasöründe style.css oluştur", {"style.css"}, "a filler word is no folder"},
      {"js klasorunde app.js yaz", {"js/app.js"}, "o and u without dots"},
      {"assets dizininde logo.svg ekle", {"assets/logo.svg"}, "dizininde"},
      {"components içinde Header.vue oluştur", {"components/Header.vue"}, "içinde; the name keeps its case"},
      {"CSS KLASÖRÜNDE style.css", {"CSS/style.css"}, "capitals: the folder keeps the text's case"},
      {"LIB İÇİNDE util.js", {"LIB/util.js"}, "capital İ in the phrase"},
      {"css klasöründe a/b.css", {"a/b.css"}, "a name with a folder keeps it"},
      {"src/App.tsx ve src\\utils.ts güncelle", {"src/App.tsx", "src/utils.ts"}, "backslashes become slashes"},
      {"Index.html ve index.html", {"Index.html"}, "repeats by lower-cased name, first spelling kept"},
      {"data.json oku", {"data.json"}, "json is not cut to js"},
      {"app.min.js düzenle", {"app.min.js"}, "the longest run"},
      {"style.css.", {"style.css"}, "a trailing dot ends at a word boundary"},
      {"README güncelle", {}, "no extension"},
      {"archive.tar.gz aç", {}, "no listed extension ends the run"},
      {"about.html, contact.html ve style.css", {"about.html", "contact.html", "style.css"}, "order of appearance"},
      {"e-posta: a@b.com", {}, "com is no listed extension"},
      {"Dockerfile yerine app.Dockerfile", {"app.Dockerfile"}, "extensions ignore case"},
      {"x.py3 ve y.js", {"y.js"}, "py followed by a digit is no word boundary"},
      {"Şablon.html ve Ğüzel.css", {"Şablon.html", "Ğüzel.css"}, "Turkish capitals are name characters"},
  };
  for (const ListCase& c : cases) {
    const QString task = QString::fromUtf8(c.task);
    // The lists are compared in order and with their letter case, so a row fails on a changed
    // spelling as well as on a missing name.
    EXPECT_EQ(test::texts(_extract_task_filenames(task)), test::texts(c.names)) << c.why << ": " << c.task;
    EXPECT_EQ(_extract_task_filename(task), c.names.isEmpty() ? QString() : c.names.first()) << c.task;
  }
}

struct ProfileCase {
  const char* task;
  TaskInferenceProfile profile;
  const char* why;
};

// The arguments follow the field order of TaskInferenceProfile and are passed on by position. Six
// neighbouring bools mean that a swapped pair still compiles, so check the order here when the
// struct changes.
TaskInferenceProfile make(bool files, bool analysis, bool optional, bool create, bool write, bool sitewide,
                          TaskSurfaces surfaces) {
  return {files, analysis, optional, create, write, sitewide, std::move(surfaces)};
}

TEST(TaskProfile, SubstringWordListsDecideTheKindOfWork) {
  // Words are mostly matched as plain substrings, which several rows pin down on purpose: "Build"
  // gives markup because it contains "ui". The script word "js" is the exception and must stand
  // alone, so "jsonu" does not count.
  const ProfileCase cases[] = {
      {"Build the navigation", make(false, false, false, false, false, false, {S::markup}),
       "\"build\" holds ui, \"navigation\" holds nav"},
      {"Add dark mode toggle to all pages", make(false, false, false, false, true, true, {S::markup, S::script}),
       "toggle is in both lists; \"add \" needs its blank; all pages is site-wide"},
      {"Today", make(false, false, false, false, false, false, {}), "holds the theme word day, nothing else"},
      {"Tema renklerini incele", make(false, true, false, false, false, false, {}), "analysis and theme"},
      {"Kodu incele", make(false, false, false, false, false, false, {}), "analysis without theme"},
      {"index.html oluştur", make(true, false, false, true, false, false, {S::markup}), "create with a file"},
      {"varsa README.md güncelle", make(true, false, true, false, true, false, {}), "a condition word"},
      {"Tema renklerini CSS ile güncelle", make(false, false, false, false, true, false, {S::style}), "style only"},
      {"js dosyasını düzenle", make(false, false, false, false, true, false, {S::script}), "standalone js"},
      {"jsonu düzenle", make(false, false, false, false, true, false, {}), "js inside a word is not standalone"},
      {"TEMA RENKLERİNİ İNCELE", make(false, true, false, false, false, false, {}),
       "capital İ lowers to i, so the analysis word is found"},
      {"ŞABLONU GÜNCELLE VE ĞÖRSEL EKLE", make(false, false, false, false, true, false, {}),
       "Ş, Ğ and Ü lower as usual"},
      {"Tüm sayfalarda header stilini düzenle", make(false, false, false, false, true, true, {S::markup, S::style}),
       "Turkish site-wide word"},
  };
  for (const ProfileCase& c : cases) {
    // Whole profiles are compared, so a word added to one list that also matches another row's
    // sentence shows up here.
    const TaskInferenceProfile got = _get_task_completion_inference_profile(QString::fromUtf8(c.task));
    EXPECT_EQ(got, c.profile) << c.why << ": " << c.task;
  }
  EXPECT_TRUE(_is_optional_conditional_task(QStringLiteral("  If present, update README.md")));
  EXPECT_FALSE(_is_optional_conditional_task(QStringLiteral("Update README.md")));
}

TEST(TaskProfile, SurfacesOfAFileFollowItsExtension) {
  // Blanks, backslashes and capitals are tolerated in the path. An HTML file serves both markup
  // and script tasks, as it can hold inline scripts.
  EXPECT_EQ(_get_task_completion_surface_for_file(QStringLiteral(" Pages\\About.HTML ")),
            (TaskSurfaces{S::markup, S::script}));
  // The last extension decides, so ".min" in the middle changes nothing.
  EXPECT_EQ(_get_task_completion_surface_for_file(QStringLiteral("theme.min.scss")), (TaskSurfaces{S::style}));
  EXPECT_EQ(_get_task_completion_surface_for_file(QStringLiteral("src/app.mjs")), (TaskSurfaces{S::script}));
  EXPECT_EQ(_get_task_completion_surface_for_file(QStringLiteral("README.md")), TaskSurfaces{});
  // A bare "css" has no dot and so no extension; it is a name, not a stylesheet.
  EXPECT_EQ(_get_task_completion_surface_for_file(QStringLiteral("css")), TaskSurfaces{});
}

TEST(TaskFolderNames, ThreeTiersOfFolders) {
  // Expected names are lower-cased, with Turkish letters folded to ASCII: "Pages/" gives "pages"
  // and "ŞABLONLAR" gives "sablonlar". File names, by contrast, keep the spelling of the text.
  const ListCase cases[] = {
      {"Create `assets/` and `src/` folders", {"assets", "src"}, "tier 1: backticked names"},
      {"Create the `./public/` folder", {"public"}, "tier 1: the slash-ended rule, not the backtick"},
      {"Create `index.html` and the `Pages/` folder", {"pages"}, "file-like backticked names are dropped"},
      {"Create the project folder structure: app/models, app/views", {"app/models", "app/views"},
       "tier 2: paths near a folder word"},
      {"Proje yapısını oluştur (src, assets ve components klasörleri)", {"src", "assets", "components"},
       "tier 3: words in parentheses, stop words left out"},
      {"Klasör yapısını oluştur (src, assets)", {}, "the parenthesis holds no folder word"},
      {"Update src/ and lib/ code", {}, "no folder word, no folders"},
      {"KLASÖR YAPISINI OLUŞTUR (İMAGES, ŞABLONLAR klasörleri)", {"images", "sablonlar"},
       "capitals folded to ASCII"},
      {"`ana/` dizin", {}, "a stop word part drops the name"},
      {"create folders (proje/src, docs folder)", {"src", "docs"},
       "a path with a stop-word part is dropped; its words still count in tier 3"},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(test::texts(_extract_task_directory_names(QString::fromUtf8(c.task))), test::texts(c.names)) << c.why << ": " << c.task;
  }
}

// Model-written texts: escapes, huge lines, NULs and astral characters give
// plain answers and never throw.
TEST(TaskTextHostile, OddTextsGiveBoundedAnswers) {
  // The leading "../" steps are dropped and only "etc" is left as a folder name.
  EXPECT_EQ(_extract_task_directory_names(QStringLiteral("Create `../../etc/` folder")), QStringList{"etc"});
  // "a/" followed by "." also ends a slash-ended name.
  EXPECT_EQ(test::texts(_extract_task_directory_names(QStringLiteral("Create `a/../b` folder"))),
            test::texts({"a/../b", "a"}));
  // An absolute path is returned as written: extraction only reads the text, so whether the path
  // lies in the project has to be decided by the code that uses the name.
  EXPECT_EQ(_extract_task_filenames(QStringLiteral("read /etc/passwd.txt")), QStringList{"/etc/passwd.txt"});

  QString nul = QStringLiteral("style.css");
  nul.insert(5, QChar(0));
  EXPECT_EQ(_extract_task_filenames(nul), QStringList());  // ".css" after a NUL has no name before its dot
  // The emoji is no name character, so the file name starts after it; the folder word in the same
  // sentence does not disturb the file search.
  EXPECT_EQ(_extract_task_filenames(QStringLiteral("😀style.css 𝒜 folder (𝒜/b)")), QStringList{"style.css"});

  // The 160-character limit of a parenthesis counts code points.
  const QString emoji = QStringLiteral("😀");
  // " src folder" has 11 characters, so 149 emoji make exactly 160 and the parenthesis is still
  // read. Each emoji takes two UTF-16 units, so counting QChars would give 309 and wrongly refuse
  // it.
  EXPECT_EQ(test::texts(_extract_task_directory_names(QStringLiteral("(") + emoji.repeated(149) +
                                                      QStringLiteral(" src folder)"))),
            test::texts({"src"}));
  // One emoji more makes 161 code points, past the limit, so the same words yield nothing.
  EXPECT_TRUE(_extract_task_directory_names(QStringLiteral("(") + emoji.repeated(150) + QStringLiteral(" src folder)"))
                  .isEmpty());

  // 100 KB of one chain, one word and one folder-phrase word.
  const QString chain = QStringLiteral("a/").repeated(50'000);
  // Without a slash this long run is a single word, which must give no folder even though the
  // sentence holds a folder word.
  const QString word = QStringLiteral("a-").repeated(50'000);
  const QString phrase = QStringLiteral("x").repeated(100'000) + QStringLiteral(" klasöründe ");
  // The counter is taken before the large inputs and compared after them. A search that gave up
  // could still return a plausible empty answer, so the results alone would not reveal it.
  const auto failures = common::regex_failures_on_this_thread();
  // The whole chain counts as one name, not as one name per slash.
  EXPECT_EQ(_extract_task_directory_names(QStringLiteral("folder ") + chain + QStringLiteral("b")).size(), 1);
  EXPECT_TRUE(_extract_task_directory_names(QStringLiteral("folder ") + word).isEmpty());
  // The folder phrase is preceded by one word of 100,000 letters; the file name after it must
  // still be found, and once.
  EXPECT_EQ(_extract_task_filenames(phrase + QStringLiteral("s.css")).size(), 1);
  EXPECT_EQ(_extract_task_filenames(chain + QStringLiteral("x.css")).size(), 1);
  const TaskInferenceProfile profile = _get_task_completion_inference_profile(word + QStringLiteral(" js"));
  // The standalone "js" comes after 100,000 other characters, so this also shows that the text is
  // read to its end.
  EXPECT_TRUE(profile.required_surfaces.count(S::script));
  // No search gave up on its match limit (as a backtracking scan would).
  EXPECT_EQ(common::regex_failures_on_this_thread(), failures);
}

// A task that runs something is told from one that makes or checks files.
TEST(TaskTextAnalysis, RunTasksAreThoseWhoseJobIsARun) {
  // List markers such as "2. " and "- " are skipped before the verb is judged. The false rows
  // mention a run inside another word, as a button label or as something to check, none of which
  // makes running the job.
  const struct {
    const char* task;
    bool run;
  } rows[] = {
      {"Run main.py", true},
      {"2. Execute the tests", true},
      {"- Launch app.py to check the window", true},
      {"RUN hello.py", true},
      {"main.py dosyasını çalıştır", true},
      {"Çalıştırıp çıktıyı kontrol et", true},
      {"Write main.py", false},
      {"Create a runner script run.py", false},  // "run" inside other words and names
      {"Add a run button to index.html", false},
      {"Check that main.py runs", false},
  };
  for (const auto& row : rows) EXPECT_EQ(_is_run_task(QString::fromUtf8(row.task)), row.run) << row.task;
}

TEST(TaskTextAnalysis, ARunResultCountsWhenItsCommandNamesTheTasksFile) {
  using session::ChatMessage;
  // Builds the message a finished command leaves in the history: the command on the header line,
  // then the status and the output. The is_tool_output flag is set by hand because the message is
  // made as an ordinary assistant reply.
  const auto result = [](const QString& command) {
    ChatMessage m = ChatMessage::assistant_reply("[TERMINAL_RESULT] " + command + "\n[status] ok (exit_code=0)\n```\nhi\n```", 1);
    m.is_tool_output = true;
    return m;
  };
  // It names both the command and the file, yet has neither the result header nor the tool flag,
  // so it must not count.
  const ChatMessage reply = ChatMessage::assistant_reply("I ran python3 main.py for you", 1);  // the model's word only
  // The marker starts a new conversation; placed after a result, it puts that result out of reach.
  const ChatMessage marker = ChatMessage::new_chat_marker(1);
  const struct {
    const char* why;
    // Messages run from oldest to newest, so the order inside a row matters for the marker case.
    std::vector<ChatMessage> history;
    QString task;
    bool came_back;
  } cases[] = {
      {"the file's run reported", {result("python3 main.py")}, "Run main.py", true},
      {"a path to it counts", {result("python3 src/main.py")}, "Run src/main.py", true},
      {"another file's run does not", {result("python3 other.py")}, "Run main.py", false},
      {"the model saying it ran is no result", {reply}, "Run main.py", false},
      {"an earlier conversation's run does not count", {result("python3 main.py"), marker}, "Run main.py", false},
      {"without a file any result counts", {result("pytest")}, "Run the tests", true},
      {"nothing ran", {}, "Run the tests", false},
  };
  // A task that names a file needs that file in the reported command, so "python3 other.py" does
  // not settle "Run main.py". A task without a file accepts whichever result came back, but an
  // empty history still answers false.
  for (const auto& c : cases) EXPECT_EQ(run_result_came_back(c.history, c.task), c.came_back) << c.why;
}

}  // namespace
}  // namespace zelo::completion
