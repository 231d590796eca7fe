// Spell checking one editor text: a generated 10,000-line Python module
// with Turkish and English comments, docstrings and strings (a handful of
// typos), cut to the 200,000 characters (whole lines) the buffer pass hands
// the checker.
//
//   BM_SpellcheckWarmVersusWordPattern: a pass whose verdicts are cached
//     (every refresh after the first) against one plain pass of the word
//     pattern over the same text, timed in the same run. Goal: within 2x.
//   BM_SpellcheckColdPass: the first pass after the dictionaries loaded
//     (every word asks Hunspell).
//   BM_SpellcheckLoad: loading both dictionaries.
//   BM_SpellcheckMemory: heap held by the loaded checker after a pass
//     (dictionaries and verdict cache) against the two dictionaries in
//     plain Hunspell objects, same run. Goal: within 1.2x.
// Skipped when the dictionaries are not installed.
#include <benchmark/benchmark.h>

#include "bench_services.h"
#include <hunspell/hunspell.hxx>
#include <malloc.h>

#include <QFile>
#include <QStringList>
#include <chrono>

#include "core/common/regex_factory.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/diagnostics/spellcheck.h"

namespace {

using namespace zelo;
using Clock = std::chrono::steady_clock;

// Keeps the fraction, because the target duration counts in double: 2,500 microseconds give 2.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The generator puts these sentences inside triple-quoted docstrings and single-quoted strings, so
// an entry must hold no quote, backslash or line break; a line break would also upset its count of
// ten lines per block.
const QStringList kTurkish = {
    "Verilen sayıların toplamını hesaplar ve sonucu döndürür",
    "Kullanıcının seçtiği dosyaları okur, satırları temizler",
    "Bağlantı kurulamazsa işlem yeniden denenir",
    "Ağaçların dallarını dolaşırken düğümleri sayar",
    "kitaplarımızdan birini seçip başlığını gösterir",
    "Hata oluşursa kayıt dosyasına yazılır ve kullanıcıya bildirilir",
    "İnsanlar için anlaşılır bir ileti hazırlar",
    "Önbellekteki eski kayıtları siler, yenilerini ekler",
};
// Picked with index (i * 3) % size, so blocks 0, 1, 2, 3 take entries 0, 3, 6, 1. All eight get
// used only because 3 and 8 share no factor; with nine entries just 0, 3 and 6 would appear.
const QStringList kEnglish = {
    "Returns the number of items that match the given pattern",
    "Reads the configuration file and validates every entry",
    "The quick brown fox jumps over the lazy dog",
    "Retries the request when the connection drops unexpectedly",
    "Builds the report from the collected measurements",
    "Writes the cache to disk before the application closes",
    "Keeps track of open windows and their positions",
    "Converts the timestamps into the local time zone",
};
// Fewer than sixty typos, each written once.
const QStringList kTypos = {"recieve",  "definately", "bilgisyar", "seperate", "occured",   "untill",
                            "goverment", "accomodate", "tommorow",  "kullanci", "dosyalrı",  "baglanti"};

QString generated_text() {
  QString out = QStringLiteral("\"\"\"Üretilmiş modül: generated module for the spelling benchmark.\"\"\"\nimport os\n\n");
  // The header above already holds three lines.
  int line = 3;
  // Each block adds ten lines, so the loop stops after block 999 with 10,003 lines, before the cut
  // at the end.
  for (int i = 0; line < 10000; ++i) {
    const QString tr = kTurkish[i % kTurkish.size()];
    const QString en = kEnglish[(i * 3) % kEnglish.size()];
    // Blocks 7, 47, 87 and so on up to 447 get one typo each; from block 487 on, i / 40 is 12 or
    // more, past the list, and the string stays empty. The trailing space separates the typo from
    // the sentence that follows it in the comment line.
    const QString typo = (i % 40 == 7 && i / 40 < kTypos.size()) ? kTypos[i / 40] + u' ' : QString();
    // The single arg(i) fills each %1 first, as the lowest marker; the three-argument call then
    // fills %2, %3 and %4 together, so inserted text is not searched for markers again.
    out += QStringLiteral(
               "class Worker%1:\n"
               "    \"\"\"%2.\n"
               "\n"
               "    %3.\n"
               "    \"\"\"\n"
               "\n"
               "    def run(self, items):\n"
               "        # %4%3 (step %1)\n"
               "        message = 'işlem %1: %2'\n"
               "        return os.path.join(message, f\"out_{self.name}_%1.txt\")\n")
               .arg(i)
               .arg(tr, en, typo);
    // Must match the number of line breaks in the template above.
    line += 10;
  }
  return diagnostics::spelling_text(out, diagnostics::DiagnosticsController::kMaxSpellingChars);
}

// Built on the first call and kept until the program exits, so the benchmarks share one text and
// the reference stays valid.
const QString& text() {
  static const QString t = generated_text();
  return t;
}

// On false the run is already marked as skipped, and the caller must return at once, before its
// own set-up touches the dictionaries.
bool dictionaries_present(benchmark::State& state) {
  if (diagnostics::hunspell_dictionaries_present(diagnostics::default_hunspell_folder())) return true;
  state.SkipWithError("hunspell-tr or hunspell-en-us is not installed");
  return false;
}

// Counts bytes malloc has handed out across the process, not just for the spell checker, so only
// the difference between two readings is meaningful.
size_t heap_in_use() { return mallinfo2().uordblks; }

// Makes a new table on each call, so verdicts cached by an earlier benchmark or iteration do not
// carry over.
std::shared_ptr<diagnostics::HunspellTable> loaded_table() {
  auto table = std::make_shared<diagnostics::HunspellTable>();
  table->load();
  return table;
}

void BM_SpellcheckWarmVersusWordPattern(benchmark::State& state) {
  if (!dictionaries_present(state)) return;
  // The Turkish letters are listed because A-Z and a-z leave them out; without them a word such as
  // "döndürür" would be split. Runs under four letters do not count: "Reads the configuration"
  // gives two matches.
  const QRegularExpression word = common::make_regex(QStringLiteral("[A-Za-zÇĞİÖŞÜçğıöşü]{4,}"));
  const QString file = QStringLiteral("/bench/generated.py");
  auto table = loaded_table();
  diagnostics::DictionarySpellingCheck check(table);
  // This untimed pass fills the verdict cache; without it the first timed pass would be a cold
  // one.
  const size_t rows = check.get_spelling_diagnostics(file, text(), QStringLiteral("comments_strings"), 3.0).size();
  double pattern_ms = 0, spell_ms = 0;
  size_t words = 0;
  for (auto _ : state) {
    // Both passes are timed by hand within each iteration, so a slow spell on the machine touches
    // both sides of the ratio. The library's own time covers the two together.
    auto start = Clock::now();
    const common::RegexMatches matches = common::re_find_all(word, text());
    pattern_ms += ms(Clock::now() - start);
    words = matches.matches.size();
    start = Clock::now();
    benchmark::DoNotOptimize(check.get_spelling_diagnostics(file, text(), QStringLiteral("comments_strings"), 3.0));
    spell_ms += ms(Clock::now() - start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["warm_pass_ms"] = spell_ms / n;
  state.counters["word_pattern_ms"] = pattern_ms / n;
  // The totals can be divided directly, since both cover the same iterations.
  state.counters["warm_over_pattern"] = pattern_ms > 0 ? spell_ms / pattern_ms : 0;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["pattern_words"] = static_cast<double>(words);
  state.counters["text_chars"] = static_cast<double>(text().size());
}
// The library may call the function several times while it looks for an iteration count; each call
// loads and warms its own table first.
BENCHMARK(BM_SpellcheckWarmVersusWordPattern)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SpellcheckColdPass(benchmark::State& state) {
  if (!dictionaries_present(state)) return;
  for (auto _ : state) {
    // Loading stays outside the timing, and a new table is needed per iteration because the
    // previous one already holds the verdicts.
    state.PauseTiming();
    auto table = loaded_table();
    diagnostics::DictionarySpellingCheck check(table);
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        check.get_spelling_diagnostics(QStringLiteral("/bench/generated.py"), text(), QStringLiteral("comments_strings"), 3.0));
    state.PauseTiming();
    // Read before the reset below, which leaves the pointer empty.
    state.counters["cached_words"] = static_cast<double>(table->cached_words());
    table.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpellcheckColdPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpellcheckLoad(benchmark::State& state) {
  if (!dictionaries_present(state)) return;
  // The returned table is a temporary that is released at the end of the statement, so two
  // iterations do not hold their tables at once.
  for (auto _ : state) benchmark::DoNotOptimize(loaded_table());
}
BENCHMARK(BM_SpellcheckLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpellcheckMemory(benchmark::State& state) {
  if (!dictionaries_present(state)) return;
  const QString folder = diagnostics::default_hunspell_folder();
  // Returns a QByteArray by value; as a temporary it lives to the end of the full expression,
  // which keeps constData() valid while the Hunspell constructor runs.
  const auto path = [&](const char* name) { return QFile::encodeName(folder + u'/' + QLatin1String(name)); };
  double plain = 0, checker = 0;
  for (auto _ : state) {
    malloc_trim(0);
    size_t before = heap_in_use();
    {
      auto tr = std::make_unique<Hunspell>(path("tr_TR.aff").constData(), path("tr_TR.dic").constData());
      auto en = std::make_unique<Hunspell>(path("en_US.aff").constData(), path("en_US.dic").constData());
      // Must be read while both objects are alive; the braces then free them before the second
      // baseline is taken.
      plain = static_cast<double>(heap_in_use() - before);
    }
    malloc_trim(0);
    before = heap_in_use();
    {
      auto table = loaded_table();
      diagnostics::DictionarySpellingCheck check(table);
      // The diagnostics are a temporary freed at the end of this statement, so the reading below
      // includes the table and its verdicts but not the result rows.
      benchmark::DoNotOptimize(check.get_spelling_diagnostics(QStringLiteral("/bench/generated.py"), text(),
                                                              QStringLiteral("comments_strings"), 3.0));
      checker = static_cast<double>(heap_in_use() - before);
    }
  }
  state.counters["plain_hunspell_MiB"] = plain / (1 << 20);
  state.counters["checker_MiB"] = checker / (1 << 20);
  // Both figures are in bytes here; 60 MiB against 50 MiB would give 1.2, the edge of the goal.
  state.counters["checker_over_plain"] = plain > 0 ? checker / plain : 0;
}
// The result lies in the counters, which each iteration would overwrite, so one is enough.
BENCHMARK(BM_SpellcheckMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

ZELO_BENCHMARK_MAIN()
