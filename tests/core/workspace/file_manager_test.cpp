#include "core/workspace/file_manager.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "core/common/atomic_file.h"
#include "core/workspace/file_manager_tool_gateway.h"
#include "core/workspace/scanner_cache.h"
#include "support/file_gateway_fakes.h"
#include "support/iconv.h"
#include "support/killed_writer.h"
#include "support/temp_dir.h"

using zelo::workspace::FileManager;
using zelo::workspace::ReadOrigin;
using zelo::workspace::SystemMemory;
namespace gw = zelo::test::gateway;

namespace {

SystemMemory plenty() { return zelo::workspace::make_system_memory(1000, 600); }

// The content of a read, or nullopt when it was refused.
std::optional<QString> text_of(const zelo::common::Result<QString>& read) {
  if (!read) return std::nullopt;
  return *read;
}

// What a caller shows of a read: the content or the refusal.
QString shown(const zelo::common::Result<QString>& read) { return read ? *read : read.error(); }

// Writes 20000 bytes into `path` while the process may write files of 4096
// bytes at most: the temporary's write fails half-way. Whether it was
// written.
bool write_past_the_size_limit(FileManager& files, const QString& path) {
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4096;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = files.write_file(path, QString(20000, 'n')).has_value();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);
  return written;
}

class FileManagerTest : public zelo::test::TempProjectTest {
 protected:
  void SetUp() override { zelo::workspace::ScannerCache::instance().clear(); }
  void TearDown() override { zelo::workspace::ScannerCache::instance().clear(); }
  void link(const QString& target, const QString& rel) {
    QDir().mkpath(QFileInfo(project.file(rel)).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(project.file(rel)).constData()), 0);
  }
  // Names in a folder, sorted (to see leftover siblings).
  QStringList names(const QString& rel = ".") const {
    return QDir(project.file(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
  }
  FileManager fm{project.path(), plenty};
  gw::LogCapture log;
  zelo::test::TempDir outside;
};

// ----------------------------------------------------------------- paths

TEST(FileManagerRules, NormalisingRelativePaths) {
  struct Case {
    QString in;
    bool windows;
    QString out;
  } cases[] = {
      // A backslash is part of a Linux name; Windows takes either separator.
      {"./a/b.txt", false, "a/b.txt"},  {"/a/b.txt", false, "a/b.txt"},     {"\\a\\b.txt", false, "\\a\\b.txt"},
      {"a\\b.txt", false, "a\\b.txt"},  {"\\a\\b.txt", true, "a\\b.txt"},
      {"  ././a ", false, "a"},         {".//./a", false, "a"},            {"../x", false, "../x"},
      {".env", false, ".env"},          {"   ", false, ""},                {"/", false, ""},
      {"./a/b.txt", true, "a\\b.txt"},  {"/a/b.txt", true, "a\\b.txt"},    {"C:\\x\\y", true, "C:\\x\\y"},
      {"c:/x", true, "c:\\x"},          {"\\\\srv\\share\\a", true, "\\\\srv\\share\\a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileManager::_normalize_workspace_relative_path(c.in, c.windows), c.out)
        << c.in.toStdString() << " windows=" << c.windows;
  }
}

TEST(FileManagerRules, ExplicitAbsolutePathsAndMissingFileKeys) {
  struct Case {
    QString in;
    bool windows;
    bool absolute;
  } cases[] = {
      {"/etc/passwd", false, true}, {"etc/passwd", false, false}, {"C:\\proj\\a.txt", false, false},
      {"/etc/passwd", true, false}, {"\\x", true, false},         {"C:\\proj\\a.txt", true, true},
      {"C:x", true, false},         {"\\\\srv\\share", true, true}, {"c:/proj", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileManager::_is_explicit_absolute_path(c.in, c.windows), c.absolute) << c.in.toStdString();
  }
  const QString message = "[SECURITY] File not found: C:/Proj/A.txt";
  EXPECT_EQ(FileManager::missing_file_log_key(message, false), message);
  EXPECT_EQ(FileManager::missing_file_log_key(message, true), "[security] file not found: c:\\proj\\a.txt");
}

TEST_F(FileManagerTest, ContainmentTable) {
  const QString root = project.path();
  project.write("a/b.txt", "x");
  project.write(QString::fromUtf8("klasör adı/iletişim sayfası.html"), "x");
  outside.write("secret.txt", "s");
  link(outside.path(), "escape");
  link(outside.file("secret.txt"), "secret_link.txt");
  link(project.file("a"), "inner");
  QDir().mkpath(root + "-old");
  // The sibling stands outside the temporary folder: it goes with the test.
  const struct SiblingGone {
    QString path;
    ~SiblingGone() { QDir(path).removeRecursively(); }
  } sibling{root + "-old"};
  struct Case {
    QString path;
    std::optional<QString> expected;
  } cases[] = {
      {"./a/b.txt", root + "/a/b.txt"},
      {"/a/b.txt", std::nullopt},  // an absolute path outside the root
      {"\\a\\b.txt", root + "/\\a\\b.txt"},  // one name on Linux
      {"a/new/file.txt", root + "/a/new/file.txt"},
      {root + "/a/b.txt", root + "/a/b.txt"},
      {root + "/a/../a/b.txt", root + "/a/b.txt"},
      {root, root},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {root + "-old/x", std::nullopt},
      {"escape/secret.txt", std::nullopt},
      {"escape/new.txt", std::nullopt},
      {"secret_link.txt", std::nullopt},
      {"inner/b.txt", root + "/a/b.txt"},
      {QString::fromUtf8("klasör adı/iletişim sayfası.html"),
       root + QString::fromUtf8("/klasör adı/iletişim sayfası.html")},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fm.resolve_workspace_path(c.path), c.expected) << c.path.toStdString();
  // get_full_path takes every path as relative to the root.
  EXPECT_EQ(fm.get_full_path("/a/b.txt"), root + "/a/b.txt");
  EXPECT_EQ(fm.get_full_path("../x"), std::nullopt);
  EXPECT_TRUE(log.has("[SECURITY] Path escape blocked in get_full_path: ../x"));
  EXPECT_TRUE(log.has("[SECURITY] Path escape blocked in resolve_workspace_path: /etc/passwd"));
  EXPECT_TRUE(fm.is_within_workspace_path(root));
  EXPECT_FALSE(fm.is_within_workspace_path(root + "-old"));
  EXPECT_FALSE(fm.is_within_workspace_path(""));

  FileManager no_root(std::nullopt, plenty);
  EXPECT_EQ(no_root.resolve_workspace_path("a/b.txt"), std::nullopt);
  EXPECT_EQ(no_root.get_full_path("a/b.txt"), std::nullopt);
  EXPECT_FALSE(no_root.is_within_workspace_path(root));
}

TEST_F(FileManagerTest, CaseInsensitiveResolver) {
  const QString root = project.path();
  project.write("src/App.js", "x");
  project.write("docs/README.md", "x");
  project.write("docs/Readme.md", "x");
  project.write(QString::fromUtf8("İletişim.html"), "x");
  project.write("Lib/util.js", "x");
  project.write("lib/util.js", "x");
  project.write("lib/only.js", "x");
  outside.write("Secret.txt", "s");
  link(outside.path(), "Ext");
  struct Case {
    QString request;
    std::optional<QString> expected;
  } cases[] = {
      {"src/App.js", root + "/src/App.js"},
      {"SRC/app.JS", root + "/src/App.js"},
      {"src", root + "/src"},
      {"docs/readme.md", std::nullopt},  // two candidates
      {"LIB/util.js", std::nullopt},     // two candidates through two folders
      {"LIB/ONLY.js", root + "/lib/only.js"},
      {zelo::common::py_lower(QString::fromUtf8("İletişim.html")), root + QString::fromUtf8("/İletişim.html")},
      {"src/missing.js", std::nullopt},
      {"ext/secret.txt", std::nullopt},  // the only match lies outside the root
      {"../x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fm.resolve_case_insensitive(c.request), c.expected) << c.request.toStdString();
  EXPECT_TRUE(log.has("Ambiguous case-insensitive path refused: docs/readme.md"));
}

TEST_F(FileManagerTest, SetRootPathAcceptsOnlyFolders) {
  project.write("file.txt", "x");
  QDir().mkpath(project.file("sub"));
  EXPECT_FALSE(fm.set_root_path(project.file("file.txt")));
  EXPECT_FALSE(fm.set_root_path(project.file("missing")));
  EXPECT_EQ(fm.root_path(), project.path());
  EXPECT_TRUE(fm.set_root_path(project.path() + "/sub/../sub/"));
  EXPECT_EQ(fm.root_path(), project.file("sub"));
  fm.clear_root_path();
  EXPECT_EQ(fm.root_path(), std::nullopt);
  EXPECT_EQ(FileManager(project.path() + "/sub/..", plenty).root_path(), project.path());
}

// ----------------------------------------------------------------- reads

TEST_F(FileManagerTest, SmallFilesAreNormalisedLargeOnesReadVerbatim) {
  gw::ScopedAdaptive adaptive({{"chunk_size", 16}});
  const QByteArray small = "\xEF\xBB\xBFone\r\ntwo\rz";
  const QByteArray large = "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n";
  project.write("small.txt", small);
  project.write("large.txt", large);
  EXPECT_EQ(text_of(fm.read_file("small.txt")), "one\ntwo\nz");
  EXPECT_EQ(text_of(fm.read_file("large.txt")), QChar(0xFEFF) + QString("one\r\ntwo\r\nthree\r\n"));
  EXPECT_EQ(shown(fm.safe_read_file(project.file("small.txt"))), "one\ntwo\nz");
  // A stray byte in UTF-8 text: the text's other letters are UTF-8.
  project.write("bad.txt", "a\xC4\x9F\xC3\xA7\xFF" "b");
  EXPECT_EQ(text_of(fm.read_file("bad.txt")), QString::fromUtf8("ağç\uFFFDb"));
  // NUL bytes are text like any other: nothing after them is lost.
  project.write("nul.txt", QByteArray("a\0b\r\n\0", 6));
  EXPECT_EQ(text_of(fm.read_file("nul.txt")), QString::fromUtf8("a\0b\n\0", 5));
}

TEST_F(FileManagerTest, SizeLimitBoundary) {
  {
    gw::ScopedSettings settings({{"max_file_size_mb", 1.7}});
    FileManager limited(project.path(), plenty);
    project.write("exact.txt", QByteArray(1048576, 'a'));
    project.write("over.txt", QByteArray(1048577, 'a'));
    EXPECT_EQ(text_of(limited.read_file("exact.txt")->size()), 1048576);
    EXPECT_EQ(text_of(limited.read_file("over.txt")), std::nullopt);
    EXPECT_EQ(shown(limited.safe_read_file(project.file("over.txt"))), "[SECURITY] File too large: 1.0MB (limit: 1MB)");
    EXPECT_TRUE(log.has("[SECURITY] File read failed: [SECURITY] File too large: 1.0MB (limit: 1MB)"));
  }
  // Without settings the limit is 50 MB (a sparse file is enough: it is refused unread).
  const QString huge = project.file("huge.bin");
  QFile f(huge);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(50LL * 1048576 + 1));
  f.close();
  EXPECT_EQ(fm.check_file_size(huge).error(), "[SECURITY] File too large: 50.0MB (limit: 50MB)");
  ASSERT_TRUE(QFile(huge).resize(50LL * 1048576));
  EXPECT_TRUE(fm.check_file_size(huge).has_value());
  EXPECT_EQ(fm.check_file_size(project.file("none")).error(),
            "[SECURITY] File size check error: [Errno 2] No such file or directory: '" + project.file("none") + "'");
}

TEST_F(FileManagerTest, ReadRefusals) {
  QDir().mkpath(project.file("folder"));
  struct Case {
    QString path;
    QString message;
  } cases[] = {
      {project.file("missing.txt"), "[SECURITY] File not found: " + project.file("missing.txt")},
      {project.file("folder"), "[SECURITY] Not a file: " + project.file("folder")},
  };
  for (const auto& c : cases) {
    const auto result = fm.safe_read_file(c.path);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
  if (::geteuid() != 0) {
    const QString locked = project.write("locked.txt", "x");
    ::chmod(QFile::encodeName(locked).constData(), 0);
    EXPECT_EQ(shown(fm.safe_read_file(locked)), "[SECURITY] Read permission denied: " + locked);
  }
}

TEST_F(FileManagerTest, MemoryPressureRefusesReads) {
  project.write("a.txt", "x");
  struct Case {
    uint64_t available;  // of 1000
    int64_t threshold;
    bool allowed;
  } cases[] = {
      {15, 98, false}, {15, 80, false}, {20, 98, true}, {20, 80, true}, {500, 40, true},
  };
  for (const auto& c : cases) {
    gw::ScopedSettings settings({{"max_memory_usage_percent", c.threshold}});
    FileManager gateway(project.path(), [&] { return zelo::workspace::make_system_memory(1000, c.available); });
    EXPECT_EQ(gateway.check_memory_usage(), c.allowed) << c.available << " " << c.threshold;
    EXPECT_EQ(shown(gateway.safe_read_file(project.file("a.txt"))),
              c.allowed ? QString("x") : QString("[SECURITY] Insufficient system memory"));
  }
  EXPECT_TRUE(log.has("[SECURITY] High memory usage: 98.5% (threshold: 98%), available: 1.5%"));
  EXPECT_TRUE(log.has("[EXPLORER] safe_read_file blocked by memory check: " + project.file("a.txt").toStdString()));

  FileManager broken(project.path(), []() -> SystemMemory { throw std::runtime_error("no figures"); });
  EXPECT_TRUE(broken.check_memory_usage());
  EXPECT_TRUE(log.has("[SECURITY] Memory check error: no figures"));
  EXPECT_GT(zelo::workspace::read_system_memory().total, 0u);
}

TEST_F(FileManagerTest, ReadsWithoutRootNeedAUserChosenAbsolutePath) {
  const QString path = outside.write("notes.txt", "private");
  FileManager no_root(std::nullopt, plenty);
  EXPECT_EQ(text_of(no_root.read_file(path)), std::nullopt);
  EXPECT_EQ(text_of(no_root.read_file(path, ReadOrigin::UserChosen)), "private");
  EXPECT_EQ(text_of(no_root.read_file("notes.txt", ReadOrigin::UserChosen)), std::nullopt);
  EXPECT_EQ(text_of(no_root.read_file("")), std::nullopt);
  EXPECT_TRUE(log.has("[EXPLORER] read_file: non-absolute path without root: notes.txt"));
  // With a root, a path outside it is refused whoever chose it.
  EXPECT_EQ(text_of(fm.read_file(path, ReadOrigin::UserChosen)), std::nullopt);
  EXPECT_TRUE(log.has("[EXPLORER] read_file: resolve_workspace_path returned"));
}

// The editor's own reads and writes carry the bytes as they are (it decodes
// them in the file's encoding), under the checks of the text road.
TEST_F(FileManagerTest, BytesAreReadAndWrittenAsTheyAre) {
  gw::ScopedAdaptive adaptive({{"chunk_size", 8}});  // above it too: never the scanner's text
  const QByteArray bytes("\xEF\xBB\xBF" "caf\xe9\r\n\xff\0end\r", 14);
  project.write("raw.txt", bytes);
  const auto read = fm.read_file_bytes("raw.txt");
  ASSERT_TRUE(read) << read.error().toStdString();
  EXPECT_EQ(*read, bytes);
  ASSERT_TRUE(fm.write_file_bytes("sub/copy.txt", bytes));
  EXPECT_EQ(project.read("sub/copy.txt"), bytes);
  EXPECT_EQ(names("sub"), QStringList{"copy.txt"}) << "no temporary or backup sibling left";

  QDir().mkpath(project.file("folder"));
  const QString elsewhere = outside.write("notes.txt", "private");
  FileManager no_root(std::nullopt, plenty);
  struct Refusal {
    const char* why;
    FileManager* gateway;
    QString path;
    ReadOrigin origin;
    QString reason;  // the start of it
  };
  const Refusal refusals[] = {
      {"missing", &fm, "missing.txt", ReadOrigin::Agent, "[SECURITY] File not found: " + project.file("missing.txt")},
      {"a folder", &fm, "folder", ReadOrigin::UserChosen, "[SECURITY] Not a file: " + project.file("folder")},
      {"outside the project", &fm, elsewhere, ReadOrigin::UserChosen, "[SECURITY]"},
      {"no project, the model's read", &no_root, elsewhere, ReadOrigin::Agent, "[SECURITY]"},
  };
  for (const Refusal& r : refusals) {
    const auto refused = r.gateway->read_file_bytes(r.path, r.origin);
    ASSERT_FALSE(refused) << r.why;
    EXPECT_TRUE(refused.error().startsWith(r.reason)) << r.why << ": " << refused.error().toStdString();
  }
  const auto chosen = no_root.read_file_bytes(elsewhere, ReadOrigin::UserChosen);
  ASSERT_TRUE(chosen) << "no project: the file the user chose";
  EXPECT_EQ(*chosen, "private");
}

// Text reads and writes follow each file's own form, as the editor's do:
// the letters read are the file's, a text written over the file keeps its
// encoding, byte-order mark and line breaks (iconv judges the bytes), and
// a text the encoding cannot hold is refused with what it cannot hold.
TEST_F(FileManagerTest, TextIsReadAndWrittenInEachFilesOwnForm) {
  const QString before = QString::fromUtf8("Başlık: çay\nsatır iki\n");
  const QString after = QString::fromUtf8("Başlık: çay ve şeker\nsatır iki\n");
  struct Case {
    const char* why;
    const char* encoding;  // iconv's name
    QByteArray mark;
    bool crlf;
  } cases[] = {
      {"Windows-1254", "WINDOWS-1254", {}, false},
      {"Windows-1254 with CR LF line breaks", "WINDOWS-1254", {}, true},
      {"UTF-16 LE with its mark", "UTF-16LE", "\xFF\xFE", false},
      {"UTF-16 BE with its mark and CR LF", "UTF-16BE", "\xFE\xFF", true},
      {"UTF-8 with its mark", "UTF-8", "\xEF\xBB\xBF", true},
  };
  const auto in_form = [](const Case& c, QString text) {
    if (c.crlf) text.replace("\n", "\r\n");
    return c.mark + zelo::test::iconv_from_utf8(c.encoding, text);
  };
  for (const int64_t chunk : {int64_t{1} << 20, int64_t{8}}) {
    gw::ScopedAdaptive adaptive({{"chunk_size", chunk}});
    const bool large = chunk == 8;  // read as a large file is, line breaks and mark kept
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (large ? ", above chunk_size" : ""));
      zelo::workspace::ScannerCache::instance().clear();
      project.write("notes.txt", in_form(c, before));
      QString expected = before;
      if (large && c.crlf) expected.replace("\n", "\r\n");
      if (large && !c.mark.isEmpty()) expected.prepend(QChar(0xFEFF));
      EXPECT_EQ(text_of(fm.read_file("notes.txt")), expected);
      const auto lines = fm.read_file_lines("notes.txt", 2, 2);
      ASSERT_TRUE(lines) << lines.error().toStdString();
      EXPECT_EQ(lines->text, QString::fromUtf8("satır iki"));

      ASSERT_TRUE(fm.write_file("notes.txt", after));
      EXPECT_EQ(project.read("notes.txt"), in_form(c, after));
      EXPECT_EQ(zelo::test::iconv_to_utf8(c.encoding, project.read("notes.txt").mid(c.mark.size())).remove('\r'),
                after);
    }
  }

  const QByteArray turkish = zelo::test::iconv_from_utf8("WINDOWS-1254", before);
  project.write("notes.txt", turkish);
  const auto refused = fm.write_file("notes.txt", QString::fromUtf8("Заголовок\n日本\n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "[SECURITY] Windows-1254 cannot hold 11 characters of the text (З а г о л, first on line 1); nothing "
            "was written");
  EXPECT_EQ(zelo::workspace::describe_write_refusal(refused.error()),
            "Windows-1254 cannot hold 11 characters of the text (З а г о л, first on line 1); nothing was written");
  EXPECT_EQ(project.read("notes.txt"), turkish);
  EXPECT_EQ(names(), QStringList{"notes.txt"}) << "no temporary or backup sibling left";

  // The text's own declaration names what it is written in, over a file
  // or as a new one.
  const QString declared = QString::fromUtf8("# -*- coding: latin-1 -*-\nname = \"Müller\"\n");
  ASSERT_TRUE(fm.write_file("tool.py", declared));
  EXPECT_EQ(project.read("tool.py"), zelo::test::iconv_from_utf8("ISO-8859-1", declared));
  EXPECT_FALSE(fm.write_file("tool.py", declared + QString::fromUtf8("price = \"5 €\"\n")));
  const QString now_utf8 = QString::fromUtf8("# -*- coding: utf-8 -*-\nprice = \"5 €\"\n");
  ASSERT_TRUE(fm.write_file("tool.py", now_utf8));
  EXPECT_EQ(project.read("tool.py"), now_utf8.toUtf8());
}

TEST_F(FileManagerTest, RepeatedMissingReadsAreLoggedTwice) {
  const QString name = "gone-" + QString::number(::getpid()) + "-" + QString::number(::time(nullptr)) + ".txt";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text_of(fm.read_file(name)), std::nullopt);
  const std::string message = "[SECURITY] File not found: " + project.file(name).toStdString();
  EXPECT_EQ(log.count("[SECURITY] File read failed: " + message), 1);
  EXPECT_EQ(log.count("[SECURITY] Repeated missing file suppressed: " + message), 1);
  EXPECT_EQ(FileManager::missing_file_log_count(QString::fromStdString(message)), 6);
}

TEST_F(FileManagerTest, CachedFileTruncatedUnderTheSameTimeIsReadAfresh) {
  gw::ScopedAdaptive adaptive({{"chunk_size", 64}});
  QByteArray content;
  for (int i = 0; i < 5000; ++i) content += "row " + QByteArray::number(i) + "\n";
  const QString path = project.write("data.txt", content);
  gw::set_mtime(path, 1700000000);
  ASSERT_EQ(text_of(fm.read_file("data.txt")), QString::fromUtf8(content));
  // Another program truncates the file; the modification time happens to
  // stay the same, but the size tells the cache that its scanner is stale.
  ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 100), 0);
  gw::set_mtime(path, 1700000000);
  EXPECT_EQ(text_of(fm.read_file("data.txt")), QString::fromUtf8(content.left(100)));
  EXPECT_FALSE(log.has("[PERFORMANCE] mmap fallback to normal read:"));
}

TEST_F(FileManagerTest, SystemFileProfileCheck) {
  const QString profile = project.write("Microsoft.PowerShell_profile.ps1", "Set-Alias x y");
  const QString other = project.write("notes.txt", "n");
  int asked = 0;
  std::optional<bool> answer = false;
  FileManager gateway(project.path(), plenty, [&](const QString&) {
    ++asked;
    return answer;
  });
  EXPECT_EQ(shown(gateway.safe_read_system_file(profile)), "PowerShell profili mevcut değil: " + profile);
  answer = std::nullopt;  // PowerShell could not be asked
  EXPECT_EQ(shown(gateway.safe_read_system_file(profile)), "Set-Alias x y");
  EXPECT_EQ(shown(gateway.safe_read_system_file(other)), "n");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(shown(fm.safe_read_system_file(profile)), "Set-Alias x y");  // no PowerShell here
}

// ----------------------------------------------------------------- writes

// The model writes leak/<key>.txt with a held key that holds a "/": the
// file is made where the model said, and no record the log file keeps
// (each masked whole as the log sink masks it) names a piece of the key,
// neither the folder the write created nor the file.
TEST_F(FileManagerTest, AHeldKeyAPathSplitsIntoAFolderAndANameIsInNoLogRecord) {
  const QString key = QStringLiteral("sk-ab12/cd34ef56");
  zelo::common::HeldSecretShare held;
  held.publish({key});
  ASSERT_TRUE(fm.write_file("leak/" + key + ".txt", QStringLiteral("x\n")));
  EXPECT_EQ(project.read("leak/sk-ab12/cd34ef56.txt"), "x\n");
  EXPECT_TRUE(log.has("[SECURITY] Directory created: " + project.file("leak").toStdString() + "/*******"));
  for (const std::string& line : log.lines()) {
    const std::string kept = zelo::logging::log_message_text(line);
    EXPECT_EQ(kept.find("sk-ab12"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("cd34ef56"), std::string::npos) << kept;
  }
}

// The folder a held key's "/" splits off is looked up by its real path:
// a second write into it creates nothing and says nothing was created.
TEST_F(FileManagerTest, AnExistingFolderWhosePathHoldsAHeldKeyIsNotReportedAsCreated) {
  const QString key = QStringLiteral("sk-ab12/cd34ef56");
  zelo::common::HeldSecretShare held;
  held.publish({key});
  ASSERT_TRUE(fm.write_file("leak/" + key + ".txt", QStringLiteral("x\n")));
  ASSERT_TRUE(fm.write_file("leak/" + key + ".txt", QStringLiteral("y\n")));
  EXPECT_EQ(project.read("leak/sk-ab12/cd34ef56.txt"), "y\n");
  int created = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("Directory created") != std::string::npos) ++created;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(FileManagerTest, WriteCreatesFoldersAndLeavesNoSiblings) {
  ASSERT_TRUE(fm.write_file("a/b/c.txt", QString::fromUtf8("merhaba dünya\n")));
  EXPECT_EQ(project.read("a/b/c.txt"), "merhaba dünya\n");
  EXPECT_EQ(names("a/b"), QStringList{"c.txt"});
  EXPECT_TRUE(log.has("[SECURITY] Directory created: " + project.file("a/b").toStdString()));
  EXPECT_TRUE(log.has("[SECURITY] Atomic write successful: " + project.file("a/b/c.txt").toStdString()));

  // Overwriting takes a backup and removes it afterwards; the mode stays.
  const QString script = project.write("build.sh", "#!/bin/sh\necho old\n");
  ::chmod(QFile::encodeName(script).constData(), 0750);
  ASSERT_TRUE(fm.write_file("build.sh", "#!/bin/sh\necho new\n"));
  EXPECT_EQ(project.read("build.sh"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(gw::file_mode(script), 0750u);
  EXPECT_TRUE(log.has("[SECURITY] Backup created: " + script.toStdString() + ".backup"));
  EXPECT_EQ(names(), (QStringList{"a", "build.sh"}));
}

TEST_F(FileManagerTest, PlantedSiblingLinksAreNeverFollowed) {
  const QString victim = outside.write("bashrc", "keep me");
  project.write("index.html", "<p>old</p>");
  link(victim, "index.html.backup");
  link(victim, "index.html.tmp");
  ASSERT_TRUE(fm.write_file("index.html", "<p>new</p>"));
  EXPECT_EQ(project.read("index.html"), "<p>new</p>");
  EXPECT_EQ(outside.read("bashrc"), "keep me");
  // The planted links themselves are left alone: not the gateway's.
  EXPECT_TRUE(QFileInfo(project.file("index.html.backup")).isSymLink());
  EXPECT_EQ(names(), (QStringList{"index.html", "index.html.backup", "index.html.tmp"}));

  // A file name that is itself a link to the outside is refused.
  link(victim, "page.html");
  EXPECT_FALSE(fm.write_file("page.html", "x"));
  EXPECT_EQ(outside.read("bashrc"), "keep me");
}

TEST_F(FileManagerTest, RefusedWritesChangeNothing) {
  FileManager no_root(std::nullopt, plenty);
  const QString victim = outside.write("v.txt", "v");
  link(outside.path(), "out");
  struct Case {
    FileManager* gateway;
    QString path;
  } cases[] = {
      {&no_root, project.file("x.txt")}, {&fm, ""},          {&fm, "../x.txt"},
      {&fm, victim},                     {&fm, "out/v.txt"}, {&fm, "out/new/deep.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.gateway->write_file(c.path, "changed")) << c.path.toStdString();
    EXPECT_FALSE(c.gateway->write_file_bytes(c.path, "changed")) << c.path.toStdString();
    EXPECT_FALSE(c.gateway->delete_file(c.path)) << c.path.toStdString();
  }
  EXPECT_EQ(outside.read("v.txt"), "v");
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"v.txt"});
  EXPECT_EQ(names(), QStringList{"out"});
}

TEST_F(FileManagerTest, FailedReplaceKeepsOldFileAndBackup) {
  // The failed write's copy is this process's, recorded: the next write may
  // take its name.
  zelo::test::RecordingJournal journal(outside.path());
  project.write("old.txt", "old content");
  // The new text is larger than the file-size limit of the process, so
  // writing the temporary file fails half-way.
  EXPECT_FALSE(write_past_the_size_limit(fm, "old.txt"));
  EXPECT_EQ(project.read("old.txt"), "old content");
  EXPECT_EQ(project.read("old.txt.backup"), "old content");
  EXPECT_EQ(names(), (QStringList{"old.txt", "old.txt.backup"}));
  EXPECT_TRUE(log.has("[SECURITY] I/O error (" + project.file("old.txt").toStdString() + "):"));
  // The next successful write removes the stale backup.
  EXPECT_TRUE(fm.write_file("old.txt", "fresh"));
  EXPECT_EQ(names(), QStringList{"old.txt"});
}

// A "<name>.backup" of the user's is never replaced or removed by a write
// of its file, on any road (text, the editor's bytes in the file's own
// encoding, a write in place): the write's own copy takes a hidden name of
// the gateway's while the user's holds the name, and goes after the write;
// each copy and temporary is recorded until it is gone. A failed write
// keeps its own copy beside the file, and still not over the user's.
TEST_F(FileManagerTest, AUsersBackupIsNeverReplacedOrRemoved) {
  const QByteArray users = "the user's own copy, not the file's\n";
  const struct {
    const char* road;
    std::function<bool(FileManager&)> write;
    QByteArray written;
  } roads[] = {
      {"text", [](FileManager& f) { return f.write_file("a.txt", "new").has_value(); }, "new"},
      {"the editor's bytes", [](FileManager& f) { return f.write_file_bytes("a.txt", "n\xfc", "ISO-8859-1").has_value(); },
       "n\xfc"},
      {"in place", [](FileManager& f) { return f.safe_write_file("a.txt", "placed", false, true).has_value(); },
       "placed"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    zelo::test::TempDir app;
    {
      zelo::test::RecordingJournal journal(app.path());
      project.write("a.txt", "old");
      project.write("a.txt.backup", users);
      ASSERT_TRUE(road.write(fm));
      EXPECT_EQ(project.read("a.txt"), road.written);
      EXPECT_EQ(project.read("a.txt.backup"), users);
      EXPECT_EQ(names(), (QStringList{"a.txt", "a.txt.backup"})) << "the write's own copy went";
      EXPECT_TRUE(log.has("[SECURITY] Backup created: " + project.file(".a.txt.").toStdString()))
          << "a hidden copy of the gateway's own";
    }
    EXPECT_EQ(QDir(app.file("write_journal")).entryList(QDir::Files), QStringList()) << "every record closed";
  }

  // The write fails half-way (the new text is larger than the process may
  // write): the file and both copies stay, the user's as it was.
  project.write("a.txt", "old");
  EXPECT_FALSE(write_past_the_size_limit(fm, "a.txt"));
  EXPECT_EQ(project.read("a.txt"), "old");
  EXPECT_EQ(project.read("a.txt.backup"), users);
  const QStringList left = names();
  ASSERT_EQ(left.size(), 3) << left.join(' ').toStdString();
  EXPECT_TRUE(left[0].startsWith(".a.txt.") && left[0].endsWith(".zelo-backup")) << left[0].toStdString();
  EXPECT_EQ(project.read(left[0]), "old");
}

TEST_F(FileManagerTest, WriteStepRefusals) {
  project.write("plain.txt", "p");
  EXPECT_FALSE(fm.write_file("plain.txt/sub/inner.txt", "x"));
  EXPECT_TRUE(log.has("[SECURITY] Directory creation failed: " + project.file("plain.txt/sub").toStdString()));
  EXPECT_FALSE(fm.write_file("plain.txt/inner.txt", "x"));
  EXPECT_EQ(project.read("plain.txt"), "p");

  {
    gw::ScopedAdaptive adaptive({{"disk_space_buffer_mb", int64_t{1} << 40}});
    EXPECT_FALSE(fm.write_file("new/space.txt", "x"));
    EXPECT_TRUE(log.has("[SECURITY] Insufficient disk space: " + project.file("new/space.txt").toStdString()));
    EXPECT_TRUE(QFileInfo(project.file("new")).isDir());  // folders made by the call stay
    EXPECT_FALSE(QFileInfo::exists(project.file("new/space.txt")));
  }

  QDir().mkpath(project.file("dir.txt/child"));
  EXPECT_FALSE(fm.write_file("dir.txt", "x"));
  EXPECT_TRUE(QFileInfo(project.file("dir.txt/child")).isDir());
  EXPECT_FALSE(QFileInfo::exists(project.file("dir.txt.backup")));
  if (::geteuid() != 0) {
    QDir().mkpath(project.file("ro"));
    ::chmod(QFile::encodeName(project.file("ro")).constData(), 0555);
    EXPECT_FALSE(fm.write_file("ro/x.txt", "x"));
    EXPECT_TRUE(log.has("[SECURITY] Write permission denied: " + project.file("ro").toStdString()));
  }
}

// The free space that counts is the one of the volume the write goes to:
// what the write puts there (the text, and the backup of the file it
// replaces) plus a fixed margin of 16 MiB. A small volume with room takes
// the write; a full one refuses it, with its reason, and nothing changes.
TEST_F(FileManagerTest, TheFreeSpaceOfTheTargetsVolumeDecidesAWrite) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const QString ten_kb(10 * 1024, u'x');
  struct Case {
    const char* why;
    uint64_t free_bytes;
    qsizetype old_size;  // -1: no file there yet
    bool written;
  } cases[] = {
      {"an empty 20 MB volume takes a 10 KB file", 20 * kMiB, -1, true},
      {"1 MB free refuses it", 1 * kMiB, -1, false},
      {"exactly the margin and the text fits", 16 * kMiB + 10 * 1024, -1, true},
      {"one byte less does not", 16 * kMiB + 10 * 1024 - 1, -1, false},
      {"the backup of a 10 MB file counts too", 20 * kMiB, 10 * 1024 * 1024, false},
      {"a small old file leaves room", 20 * kMiB, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(project.file("vol")).removeRecursively();
    if (c.old_size >= 0) project.write("vol/f.txt", QByteArray(c.old_size, 'o'));
    QList<int> asked_for;
    FileManager small(project.path(), plenty, {}, [&](int dir_fd) -> std::optional<uint64_t> {
      asked_for << dir_fd;
      return c.free_bytes;
    });
    const auto written = small.write_file("vol/f.txt", ten_kb);
    EXPECT_EQ(written.has_value(), c.written) << written.error().toStdString();
    EXPECT_FALSE(asked_for.isEmpty()) << "the target's own folder is asked";
    if (c.written) {
      EXPECT_EQ(project.read("vol/f.txt").size(), 10 * 1024);
      continue;
    }
    EXPECT_TRUE(written.error().startsWith("[SECURITY] Insufficient disk space: " + project.file("vol/f.txt")))
        << written.error().toStdString();
    EXPECT_EQ(zelo::workspace::describe_write_refusal(written.error()), "no space left on the project's disk");
    EXPECT_EQ(QFileInfo(project.file("vol/f.txt")).size(), c.old_size < 0 ? 0 : c.old_size);
    EXPECT_EQ(names("vol"), c.old_size < 0 ? QStringList() : QStringList{"f.txt"}) << "no temporary or backup left";
  }
  // A file system without figures does not stop a write.
  FileManager unknown(project.path(), plenty, {}, [](int) { return std::optional<uint64_t>(); });
  EXPECT_TRUE(unknown.write_file("vol/g.txt", ten_kb));
}

TEST(FileManagerRules, RefusalsAreToldInAFewWords) {
  const struct {
    const char* refusal;
    const char* told;
  } cases[] = {
      {"[SECURITY] Insufficient disk space: /p/a.txt (0 MB free, 17 MB needed)", "no space left on the project's disk"},
      {"[SECURITY] I/O error (/p/a.txt): [Errno 28] No space left on device: '/p/a.txt'",
       "no space left on the project's disk"},
      {"[SECURITY] Write permission denied: /p", "no permission to write there"},
      {"[SECURITY] Permission error: /p/a.txt", "no permission to write there"},
      {"[SECURITY] I/O error (/p/a.txt): [Errno 30] Read-only file system: '/p/a.txt'",
       "the project's disk is read-only"},
      {"[SECURITY] Project folder unavailable: /p", "the project folder is unavailable"},
      {"[SECURITY] Path outside workspace or no project open: ../x", "the path is outside the project (or no project is open)"},
      {"[SECURITY] File name too long: 300 bytes (limit 255): /p/x", "the file name is too long"},
      {"[SECURITY] Path escape blocked: a symbolic link is on the way to /p/l/a.txt", "a symbolic link is in the way"},
      {"[SECURITY] I/O error (/p/d): target is a folder: /p/d", "a folder is in the way"},
      {"[SECURITY] I/O error (/p/f/a.txt): [Errno 20] Not a directory: '/p/f/a.txt'", "a file is in the way of its folder"},
      // Unknown texts are shown without their tag.
      {"[SECURITY] Something new: /p/a.txt", "Something new: /p/a.txt"},
      {"", "the write was refused"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelo::workspace::describe_write_refusal(QString::fromUtf8(c.refusal)), QString::fromUtf8(c.told))
        << c.refusal;
}

TEST_F(FileManagerTest, SettingsChooseDirectWritesAndNoBackup) {
  gw::ScopedSettings settings({{"enable_atomic_write", false}, {"enable_backup", false}, {"max_file_size_mb", "x"}});
  FileManager direct(project.path(), plenty);
  project.write("d.txt", "before");
  ASSERT_TRUE(direct.write_file("d.txt", "after"));
  EXPECT_EQ(project.read("d.txt"), "after");
  EXPECT_TRUE(log.has("[SECURITY] File written: " + project.file("d.txt").toStdString()));
  EXPECT_FALSE(log.has("[SECURITY] Backup created"));
  // A text setting counts as the default limit.
  EXPECT_TRUE(direct.check_file_size(project.file("d.txt")).has_value());
}

TEST_F(FileManagerTest, WritingReleasesTheCachedScanner) {
  gw::ScopedAdaptive adaptive({{"chunk_size", 8}});
  project.write("big.txt", "first version\n");
  EXPECT_EQ(text_of(fm.read_file("big.txt")), "first version\n");
  EXPECT_EQ(zelo::workspace::ScannerCache::instance().keys().size(), 1u);
  ASSERT_TRUE(fm.write_file("big.txt", "second version\n"));
  EXPECT_TRUE(zelo::workspace::ScannerCache::instance().keys().empty());
  EXPECT_EQ(text_of(fm.read_file("big.txt")), "second version\n");
}

TEST_F(FileManagerTest, ConcurrentWritesOfOnePathDoNotMix) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      FileManager own(project.path(), plenty);
      for (int i = 0; i < 25; ++i) {
        if (!own.write_file("shared.txt", QString(5000 + t, QChar('a' + t)))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const QByteArray content = project.read("shared.txt");
  ASSERT_FALSE(content.isEmpty());
  EXPECT_EQ(content, QByteArray(content.size(), content[0]));
  EXPECT_EQ(content.size(), 5000 + (content[0] - 'a'));
  EXPECT_EQ(names(), QStringList{"shared.txt"});
}

// ----------------------------------------------------------------- delete, list

TEST_F(FileManagerTest, DeleteFile) {
  project.write("a.txt", "x");
  QDir().mkpath(project.file("folder"));
  EXPECT_TRUE(fm.delete_file("a.txt"));
  EXPECT_FALSE(QFileInfo::exists(project.file("a.txt")));
  EXPECT_FALSE(fm.delete_file("a.txt"));
  EXPECT_FALSE(fm.delete_file("folder"));
  EXPECT_TRUE(QFileInfo(project.file("folder")).isDir());
  EXPECT_TRUE(log.has("[SECURITY] File deletion error (" + project.file("folder").toStdString() + "):"));
}

TEST_F(FileManagerTest, ListFiles) {
  for (const char* rel : {"top.txt", ".env", ".idea/x", ".vscode/x", ".trae/x", ".git/x", "node_modules/m.js",
                          "__pycache__/c.pyc", ".venv/v", "a/b/c/d/f.txt", "a/b/c/d/e/f.txt", "a/node_modules/n.js",
                          "a/.git/HEAD", "a/.idea/kept.xml"}) {
    project.write(rel, "x");
  }
  link(project.file("a"), "a_link");
  QStringList flat = fm.list_files();
  flat.sort();
  EXPECT_EQ(flat, (QStringList{".env", "a", "a_link", "top.txt"}));

  QStringList deep = fm.list_files(std::nullopt, true);
  deep.sort();
  // The recursive walk prunes only __pycache__, node_modules, .git and .venv.
  EXPECT_EQ(deep, (QStringList{".env", ".idea/x", ".trae/x", ".vscode/x", "a/.idea/kept.xml", "a/b/c/d/f.txt",
                               "top.txt"}));
  QStringList sub = fm.list_files(project.file("a/b"), true);
  sub.sort();
  EXPECT_EQ(sub, (QStringList{"c/d/e/f.txt", "c/d/f.txt"}));

  EXPECT_TRUE(fm.list_files(project.file("missing")).isEmpty());
  EXPECT_TRUE(log.has("[SECURITY] File listing error: [Errno 2] No such file or directory"));
  EXPECT_TRUE(fm.list_files(project.file("missing"), true).isEmpty());
  EXPECT_TRUE(FileManager(std::nullopt, plenty).list_files().isEmpty());
}

}  // namespace

// ----------------------------------------------------------------- hostile names and links

namespace {

QString with_nul(const QString& before, const QString& after) { return before + QChar(u'\0') + after; }

}  // namespace

// Link loops a model can make with two allowed `ln -s` commands, a link to
// itself, and a chain longer than the kernel follows (40 links): every
// gateway operation refuses them, none recurses without bound, and the links
// and their neighbours stay as they were.
TEST_F(FileManagerTest, LinkLoopsAreRefusedByEveryOperation) {
  project.write("real.txt", "end");
  link("loop_b", "loop_a");
  link("loop_a", "loop_b");
  link("self", "self");
  for (int i = 0; i < 50; ++i) link(i == 49 ? QString("real.txt") : QString("c%1").arg(i + 1), QString("c%1").arg(i));
  link("..", "d/up");  // a folder that contains its own parent
  gw::ScopedAdaptive adaptive({{"chunk_size", 1}});  // every read would go through the scanner

  const QString loops[] = {"loop_a", "loop_a/x.txt", "self", "self/x.txt", "c0", "c0/x.txt", "LOOP_A/../self"};
  for (const QString& name : loops) {
    SCOPED_TRACE(name.toStdString());
    const QString full = project.file(name);
    EXPECT_EQ(fm.resolve_workspace_path(name), std::nullopt);
    EXPECT_EQ(fm.resolve_workspace_path(full), std::nullopt);
    EXPECT_EQ(fm.get_full_path(name), std::nullopt);
    EXPECT_EQ(fm.resolve_case_insensitive(name), std::nullopt);
    EXPECT_EQ(fm.resolve_case_insensitive(name.toUpper()), std::nullopt);
    EXPECT_FALSE(fm.is_within_workspace_path(full));
    EXPECT_FALSE(fm.read_file(name).has_value());
    EXPECT_FALSE(fm.safe_read_file(full).has_value());
    EXPECT_FALSE(fm.check_file_size(full).has_value());
    EXPECT_FALSE(fm.write_file(name, "x").has_value());
    EXPECT_FALSE(fm.safe_write_file(name, "x", /*atomic=*/false, /*backup=*/true).has_value());
    EXPECT_FALSE(fm.delete_file(name).has_value());
    EXPECT_THROW(zelo::workspace::get_scanner(full), zelo::workspace::ScannerError);
    EXPECT_TRUE(fm.list_files(full).isEmpty());
  }
  EXPECT_TRUE(fm.list_files().contains("loop_a"));
  EXPECT_TRUE(fm.list_files(std::nullopt, true).contains("real.txt"));
  EXPECT_EQ(text_of(fm.read_file("c30")), "end");  // a chain within the limit still resolves
  EXPECT_EQ(project.read("real.txt"), "end");
  for (const char* name : {"loop_a", "loop_b", "self", "c0", "c49", "d/up"}) {
    EXPECT_TRUE(QFileInfo(project.file(name)).isSymLink()) << name;
  }
}

// A name holding a NUL would reach the kernel cut short ("a.txt\0b" names
// a.txt), and one holding an unpaired surrogate would be written under some
// other name: every operation refuses them before any file call, and a.txt is
// never read, written or unlinked in their place (not even by the clean-up of
// a backup named after them).
TEST_F(FileManagerTest, NamesTheFileSystemCannotHoldAreRefusedAndTouchNothing) {
  project.write("a.txt", "keep");
  const QString hostile[] = {with_nul("a.txt", "b"), with_nul("a.txt", ""), with_nul("a.txt", ".backup"),
                             with_nul("sub", "/a.txt"), QString("a") + QChar(0xD800) + ".txt"};
  for (const QString& name : hostile) {
    SCOPED_TRACE(zelo::common::printable_path(name).toStdString());
    const QString full = project.path() + "/" + name;
    for (const auto& refused : {fm.write_file(name, "changed"), fm.safe_write_file(name, "changed", false, true),
                                fm.write_file(full, "changed"), fm.delete_file(name), fm.delete_file(full)}) {
      ASSERT_FALSE(refused.has_value());
      EXPECT_TRUE(refused.error().startsWith("[SECURITY] Invalid path:")) << refused.error().toStdString();
    }
    for (const auto& read : {fm.read_file(name), fm.safe_read_file(full), fm.safe_read_file(name)}) {
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().startsWith("[SECURITY] Invalid path:")) << read.error().toStdString();
    }
    EXPECT_FALSE(fm.check_file_size(full).has_value());
    EXPECT_EQ(fm.resolve_workspace_path(name), std::nullopt);
    EXPECT_EQ(fm.get_full_path(name), std::nullopt);
    EXPECT_TRUE(fm.list_files(full).isEmpty());
  }
  EXPECT_EQ(project.read("a.txt"), "keep");
  EXPECT_EQ(names(), QStringList{"a.txt"});
}

// Names near the file system's 255-byte limit, ASCII and Turkish (two bytes
// a letter), are written and rewritten: the temporary and backup siblings
// are shortened (the backup with a hash of the whole name) so that they fit,
// and none is left behind. A name over the limit is refused with that reason
// before anything is created.
TEST_F(FileManagerTest, LongNamesAreWrittenAndRewritten) {
  std::vector<QString> long_names;
  for (int bytes : {240, 247, 248, 249, 254, 255}) long_names.push_back(QString(bytes - 4, 'a') + ".txt");
  const QString letters = QString::fromUtf8("şğüıöçİŞ");
  for (int count : {118, 122, 125}) {  // 240, 248 and 254 bytes
    QString name;
    for (int i = 0; i < count; ++i) name += letters[i % letters.size()];
    long_names.push_back(name + ".txt");
  }
  for (const QString& name : long_names) {
    SCOPED_TRACE(QString::number(name.toUtf8().size()).toStdString() + " bytes");
    ASSERT_TRUE(fm.write_file(name, "first").has_value());
    const auto rewritten = fm.write_file(name, QString::fromUtf8("ikinci sürüm"));
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().toStdString();
    EXPECT_EQ(project.read(name), QByteArray("ikinci sürüm"));
    const QString backup = FileManager::backup_path_for(project.file(name));
    EXPECT_TRUE(log.has("[SECURITY] Backup created: " + backup.toStdString()));
    EXPECT_EQ(names(), QStringList{name});
    ASSERT_TRUE(fm.delete_file(name).has_value());
  }
  const QString hashed = QFileInfo(FileManager::backup_path_for(project.file(QString(251, 'a') + ".txt"))).fileName();
  EXPECT_LE(hashed.toUtf8().size(), 255);
  EXPECT_TRUE(hashed.endsWith(".backup"));

  QString turkish_over;
  for (int i = 0; i < 126; ++i) turkish_over += letters[i % letters.size()];
  for (const QString& name : {QString(252, 'z') + ".txt", turkish_over + ".txt"}) {
    const auto refused = fm.write_file("new/" + name, "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().startsWith(
        QString("[SECURITY] File name too long: %1 bytes (limit 255)").arg(name.toUtf8().size())))
        << refused.error().toStdString();
  }
  EXPECT_TRUE(names().isEmpty());
}

// The tool gateway hands the gateway's own reason to the tool runners.
TEST_F(FileManagerTest, ToolGatewayPassesTheRealReasonOn) {
  zelo::workspace::FileManagerToolGateway tools(fm);
  project.write("plain.txt", "p");
  EXPECT_EQ(tools.write_file("../x.txt", "x").error().toStdString(),
            "[SECURITY] Path outside workspace or no project open: ../x.txt");
  EXPECT_TRUE(tools.write_file(QString(300, 'x') + ".txt", "x").error().startsWith("[SECURITY] File name too long"));
  EXPECT_TRUE(tools.write_file("plain.txt/inner.txt", "x").error().startsWith("[SECURITY] I/O error ("));
  EXPECT_TRUE(tools.write_file(with_nul("plain.txt", "x"), "x").error().startsWith("[SECURITY] Invalid path:"));
  EXPECT_EQ(tools.read_file("missing.txt").error(), "[SECURITY] File not found: " + project.file("missing.txt"));
  ASSERT_TRUE(tools.write_file("ok.txt", "fine").has_value());
  EXPECT_EQ(*tools.read_file("ok.txt"), "fine");
  EXPECT_EQ(project.read("plain.txt"), "p");
}
