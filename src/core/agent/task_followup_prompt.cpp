/*
 * Builds one prompt string by appending sections in a fixed order. The public function normalises
 * blank guidance, then picks the short or the full builder by mode. Both builders share the helper
 * for the original request and read the inputs without changing them. The short form leaves out
 * progress, written files, constraint, blocked-write and phase texts, and the tool choice.
 */
#include "core/agent/task_followup_prompt.h"

#include <QStringList>

namespace zelo::agent {
namespace {

// The heading is decoded as UTF-8 because callers pass emoji in it. An empty request returns an
// empty string, so no bare heading appears.
QString original_request_section(const QString& request, const char* heading) {
  if (request.isEmpty()) return {};
  // Both values go into one arg call, so a "%1" or "%2" inside the user's request stays literal;
  // chained calls could substitute into it.
  return QStringLiteral("\n\n%1\n%2\n").arg(QString::fromUtf8(heading), request);
}

QString full_prompt(const QString& intro, const QString& guidance, const TaskFollowupPromptInputs& in) {
  QString prompt = intro + QLatin1Char('\n');
  prompt += in.progress;
  if (!in.written_files.empty()) {
    // The set iterates in sorted order, so the same files give the same text whatever order they
    // were written in.
    QStringList files(in.written_files.begin(), in.written_files.end());
    prompt +=
        QStringLiteral(
            "\n\n⚠️ FILES ALREADY WRITTEN (tamamlananları yeniden yazma, gerekiyorsa SEARCH_REPLACE kullan): ") +
        files.join(QStringLiteral(", "));
  }
  prompt += original_request_section(in.original_request, "🎯 ORIGINAL USER REQUEST (follow this exactly):");
  // These four blocks are joined without separators, so each must carry its own line breaks; an
  // empty one adds nothing.
  prompt += in.constraint_hints;
  prompt += in.path_guidance;
  prompt += in.blocked_write_hint;
  prompt += in.phase_guidance;
  if (in.next_task) {
    const turn::NextTaskInfo& task = *in.next_task;
    // The number is filled in first and the free text last, so place markers inside the task
    // content are not replaced.
    prompt += QStringLiteral("\n🎯 CURRENT TARGET TASK: #%1 — %2\n").arg(task.index).arg(task.content);
    if (!task.file_path.isEmpty()) {
      // One flag drives both fields: an existing file gives VAR with SEARCH_REPLACE, a missing one
      // YOK with WRITE_FILE.
      prompt += QStringLiteral("🎯 TARGET FILE: %1 (diskte %2)\n🎯 REQUIRED TOOL: %3\n")
                    .arg(task.file_path, task.exists ? QStringLiteral("VAR") : QStringLiteral("YOK"),
                         task.exists ? QStringLiteral("SEARCH_REPLACE") : QStringLiteral("WRITE_FILE"));
    } else if (!in.next_task_discovery_pattern.isEmpty()) {
      prompt += QStringLiteral("🎯 DISCOVERY KEYWORDS: %1\n").arg(in.next_task_discovery_pattern);
    }
  }
  if (!guidance.isEmpty()) prompt += guidance + QLatin1Char('\n');
  prompt += QStringLiteral(
      "FOLLOWUP FOCUS:\n"
      "- Yeni TODO_LIST ile planı sıfırlama; gerekiyorsa yeni zorunlu dosyayı aktif görevin parçası olarak ele al.\n"
      "- Sıradaki eksik göreve odaklan; tamamlanan dosyalara ve eski plana geri dönme.\n"
      "- Hedef dosya belliyse onu kullan; aynı denemeyi kör tekrar etme.\n"
      "- Hedef dosya diskte YOKSA WRITE_FILE, VARSA doğrudan gerekli güncellemeyi uygula.\n"
      "- Sadece gerçekten bittiyse <ALL_TASKS_COMPLETED> yaz; sığmıyorsa devam et.\n");
  return prompt;
}

QString short_prompt(const QString& intro, const QString& guidance, const TaskFollowupPromptInputs& in) {
  QString prompt = intro + QLatin1Char('\n');
  prompt += original_request_section(in.original_request, "ORIGINAL USER REQUEST:");
  if (in.next_task) {
    prompt += QStringLiteral("\nCURRENT TASK: %1\n").arg(in.next_task->content);
    // Trimming makes a path of only spaces count as no target.
    const QString file = in.next_task->file_path.trimmed();
    if (!file.isEmpty()) prompt += QStringLiteral("TARGET FILE: %1\n").arg(file);
  }
  prompt += guidance.isEmpty() ? QStringLiteral("\n") : QStringLiteral("\n%1\n").arg(guidance);
  prompt += in.path_guidance;
  prompt += QStringLiteral(
      "EXPERIMENTAL UNBLOCKED MODE: Continue from the current state and take the next necessary action.\n");
  return prompt;
}

}  // namespace

QString compose_task_followup_prompt(const QString& intro, const QString& extra_guidance,
                                     const TaskFollowupPromptInputs& inputs) {
  // Blank guidance becomes empty, so the builders need only isEmpty(); other guidance keeps its
  // outer whitespace.
  const QString guidance = extra_guidance.trimmed().isEmpty() ? QString() : extra_guidance;
  return inputs.unblocked_mode ? short_prompt(intro, guidance, inputs) : full_prompt(intro, guidance, inputs);
}

}  // namespace zelo::agent
