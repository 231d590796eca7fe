// The spell checker's programming word lists: the list format, gzipped
// lists, damaged and missing files, and the lists of the npm install.
#include "core/diagnostics/known_word_list.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QFileInfo>

#include "support/temp_dir.h"

using namespace zelo::diagnostics;

namespace {

// Checks the programming word lists by two roads: list text handed over in memory, then closed
// with finish, and whole folders read by load. The helper here packs bytes as gzip, so the folder
// test can write good, cut and mislabelled lists side by side and see which words arrive. The last
// test reads the default folders and skips itself when fewer than three are found.
QByteArray gzipped(const QByteArray& plain) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer in place of its own wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for the settings made above, so one deflate call with
  // Z_FINISH can reach Z_STREAM_END without growing the buffer.
  QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(plain.size()))), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Without this cut the unused zero bytes of the bound would follow the gzip trailer.
  out.resize(static_cast<int>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

}  // namespace

TEST(KnownWordList, EntriesMarkersCaseAndTheWordsInsideAnEntry) {
  KnownWordList list;
  list.add_list_text(QStringLiteral(
      "\n# cspell-tools: keep-case no-split\n"
      "kwargs\n"
      "  GitHub  \n"
      "*Auth*\n"
      "Goog+\n"
      "~Stdout\n"
      "!recieve\n"
      "Hewlett-Packard\n"
      "L'Oreal\n"
      "Bank of Nowhere\n"));
  // Comes after the last text and before the first lookup.
  list.finish();
  struct Case {
    const char* word;
    bool known;
  };
  // Lookups ignore case. An entry with a hyphen or blanks is known by its parts too: "hewlett" and
  // "nowhere" are found. A curly apostrophe matches the straight one of the list, but é does not
  // match e.
  const Case cases[] = {
      {"kwargs", true},          {"KWARGS", true},     {"github", true},  {"GitHub", true},
      {"auth", true},            {"goog", true},       {"stdout", true},  {"Hewlett-Packard", true},
      {"hewlett", true},         {"Packard", true},    {"l'oreal", true}, {"L’Oréal", false},
      {"L’Oreal", true},         {"nowhere", true},    {"recieve", false},  // a forbidden word is not a known one
      {"# cspell-tools", false}, {"", false},          {"kwarg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(list.contains(QString::fromUtf8(c.word)), c.known) << c.word;
}

TEST(KnownWordList, PlainAndGzippedListsLoadAndBadOnesAreLeftOut) {
  zelo::test::TempDir folder;
  folder.write(QStringLiteral("dict/plain.txt"), "config\nstderr\n");
  folder.write(QStringLiteral("dict/packed.txt.gz"), gzipped("numpy\nasyncio\n"));
  // Cut short, and not gzip at all: both are left out, the rest loads.
  folder.write(QStringLiteral("dict/cut.txt.gz"), gzipped("zzcutword\n").left(12));
  // If this text were read as a plain list in spite of its name, "not" and "gzip" would become
  // known; both are looked up below.
  folder.write(QStringLiteral("dict/fake.txt.gz"), "not gzip\n");
  folder.write(QStringLiteral("dict/notes.md"), "mdword\n");
  const KnownWordList list =
      KnownWordList::load({folder.file(QStringLiteral("dict")), folder.file(QStringLiteral("missing"))});
  for (const char* w : {"config", "stderr", "numpy", "asyncio"}) EXPECT_TRUE(list.contains(QString::fromUtf8(w))) << w;
  for (const char* w : {"zzcutword", "mdword", "not", "gzip"}) EXPECT_FALSE(list.contains(QString::fromUtf8(w))) << w;
  // Counts the lists that were really read, plain.txt and packed.txt.gz, not the five files in the
  // folder.
  EXPECT_EQ(list.files().size(), 2);
  EXPECT_FALSE(read_word_list_file(folder.file(QStringLiteral("dict/cut.txt.gz"))));
  EXPECT_FALSE(read_word_list_file(folder.file(QStringLiteral("dict/none.txt"))));
  EXPECT_TRUE(KnownWordList::load({folder.file(QStringLiteral("missing"))}).empty());
}

// The lists scripts/install-deps.sh installs (skipped without them).
TEST(KnownWordList, TheListsOfTheNpmInstall) {
  const QStringList folders = default_known_word_folders();
  if (folders.size() < 3) GTEST_SKIP() << "the @cspell word lists are not installed";
  const KnownWordList list = KnownWordList::load(folders);
  // softwareTerms ships gzipped.
  EXPECT_TRUE(std::any_of(list.files().begin(), list.files().end(),
                          [](const QString& f) { return f.endsWith(QLatin1String(".txt.gz")); }));
  for (const char* w : {"config", "args", "kwargs", "stdout", "github", "GitHub", "numpy", "webhook"})
    EXPECT_TRUE(list.contains(QString::fromUtf8(w))) << w;
  // Misspellings must stay unknown however large the lists are, and so must "doesn", the piece
  // left when "doesn't" is cut at its apostrophe.
  for (const char* w : {"recieve", "definately", "okudumm", "doesn"}) EXPECT_FALSE(list.contains(QString::fromUtf8(w))) << w;
}
