/*
 * Turns an already gathered snapshot of the model's context into one readable text report,
 * returned with the tag it is to be shown under. format_context_dump writes a banner and six
 * numbered headings, and after each heading calls a helper that appends its lines to one shared
 * QStringList; the list is joined at the end, so the order of calls is the order of the report.
 * Inputs that arrive as a Result fail separately: a failed system prompt, cache, problems or
 * selection input costs one line in its own section, while failed history replaces the whole
 * report with an error.
 */
#include "core/agent/context_dump.h"

#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"
#include "core/engine/chat_context_policy.h"

namespace zelo::agent {
namespace {

using common::cp_length;
using nlohmann::ordered_json;

QString unavailable(const QString& error) { return QStringLiteral("  (alınamadı: %1)").arg(error); }

// A value that is not a string, such as null or an array, reads as empty text; calling
// get<std::string>() on it would throw.
QString text_of(const ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Python's truthiness for the two extras keys.
bool non_empty(const ordered_json& message, const char* key) {
  // find() gives end() for a JSON value that is not an object, so a malformed message counts as
  // lacking the key.
  const auto it = message.find(key);
  if (it == message.end() || it->is_null()) return false;
  // json::empty() calls every string non-empty.
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_array() || it->is_object()) return !it->empty();
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
}

void system_prompt_section(QStringList& lines, const common::Result<QString>& prompt) {
  if (!prompt) {
    lines << unavailable(prompt.error());
    return;
  }
  const qsizetype length = cp_length(*prompt);
  // Up to 2000 characters the prompt is shown whole. At 2001 the output drops to the first 1000
  // and the last 500, with a notice between them that gives the full length.
  if (length <= 2000) {
    lines << *prompt;
    return;
  }
  lines << common::masked_left(*prompt, 1000) << QStringLiteral("  ... (%1 karakter, kısaltıldı) ...").arg(length)
        << common::masked_right(*prompt, 500);
}

void caches_section(QStringList& lines, const common::Result<ContextDumpCaches>& caches) {
  if (!caches) {
    lines << unavailable(caches.error());
    return;
  }
  const auto line = [](const char* name, const QStringList& paths) {
    // The joined paths go in with the last arg() call, so a file name containing "%2" or "%3" is
    // left as it is.
    return QStringLiteral("  %1 (%2 dosya): %3")
        .arg(QLatin1String(name))
        .arg(paths.size())
        .arg(paths.isEmpty() ? QStringLiteral("(boş)") : paths.join(QStringLiteral(", ")));
  };
  lines << line("read_files_cache", caches->read_files) << line("failed_reads_cache", caches->failed_reads);
}

void history_section(QStringList& lines, const ContextDumpHistory& h) {
  lines << QStringLiteral("  Model: %1 (effective: %2)").arg(h.current_model, h.effective_model)
        << QStringLiteral("  Context tokens: %1").arg(h.context_tokens)
        << QStringLiteral("  History window: %1 → cleaned to: %2").arg(h.history_window).arg(h.small_window)
        << QStringLiteral("  current_chat_index: %1")
               .arg(h.current_chat_index ? QString::number(*h.current_chat_index) : QStringLiteral("None"));
  // The entries before the index when it is set (a Python slice), else all.
  ordered_json candidates = ordered_json::array();
  // Anything but an array counts as zero messages, which keeps the loop below from indexing it.
  const auto total = static_cast<int64_t>(h.messages.is_array() ? h.messages.size() : 0);
  int64_t end = total;
  if (h.current_chat_index) {
    // With 5 messages, an index of -2 ends at 3, -9 is clamped to 0 and 8 is clamped to 5, so the
    // loop cannot run past the array.
    end = *h.current_chat_index < 0 ? std::max<int64_t>(0, total + *h.current_chat_index)
                                    : std::min<int64_t>(total, *h.current_chat_index);
  }
  for (int64_t i = 0; i < end; ++i) candidates.push_back(h.messages[static_cast<size_t>(i)]);
  // Only history_window shapes this list; small_window is printed above but not applied here.
  const ordered_json shown = engine::trim_chat_history_with_anchor(candidates, h.history_window);
  int index = 0;
  for (const ordered_json& message : shown) {
    // A missing role prints as "?", whereas a role that is present but not a string prints as
    // empty text.
    const auto role_it = message.find("role");
    const QString role = role_it == message.end() ? QStringLiteral("?") : text_of(*role_it);
    const auto content_it = message.find("content");
    const QString content = content_it == message.end() ? QString() : text_of(*content_it);
    QStringList extras;
    for (const char* key : {"selected_text", "images"}) {
      if (non_empty(message, key)) extras << QLatin1String(key);
    }
    // The cut comes before line breaks are escaped, so the preview can exceed 120 characters: each
    // break becomes the two characters "\n". The "..." in the line below is fixed text and follows
    // short messages too; the character count there is that of the uncut content.
    const QString preview = common::masked_left(content, 120).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    // One arg() call: text put in by an earlier call would be searched for
    // the later placeholders.
    lines << QStringLiteral("  [%1] %2: %3...%4 (%5 chars)")
                 .arg(QString::number(index++), role, preview,
                      extras.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(extras.join(QStringLiteral(", "))),
                      QString::number(cp_length(content)));
  }
}

// Reports the name and length of the open file, never its text. No open file and a file without
// content are told apart, and each ends the section early.
void file_section(QStringList& lines, const ContextDumpInputs& in) {
  lines << QStringLiteral("  Current file: %1").arg(in.current_file ? *in.current_file : QStringLiteral("(yok)"));
  if (!in.current_file) return;
  if (!in.file_content) {
    lines << QStringLiteral("  (dosya okunamadı)");
    return;
  }
  lines << QStringLiteral("  File content length: %1 chars").arg(cp_length(*in.file_content))
        << QStringLiteral("  (Pipeline bu dosyayı analiz edip ilgili kısmı context'e ekler)");
}

void problems_section(QStringList& lines, const common::Result<ContextDumpProblems>& problems) {
  if (!problems) {
    lines << unavailable(problems.error());
    return;
  }
  lines << QStringLiteral("  include_problems_in_ai_context: %1")
               .arg(problems->include_in_context ? QStringLiteral("True") : QStringLiteral("False"));
  // Both conditions are tested before the text, so "no active problem" is printed only when the
  // option is on and a panel manager exists.
  if (!problems->include_in_context || !problems->has_panel_manager) {
    lines << QStringLiteral("  (devre dışı veya panel_manager yok)");
  } else if (problems->problems_text.isEmpty()) {
    lines << QStringLiteral("  (aktif problem yok)");
  } else {
    // The count is for the full text although at most 500 characters follow, with no mark at the
    // cut.
    lines << QStringLiteral("  Problems (%1 chars):").arg(cp_length(problems->problems_text))
          << QStringLiteral("  ") + common::masked_left(problems->problems_text, 500);
  }
}

void selection_section(QStringList& lines, const common::Result<QString>& selection) {
  if (!selection) {
    lines << unavailable(selection.error());
    return;
  }
  // Trimming comes first, so a selection of white space alone is reported as no selection, and the
  // printed length excludes the outer white space.
  const QString text = common::py_strip(*selection);
  if (text.isEmpty()) {
    lines << QStringLiteral("  (seçili metin yok)");
    return;
  }
  const qsizetype length = cp_length(text);
  lines << QStringLiteral("  %1%2 (%3 chars)")
               .arg(common::masked_left(text, 300), length > 300 ? QStringLiteral("...") : QString(), QString::number(length));
}

}  // namespace

ContextDump format_context_dump(const ContextDumpInputs& inputs) {
  // This check must stay ahead of the sections, because the history is dereferenced below without
  // another test.
  if (!inputs.history) {
    return {QStringLiteral("[ERROR] Context debug failed: %1\n").arg(inputs.history.error()), QStringLiteral("error")};
  }
  const QString equals(60, QLatin1Char('='));
  const QString dashes(40, QLatin1Char('-'));
  QStringList lines{equals, QStringLiteral("🔍 AI CONTEXT DEBUG - AI'ın göreceği her şey"), equals};
  lines << QStringLiteral("\n📋 [1] SYSTEM PROMPT:") << dashes;
  system_prompt_section(lines, inputs.system_prompt);
  lines << QStringLiteral("\n📂 [2] AI ENGINE CACHE:") << dashes;
  caches_section(lines, inputs.caches);
  // Counts all stored messages, before the index and the window narrow them, so the heading can
  // show a larger number than the lines listed under it.
  const auto total = inputs.history->messages.is_array() ? inputs.history->messages.size() : 0;
  lines << QStringLiteral("\n💬 [3] CHAT MESSAGES (%1 toplam):").arg(total) << dashes;
  history_section(lines, *inputs.history);
  lines << QStringLiteral("\n📄 [4] PIPELINE CONTEXT (current file):") << dashes;
  file_section(lines, inputs);
  lines << QStringLiteral("\n⚠️ [5] PROBLEMS CONTEXT:") << dashes;
  problems_section(lines, inputs.problems);
  lines << QStringLiteral("\n✂️ [6] SELECTED TEXT (editor):") << dashes;
  selection_section(lines, inputs.selected_text);
  lines << QStringLiteral("\n") + equals << QStringLiteral("💡 İpucu: 'clear' ile sohbeti temizleyebilirsin.")
        << QStringLiteral("   Cache sorunuysa clear sonrası tekrar /context yaz.") << equals;
  // join() puts breaks only between entries, so the final one is added by hand.
  return {lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), QStringLiteral("system")};
}

}  // namespace zelo::agent
