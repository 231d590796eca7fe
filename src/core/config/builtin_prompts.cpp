/*
 * Assembles the shipped prompt records from a static table of metadata and texts held in Qt
 * resources. On first use for a platform, cached_set registers the resources, walks specs() in
 * order and lets load_text pick the file for each id. builtin_prompt_set hands out copies of that
 * list, while builtin_prompt_ids needs the table alone and reads no resource.
 */
#include "core/config/builtin_prompts.h"

#include <QFile>
#include <array>
#include <mutex>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/config/app_paths.h"
#include "core/logging/qstring_format.h"

namespace zelo::config {
namespace {

// The id is also the base name of the resource file. A null linux_description means the common
// description and tags serve on Linux too; it has no say in which text is loaded.
struct BuiltinSpec {
  const char* id;
  const char* name;
  const char* description;
  const char* category;
  std::vector<const char*> tags;
  // Description and tags where the bash variant of the text is used.
  const char* linux_description;
  std::vector<const char*> linux_tags;
};

// Row order is the order of ids and records. The array size is fixed: adding or removing a row
// means changing the 8, or an entry with null strings could remain.
const std::array<BuiltinSpec, 8>& specs() {
  static const std::array<BuiltinSpec, 8> table{{
      {"main_system", "Main System Prompt", "English deterministic code editor with task management", "System",
       {"system", "main", "english", "deterministic", "task-management", "practical"}, nullptr, {}},
      {"continuation_execution", "Continuation Execution Mode", "Execution-only mode for continuation without planning",
       "Execution", {"execution", "continuation", "flexible-planning"}, nullptr, {}},
      {"chat_system", "Chat System Prompt", "Chat-only mode: conversation without applying changes", "System",
       {"chat", "system"}, nullptr, {}},
      {"continuation", "Continuation Prompt", "Used when previous response was cut off", "Continuation",
       {"continuation", "token", "limit", "execution", "flexible-continuation"}, nullptr, {}},
      {"context_system", "Context Manager System Prompt", "System prompt used by the context manager", "System",
       {"context", "system", "rules"}, nullptr, {}},
      {"terminal_instructions", "Terminal Instructions", "Instructions for PowerShell terminal commands", "Terminal",
       {"terminal", "instructions", "command", "powershell", "immediate"}, "Instructions for bash terminal commands",
       {"terminal", "instructions", "command", "bash", "immediate"}},
      {"search_replace", "Search/Replace Instructions", "Special instructions for SEARCH_REPLACE operations", "Tools",
       {"search", "replace", "tool"}, nullptr, {}},
      {"file_creation", "File Creation Instructions", "Instructions for creating new files", "Tools",
       {"file", "creation", "write_file"}, nullptr, {}},
  }};
  return table;
}

// A missing resource is logged and yields an empty text; the prompt still enters the set, with
// empty content.
QString read_resource_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    spdlog::error("Built-in prompt resource missing: {}", path);
    return {};
  }
  const QByteArray data = f.readAll();
  return common::from_utf8(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

// The text of one prompt: the platform's own file when there is one, else
// the common (Windows) file.
QString load_text(const char* id, HostPlatform platform) {
  const QString common_path = QStringLiteral(":/prompts/%1.txt").arg(QLatin1String(id));
  if (platform == HostPlatform::linux) {
    const QString linux_path = QStringLiteral(":/prompts/linux/%1.txt").arg(QLatin1String(id));
    // Checked before reading, so an id without a Linux variant falls through to the common file
    // without logging an error.
    if (QFile::exists(linux_path)) return read_resource_text(linux_path);
  }
  return read_resource_text(common_path);
}

QStringList to_list(const std::vector<const char*>& items) {
  QStringList out;
  for (const char* s : items) out.append(QString::fromUtf8(s));
  return out;
}

const std::vector<BuiltinPrompt>& cached_set(HostPlatform platform) {
  // One flag and one list per slot, so asking for one platform does not load the other. Once
  // filled, a list no longer changes, so the returned reference can be read without a lock.
  static std::once_flag once[2];
  static std::vector<BuiltinPrompt> sets[2];
  const int slot = platform == HostPlatform::windows ? 0 : 1;
  std::call_once(once[slot], [&] {
    // Must precede load_text: unregistered resources cannot be opened, and the empty texts would
    // stay cached.
    ensure_resources_registered();
    for (const BuiltinSpec& s : specs()) {
      // The description alone decides for both, so a row with linux_tags needs a linux_description
      // as well.
      const bool linux_meta = platform == HostPlatform::linux && s.linux_description != nullptr;
      PromptConfig p;
      p.name = QString::fromUtf8(s.name);
      p.description = QString::fromUtf8(linux_meta ? s.linux_description : s.description);
      p.category = QString::fromUtf8(s.category);
      p.content = load_text(s.id, platform);
      p.is_active = true;
      p.is_editable = true;
      p.tags = to_list(linux_meta ? s.linux_tags : s.tags);
      sets[slot].emplace_back(QString::fromUtf8(s.id), std::move(p));
    }
  });
  return sets[slot];
}

}  // namespace

const std::vector<QString>& builtin_prompt_ids() {
  static const std::vector<QString> ids = [] {
    std::vector<QString> out;
    for (const BuiltinSpec& s : specs()) out.push_back(QString::fromUtf8(s.id));
    return out;
  }();
  return ids;
}

std::vector<BuiltinPrompt> builtin_prompt_set(HostPlatform platform) { return cached_set(platform); }

}  // namespace zelo::config
