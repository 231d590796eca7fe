// Search/replace on real files: the direct outcome, missing and unreadable
// targets, cut search texts, letter case, line endings and encodings, the
// placeholder guards, the miss memory and the fallback chain's answers.
#include "core/agent/search_replace_applier.h"
#include "core/agent/search_replace_fallback_chain.h"

#include <gtest/gtest.h>

#include "executor_fixture.h"
#include "support/file_gateway_fakes.h"
#include "support/iconv.h"

namespace zelo::agent {
namespace {

class SearchReplaceApplierTest : public test::ExecutorFixture {
 protected:
  void edit(const QString& path, const QString& search, const QString& replace) { run(sr_call(path, search, replace)); }
  // The operation as given (the intake would trim its texts).
  void apply(const QString& path, const QString& search, const QString& replace) {
    SearchReplaceOp op{path, search, replace};
    executor.applier().apply(op);
  }
};

TEST_F(SearchReplaceApplierTest, DirectOutcomes) {
  struct Case {
    const char* why;
    QByteArray before;
    QString search;
    QString replace;
    QByteArray after;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"every occurrence", "a x a x a", "a", "b", "b x b x b", " File updated (SR): f.txt"},
      {"trimmed match", "one\ntwo\n", "\n\ntwo\n\n", "  three  ", "one\nthree\n", " Exact match not found in f.txt, trying trimmed match..."},
      {"empty replacement deletes", "a,DROP,b,DROP,", "DROP,", "", "a,b,", " File updated (SR): f.txt"},
      {"search and replacement both present: applied", "old value; new value", "old value", "new value",
       "new value; new value", " File updated (SR): f.txt"},
      {"only the replacement present: up to date", "color: red;\n  margin: 0;", "color: blue;", "color:   red;",
       "color: red;\n  margin: 0;", " f.txt already looks up to date (target content exists)."},
      {"an appending edit applied before is not applied twice", "<li>a</li>\n<li>b</li>", "<li>a</li>",
       "<li>a</li>\n<li>b</li>", "<li>a</li>\n<li>b</li>", " f.txt already looks up to date (target content exists)."},
      {"neither present: a miss", "abc", "zzz", "yyy", "abc", " f.txt update failed: search text not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    project.write("f.txt", c.before);
    apply("f.txt", c.search, c.replace);
    EXPECT_EQ(project.read("f.txt"), c.after);
    EXPECT_TRUE(chat_has(c.notice)) << chat().join("\n").toStdString();
  }
}

TEST_F(SearchReplaceApplierTest, MissingAndUnreadableTargets) {
  edit("new/page.css", "anything", "  body{margin:0}  ");
  EXPECT_EQ(project.read("new/page.css"), "body{margin:0}");
  EXPECT_TRUE(chat_has(" File created: new/page.css"));
  EXPECT_TRUE(state.task_written_files().count("new/page.css"));

  edit("empty.css", "anything", "   ");
  EXPECT_FALSE(project.exists("empty.css"));
  EXPECT_TRUE(chat_has(" empty.css update failed: could not read file."));

  QDir(project.path()).mkpath("folder.js");
  edit("folder.js", "a", "b");
  EXPECT_TRUE(QFileInfo(project.file("folder.js")).isDir());
  EXPECT_TRUE(chat_has(" folder.js update failed: could not read file."));
}

TEST_F(SearchReplaceApplierTest, AnOversizeFileIsLeftUnchanged) {
  test::gateway::ScopedSettings settings({{"max_file_size_mb", 1}});
  workspace::FileManager limited(project.path());
  ExecutorServices s = services();
  s.files = &limited;
  SearchReplaceApplier applier(s);
  const QByteArray big = QByteArray("needle\n") + QByteArray(1536 * 1024, 'x');
  project.write("big.txt", big);
  SearchReplaceOp op{"big.txt", "needle", "pin"};
  applier.apply(op);
  EXPECT_EQ(project.read("big.txt"), big);
  EXPECT_TRUE(chat_has(" big.txt update failed: could not read file."));
}

// A search text spanning a marker this app puts where it cut a text it
// showed the model (a long file read, the tail of a cut reply) holds text
// the file does not: it is never applied, not even by the fallback chain
// (whose Python step would replace the whole function, dropping the line
// the marker stood for and the blank lines after it). The model is told
// to write the file whole when its replacement is long (over 100
// characters) and not itself cut.
TEST_F(SearchReplaceApplierTest, ASearchTextSpanningACutMarkerIsNeverApplied) {
  SearchReplaceFallbackChain chain;
  ExecutorServices s = services();
  s.fallback = &chain;
  SearchReplaceApplier applier(s);
  const QByteArray file = "def load():\n    a = 1\n    b = 2\n    return a + b\n\n\ndef keep():\n    return 0\n";
  // A replacement of `length` characters: the function with a longer comment.
  const auto replacement = [](int length, const QString& inside = QString()) {
    const QString head = QStringLiteral("def load():\n    a = 10\n") + inside + QStringLiteral("    return a + b  # ");
    return head + QString(length - head.size(), QLatin1Char('x'));
  };
  const struct {
    const char* why;
    QString marker;
    QString replace;
    bool told;
  } cases[] = {
      {"the read cut, a long replacement", QStringLiteral("... [ara kısım kesildi] ..."), replacement(101), true},
      {"the read cut, 100 characters", QStringLiteral("... [ara kısım kesildi] ..."), replacement(100), false},
      {"the reply tail, a long replacement", QStringLiteral("---LAST_OUTPUT_TAIL---"), replacement(101), true},
      {"the reply tail, 100 characters", QStringLiteral("---LAST_OUTPUT_TAIL---"), replacement(100), false},
      {"a long replacement itself cut", QStringLiteral("... [ara kısım kesildi] ..."),
       replacement(140, QStringLiteral("... [ara kısım kesildi] ...\n")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    state.update_request([](turn::RequestScope& r) { r.failed_edits.clear(); });
    project.write("mod.py", file);
    const size_t outputs = tool_outputs().size();
    SearchReplaceOp op{"mod.py", QStringLiteral("def load():\n    a = 1\n") + c.marker + QStringLiteral("\n    return a + b"),
                       c.replace};
    applier.apply(op);
    EXPECT_EQ(project.read("mod.py"), file);
    EXPECT_TRUE(chat_has(" SR skipped for mod.py: search text contains truncation marker. AI should use smaller, "
                         "unique search anchors."))
        << chat().join("\n").toStdString();
    ASSERT_EQ(tool_outputs().size(), outputs + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(tool_outputs().back(),
                "[SYSTEM]: SEARCH_REPLACE failed for 'mod.py' because search text was truncated. Use WRITE_FILE to "
                "rewrite the complete file, or use a shorter unique search anchor (5-10 lines max).");
    }
    EXPECT_EQ(state.request().failed_edits, (std::map<QString, QString>{{"mod.py", "search text was cut"}}));
  }
}

// Every edit that did not land is kept for the request's closing line with
// why, until an edit of the same file lands; one whose result already
// stands in the file is no failure.
TEST_F(SearchReplaceApplierTest, AnEditThatDidNotLandIsKeptUntilOneOfTheSameFileLands) {
  project.write("notes.txt", "alpha\nbeta\n");
  QDir(project.path()).mkpath("folder.txt");
  project.write("b.js", "lower");
  project.write("B.js", "upper");
  // A byte UTF-8 does not decode among UTF-8 letters, and a file that is
  // not text: each left as it was, said why.
  project.write("broken.txt", "g\xc3\xbczel \xc4\x9f\xc3\xbcl\n\xff MARK\n");
  QByteArray binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  binary = binary + "MARK" + binary;
  project.write("b.bin", binary);
  const struct {
    const char* why;
    const char* path;
    const char* search;
    const char* replace;
    std::map<QString, QString> failed;
  } cases[] = {
      {"a search text not in the file", "notes.txt", "gamma", "delta", {{"notes.txt", "search text not found"}}},
      {"a folder where the file was", "folder.txt", "a", "b", {{"folder.txt", "could not read file"}}},
      {"a name two files answer to", "b.js", "lower", "changed", {{"b.js", "SEARCH_REPLACE blocked"}}},
      {"the result already in the file", "notes.txt", "gamma", "beta", {}},
      {"a byte the file's encoding does not decode", "broken.txt", "MARK", "mark",
       {{"broken.txt", "1 byte of the file is not valid UTF-8 (first on line 2)"}}},
      {"a file that is not text", "b.bin", "MARK", "mark", {{"b.bin", "the file is not text (it holds 2 NUL bytes)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    state.update_request([](turn::RequestScope& r) { r.failed_edits.clear(); });
    ui.clear();
    apply(c.path, c.search, c.replace);
    EXPECT_EQ(state.request().failed_edits, c.failed);
    for (const auto& [path, why] : c.failed) {
      if (why.contains(QLatin1String("not text")) || why.contains(QLatin1String("not valid"))) {
        EXPECT_TRUE(chat_has(QStringLiteral(" %1 update failed: %2.").arg(path, why))) << chat().join("\n").toStdString();
      }
    }
  }
  state.update_request([](turn::RequestScope& r) { r.failed_edits.clear(); });
  apply("notes.txt", "gamma", "delta");
  apply("notes.txt", "beta", "gamma");
  EXPECT_EQ(project.read("notes.txt"), "alpha\ngamma\n");
  EXPECT_TRUE(state.request().failed_edits.empty()) << "the later edit of the file landed";
  EXPECT_EQ(project.read("b.bin"), binary);
  // WRITE_FILE over the file that is not text is refused at the gateway.
  run(write_call("b.bin", "text"));
  EXPECT_EQ(project.read("b.bin"), binary);
  EXPECT_TRUE(chat_has("File write failed: b.bin — the file is not text (it holds 2 NUL bytes); nothing was written"))
      << chat().join("\n").toStdString();
}

TEST_F(SearchReplaceApplierTest, LetterCaseFindsTheExistingFile) {
  project.write("Src/App.js", "let mode = 'day';\n");
  edit("src/app.js", "'day'", "'night'");
  EXPECT_EQ(project.read("Src/App.js"), "let mode = 'night';\n");
  EXPECT_FALSE(project.exists("src/app.js"));
  EXPECT_TRUE(chat_has(" File updated (SR): Src/App.js"));

  project.write("a.js", "lower");
  project.write("A.js", "upper");
  edit("a.js", "lower", "changed");
  EXPECT_EQ(project.read("a.js"), "lower");
  EXPECT_EQ(project.read("A.js"), "upper");
  EXPECT_TRUE(chat_has("⛔ SEARCH_REPLACE engellendi: a.js"));
  EXPECT_TRUE(tool_outputs().back().startsWith("[SYSTEM TOOL FAILURE] SEARCH_REPLACE for 'a.js' was BLOCKED."));
}

// An edit changes only the bytes it targets: every line it leaves alone
// keeps its own ending, the lines it writes take the endings of the lines
// they replace, and a CR LF in the edit itself is never doubled.
TEST_F(SearchReplaceApplierTest, EachLineKeepsItsOwnEndingAndTheMarkIsKept) {
  const struct {
    const char* why;
    QByteArray before;
    QString search;
    QString replace;
    QByteArray after;
  } cases[] = {
      {"a CR LF file throughout", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "uno\ndos", "uno\r\ndos\r\nthree\r\n"},
      {"mixed: the untouched lines keep theirs", "a\r\nb\nc\n", "c", "C", "a\r\nb\nC\n"},
      {"a CR LF replacement into a CR LF file", "a\r\nb\r\n", "b", "B1\r\nB2", "a\r\nB1\r\nB2\r\n"},
      {"a CR LF search and replacement in an LF file", "a\nb\nc\n", "a\r\nb", "A\r\nB", "A\nB\nc\n"},
      {"replaced lines give their endings in order, the last one to extra lines", "a\r\nb\nc\r\nd\n", "b\nc",
       "X\nY\nZ", "a\r\nX\nY\r\nZ\r\nd\n"},
      {"an inserted line takes the ending of the line before it", "a\r\nb\nc\r\n", "b\n", "b\nnew\n",
       "a\r\nb\nnew\nc\r\n"},
      {"every occurrence keeps its own line's ending", "x\r\ny\nx\n", "x", "z", "z\r\ny\nz\n"},
      {"the last line without an ending stays without", "a\r\nb\nc", "c", "C1\nC2", "a\r\nb\nC1\nC2"},
      {"a lone CR is part of a line", "a\rb\r\nc\n", "c", "C", "a\rb\r\nC\n"},
      {"a byte-order mark stays", "\xEF\xBB\xBF" "body{}\r\nx\n", "body{}", "body{margin:0}",
       "\xEF\xBB\xBF" "body{margin:0}\r\nx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    project.write("f.txt", c.before);
    apply("f.txt", c.search, c.replace);
    EXPECT_EQ(project.read("f.txt"), c.after);
  }
}

// A name whose one case variant on disk lies behind a link out of the
// project is refused as a WRITE_FILE of it is: nothing is made beside the
// link, nothing outside is written.
TEST_F(SearchReplaceApplierTest, ACaseVariantLeadingOutOfTheProjectIsRefusedAsAWriteIs) {
  test::TempDir outside;
  outside.write("secret.txt", "secret");
  project.link(outside.path(), "Ext");
  run(write_call("ext/secret.txt", "pwned"));
  const QStringList write_lines = chat();
  ui.clear();
  edit("ext/secret.txt", "anything", "pwned");
  EXPECT_EQ(outside.read("secret.txt"), "secret");
  EXPECT_FALSE(project.exists("ext")) << "no twin folder";
  EXPECT_FALSE(chat_has("File created"));
  EXPECT_EQ(chat().filter("ext/secret.txt"), write_lines.filter("ext/secret.txt")) << "the refusal WRITE_FILE gives";
}

// The model's edits and writes through the reply executor keep a file's
// encoding, byte-order mark and line breaks: every byte outside the edit
// stays, as iconv reads the file back. A text the encoding cannot hold is
// refused with what it cannot hold, and a file with bytes its encoding
// does not decode is left as it is, saying so.
TEST_F(SearchReplaceApplierTest, TheModelsEditsAndWritesKeepTheFilesOwnForm) {
  const QString before = QString::fromUtf8("# Notlar\nbaşlık = çay\nson satır\n");
  const QString edited = QString::fromUtf8("# Notlar\nbaşlık = şeker\nson satır\n");
  // A whole file is written without its closing break: the content as the
  // model sends it is trimmed.
  const QString rewritten = QString::fromUtf8("# Notlar\nbaşlık = ılık süt\nyeni satır");
  struct Case {
    const char* why;
    const char* encoding;  // iconv's name
    QByteArray mark;
    bool crlf;
  } cases[] = {
      {"Windows-1254", "WINDOWS-1254", {}, false},
      {"Windows-1254 with CR LF", "WINDOWS-1254", {}, true},
      {"UTF-16 LE with its mark and CR LF", "UTF-16LE", "\xFF\xFE", true},
      {"UTF-16 BE with its mark", "UTF-16BE", "\xFE\xFF", false},
  };
  const auto in_form = [](const Case& c, QString text) {
    if (c.crlf) text.replace("\n", "\r\n");
    return c.mark + test::iconv_from_utf8(c.encoding, text);
  };
  QString file;
  const auto as_iconv_reads = [&](const Case& c) {
    return test::iconv_to_utf8(c.encoding, project.read(file).mid(c.mark.size())).remove('\r');
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    // A file of its own each: a file written once is not written again in
    // the same request.
    file = QStringLiteral("notlar%1.txt").arg(++n);
    project.write(file, in_form(c, before));
    run(sr_call(file, QString::fromUtf8("başlık = çay"), QString::fromUtf8("başlık = şeker")));
    EXPECT_TRUE(chat_has(" File updated (SR): " + file)) << chat().join("|").toStdString();
    EXPECT_EQ(project.read(file), in_form(c, edited));
    EXPECT_EQ(as_iconv_reads(c), edited);

    const QString unheld = QString::fromUtf8("日本");
    const auto refusal = [&](int line) {
      return QStringLiteral("%1 — Windows-1254 cannot hold 2 characters of the text (日 本, first on line %2); "
                            "nothing was written")
          .arg(file)
          .arg(line);
    };
    run(sr_call(file, QString::fromUtf8("son satır"), unheld));
    if (c.mark.size() > 0) {  // UTF-16 holds every character
      EXPECT_TRUE(chat_has(" File updated (SR): " + file));
      EXPECT_EQ(as_iconv_reads(c), QString(edited).replace(QString::fromUtf8("son satır"), unheld));
    } else {
      EXPECT_TRUE(chat_has("❌ File write failed (SR): " + refusal(3))) << chat().join("|").toStdString();
      EXPECT_EQ(project.read(file), in_form(c, edited)) << "left as it was";
      run(write_call(file, unheld));
      EXPECT_TRUE(chat_has(" File write failed: " + refusal(1))) << chat().join("|").toStdString();
      EXPECT_EQ(project.read(file), in_form(c, edited)) << "left as it was";
    }

    run(write_call(file, rewritten));
    EXPECT_EQ(project.read(file), in_form(c, rewritten));
    EXPECT_EQ(as_iconv_reads(c), rewritten);
  }

  // The real fallback chain works on the text in its own encoding too.
  SearchReplaceFallbackChain chain;
  ExecutorServices s = services();
  s.fallback = &chain;
  SearchReplaceApplier applier(s);
  const QString css = QString::fromUtf8("/* başlık */\nh1 {\n  color: blue;\n}\n\nfooter { content: \"şimdi\"; }\n");
  project.write("site.css", test::iconv_from_utf8("WINDOWS-1254", css));
  SearchReplaceOp stale_rule{"site.css", "h1 {\n  color: navy;\n}", QString::fromUtf8("h1 {\n  color: red; /* ılık */\n}")};
  applier.apply(stale_rule);
  EXPECT_TRUE(chat_has(" SR fallback applied (css:"));
  const QString placed = test::iconv_to_utf8("WINDOWS-1254", project.read("site.css"));
  EXPECT_TRUE(placed.contains(QString::fromUtf8("color: red; /* ılık */"))) << placed.toStdString();
  EXPECT_TRUE(placed.startsWith(QString::fromUtf8("/* başlık */\n"))) << placed.toStdString();
  EXPECT_TRUE(placed.endsWith(QString::fromUtf8("footer { content: \"şimdi\"; }\n"))) << placed.toStdString();

  const QByteArray stray = "a\xC4\x9F\xC3\xA7 = 1\n\xFF = 2\n";
  project.write("stray.txt", stray);
  edit("stray.txt", "= 1", "= 3");
  EXPECT_EQ(project.read("stray.txt"), stray);
  EXPECT_TRUE(chat_has(" stray.txt update failed: 1 byte of the file is not valid UTF-8 (first on line 2)."))
      << chat().join("|").toStdString();
}

TEST_F(SearchReplaceApplierTest, TheRightFileInTheWrongFolder) {
  project.write("src/util.js", "a();\n");
  edit("lib/util.js", "a();", "b();");
  EXPECT_EQ(project.read("src/util.js"), "b();\n");
  EXPECT_FALSE(project.exists("lib/util.js"));

  project.write("other/util.js", "a();\n");  // two of that name: treated as missing
  edit("lib/util.js", "a();", "c();");
  EXPECT_EQ(project.read("lib/util.js"), "c();");
  EXPECT_EQ(project.read("src/util.js"), "b();\n");
}

TEST_F(SearchReplaceApplierTest, PlaceholderGuards) {
  project.write("s.css", "body{}\n");
  edit("s.css", "/* CSS_PLACEHOLDER */", "h1{}");
  EXPECT_TRUE(chat_has(" s.css: placeholder '/* CSS_PLACEHOLDER */' already filled (not in file). Skipping."));
  EXPECT_EQ(metric(QualityMetric::placeholder_skips), 1);
  EXPECT_TRUE(state.turn().search_replace_miss_files_this_turn.empty());

  // Written without blanks the comment is still there: not skipped (the
  // fallback chain's placeholder step fills it; without it this is a miss).
  project.write("t.css", "/*CSS_PLACEHOLDER*/\n");
  edit("t.css", "/* CSS_PLACEHOLDER */", "h1{}");
  EXPECT_FALSE(chat_has("t.css: placeholder"));
  EXPECT_TRUE(chat_has(" t.css update failed: search text not found."));

  project.write("u.html", "<main></main>");
  edit("u.html", "<section><!-- HERO_CONTENT --></section>", "<section>x</section>");
  EXPECT_TRUE(chat_has(" u.html: wrapped placeholder already filled (not in file). Skipping."));
}

TEST_F(SearchReplaceApplierTest, MissMemoryKeepsTheLastThreeDistinctAnchors) {
  project.write("m.js", "x\n");
  for (const char* s : {"first", "second", "second", "third", "fourth"}) edit("m.js", s, "y");
  edit("m.js", QString("z ").repeated(1000), "y");
  const QStringList anchors = state.turn().search_replace_miss_anchor_texts.at("m.js");
  ASSERT_EQ(anchors.size(), 3);
  EXPECT_EQ(anchors[0], "third");
  EXPECT_EQ(anchors[1], "fourth");
  EXPECT_EQ(anchors[2].size(), 600);
  // A successful write clears the file's memory.
  edit("m.js", "x", "w");
  EXPECT_FALSE(state.turn().search_replace_miss_anchor_texts.count("m.js"));
  EXPECT_FALSE(state.turn().search_replace_miss_files_this_turn.count("m.js"));
}

TEST_F(SearchReplaceApplierTest, MissesInUnblockedModeAndDuringARepair) {
  project.write("r.html", "<p>a</p>");
  completion.unblocked = true;
  edit("r.html", "<p>zz</p>", "<p>b</p>");
  EXPECT_FALSE(chat_has("update failed"));
  completion.unblocked = false;
  completion.validation_failures = true;
  edit("r.html", "<p>zz</p>", "<p>b</p>");
  EXPECT_FALSE(chat_has("Truncation hint"));
  edit("r.html", "<p>zz</p>", "<p>b</p>");
  EXPECT_TRUE(chat_has(" Truncation hint: r.html için SEARCH_REPLACE 2 kez başarısız oldu."));
  EXPECT_TRUE(completion.steps.contains("rewrite|r.html"));
}

class ScriptedFallback final : public SearchReplaceFallback {
 public:
  QString extract_placeholder_name_from_search(const QString& search) const override {
    return search.contains("NAV_CONTENT") ? QStringLiteral("NAV_CONTENT") : QString();
  }
  QString get_placeholder_order_violation(const QString& name) const override {
    return name == "NAV_CONTENT" ? QStringLiteral("HERO_CONTENT") : QString();
  }
  SearchReplaceOutcome try_fallbacks(const QString&, const QString& content, const QString&, const QString&,
                                     bool) override {
    if (answer == "same") return SearchReplaceOutcome::applied(content, SearchReplaceStrategy::CssSelectorBlockReplace);
    if (answer == "stop") return {SearchReplaceStatus::Continue, {}, std::nullopt, {}};
    return SearchReplaceOutcome::applied(content + "/* appended */", SearchReplaceStrategy::CssAppendBlock);
  }
  QString answer;
};

TEST_F(SearchReplaceApplierTest, TheFallbackChainsAnswers) {
  ScriptedFallback chain;
  ExecutorServices s = services();
  s.fallback = &chain;
  SearchReplaceApplier applier(s);
  project.write("c.css", "body{}");
  struct Case {
    QString answer;
    QString after;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"same", "body{}", " c.css update failed: search text not found."},  // equal content is a miss
      {"stop", "body{}", ""},
      {"new", "body{}/* appended */", " SR fallback applied (css:append_block): c.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    ui.clear();
    chain.answer = c.answer;
    SearchReplaceOp op{"c.css", "h2{}", "h2{color:red}"};
    applier.apply(op);
    EXPECT_EQ(QString::fromUtf8(project.read("c.css")), c.after);
    if (!c.notice.isEmpty()) {
      EXPECT_TRUE(chat_has(c.notice));
    }
  }
  EXPECT_TRUE(reads.steps.contains("read_backed|c.css|css:append_block"));

  SearchReplaceOp out_of_order{"c.css", "<!-- NAV_CONTENT -->", "<nav/>"};
  applier.apply(out_of_order);
  EXPECT_TRUE(chat_has(" c.css: placeholder sırası ihlali (NAV_CONTENT). Önce HERO_CONTENT doldurulmalı, bu işlem atlandı."));
  EXPECT_EQ(state.request().placeholder_blocked_name, "NAV_CONTENT");
}


// The real chain behind the applier: a CSS rule whose search text is stale
// is replaced as a whole unit and its neighbours stay; a JSON merge lands
// in valid JSON; an edit no strategy can place is a miss that writes
// nothing.
TEST_F(SearchReplaceApplierTest, TheRealChainPlacesStaleEditsOrMisses) {
  SearchReplaceFallbackChain chain;
  ExecutorServices s = services();
  s.fallback = &chain;
  SearchReplaceApplier applier(s);

  project.write("site.css", "body { margin: 0; }\n\nh1 {\n  color: blue;\n}\n\nfooter { padding: 1px; }\n");
  SearchReplaceOp stale_rule{"site.css", "h1 {\n  color: navy;\n}", "h1 {\n  color: red;\n}"};
  applier.apply(stale_rule);
  const QString css = QString::fromUtf8(project.read("site.css"));
  EXPECT_TRUE(css.contains("color: red")) << css.toStdString();
  EXPECT_FALSE(css.contains("color: blue")) << css.toStdString();
  EXPECT_TRUE(css.contains("body { margin: 0; }"));
  EXPECT_TRUE(css.contains("footer { padding: 1px; }"));
  EXPECT_TRUE(chat_has(" SR fallback applied (css:"));

  project.write("notes.txt", "alpha\nbeta\n");
  SearchReplaceOp nowhere{"notes.txt", "gamma", "delta"};
  applier.apply(nowhere);
  EXPECT_EQ(project.read("notes.txt"), "alpha\nbeta\n");
  EXPECT_TRUE(chat_has(" notes.txt update failed: search text not found."));
}

}  // namespace
}  // namespace zelo::agent
